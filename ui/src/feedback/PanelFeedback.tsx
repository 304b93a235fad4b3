// The feedback area: a plain form, the sending state, the thank-you view, and the way to the maker's web site. What
// the owner typed is never lost on a failure.

import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";

import { MAXIMO_ASUNTO, MAXIMO_DETALLE, type Comentario, type ResultadoFeedback } from "./envio";

import "./feedback.css";

export interface PuertoFeedback {
  enviar(comentario: Comentario): Promise<ResultadoFeedback>;
  abrirEnNavegador(url: string): void;
}

type Fase = "formulario" | "enviando" | "enviado" | "error";

export function PanelFeedback({ puerto, sitio }: { readonly puerto: PuertoFeedback; readonly sitio: string }) {
  const { t } = useTranslation();
  const [asunto, setAsunto] = useState("");
  const [detalle, setDetalle] = useState("");
  const [fase, setFase] = useState<Fase>("formulario");
  const [error, setError] = useState<string | null>(null);
  const enviando = fase === "enviando";

  async function enviar(e: FormEvent) {
    e.preventDefault();
    if (enviando || detalle.trim() === "") return;
    setFase("enviando");
    setError(null);
    const r = await puerto
      .enviar({ asunto, detalle })
      .catch((): ResultadoFeedback => ({ ok: false, clase: "sin_red" }));
    if (r.ok) {
      setAsunto("");
      setDetalle("");
      setFase("enviado");
    } else {
      setError(r.clase);
      setFase("error");
    }
  }

  const pie = (
    <p className="feedback-pie">
      {t("feedback.pie")}{" "}
      <button type="button" className="feedback-enlace" onClick={() => puerto.abrirEnNavegador(sitio + "/")}>
        {new URL(sitio).host}
      </button>
    </p>
  );

  if (fase === "enviado") {
    return (
      <section className="feedback" aria-labelledby="feedback-gracias">
        <h2 id="feedback-gracias">{t("feedback.gracias.titulo")}</h2>
        <p>{t("feedback.gracias.detalle")}</p>
        <button type="button" onClick={() => setFase("formulario")}>
          {t("feedback.gracias.otro")}
        </button>
        {pie}
      </section>
    );
  }

  return (
    <section className="feedback" aria-labelledby="feedback-titulo">
      <h2 id="feedback-titulo">{t("feedback.titulo")}</h2>
      <p>{t("feedback.intro")}</p>
      <form onSubmit={(e) => void enviar(e)}>
        <label className="feedback-campo">
          <span>{t("feedback.asunto")}</span>
          <input
            value={asunto}
            maxLength={MAXIMO_ASUNTO}
            disabled={enviando}
            placeholder={t("feedback.asuntoEjemplo")}
            onChange={(e) => setAsunto(e.target.value)}
          />
        </label>
        <label className="feedback-campo">
          <span>{t("feedback.detalle")}</span>
          <textarea
            value={detalle}
            rows={8}
            maxLength={MAXIMO_DETALLE}
            disabled={enviando}
            placeholder={t("feedback.detalleEjemplo")}
            onChange={(e) => setDetalle(e.target.value)}
          />
        </label>
        {error && (
          <p className="feedback-error" role="alert">
            {t(`feedback.errores.${error}`)}
          </p>
        )}
        <button type="submit" disabled={enviando || detalle.trim() === ""}>
          {enviando ? t("feedback.enviando") : t("feedback.enviar")}
        </button>
      </form>
      {pie}
    </section>
  );
}
