// The band above the composer: who answers this chat, why the agent handed it over, how long the customer has been
// waiting, and the one button that takes the chat or gives it back.

import { useTranslation } from "react-i18next";

import { citas, clavesCondicion, textosEspera } from "./textos";
import type { Banda } from "./useBandaAutomatica";

import "./automatico.css";

export function BandaAutomatica({ banda }: { readonly banda: Banda }) {
  const { t } = useTranslation();
  const { estado, cargando, ausente, error, cambiando, traspaso } = banda;
  if (ausente) return null;
  if (cargando) {
    return (
      <div className="banda-ia" data-banda-ia="cargando">
        <p className="banda-ia-texto">{t("inbox.automatico.cargando")}</p>
      </div>
    );
  }
  const fallo = error && (
    <p className="banda-ia-error" role="alert">
      {t(error === "leer" ? "inbox.automatico.errorLeer" : "inbox.automatico.errorCambiar")}
    </p>
  );
  if (!estado) {
    return (
      <div className="banda-ia" data-banda-ia="error">
        <strong>{t("inbox.automatico.controladoIa")}</strong>
        {fallo}
      </div>
    );
  }
  if (!estado.iaGeneral) {
    return (
      <div className="banda-ia" data-banda-ia="pausa">
        <strong>{t("inbox.automatico.pausaTitulo")}</strong>
        <p className="banda-ia-texto">{t("inbox.automatico.pausaTexto")}</p>
        {fallo}
      </div>
    );
  }
  if (estado.automatic) {
    return (
      <div className="banda-ia" data-banda-ia="automatico">
        <div className="banda-ia-fila">
          <div>
            <strong>{t("inbox.automatico.controladoIa")}</strong>
            <p className="banda-ia-texto">{t("inbox.automatico.gestionIa")}</p>
          </div>
          <button type="button" className="primario" disabled={cambiando} onClick={() => banda.cambiar(false)}>
            {t(cambiando ? "inbox.automatico.interviniendo" : "inbox.automatico.intervenir")}
          </button>
        </div>
        <p className="banda-ia-nota">{t("inbox.automatico.notaIntervenir")}</p>
        {fallo}
      </div>
    );
  }
  const espera = textosEspera(banda.espera, banda.ahora);
  const condicion = traspaso ? clavesCondicion(traspaso).map((c) => t(c)) : [];
  const citado = traspaso ? citas(traspaso.evidencia) : "";
  return (
    <div className="banda-ia" data-banda-ia="manual">
      <div className="banda-ia-fila">
        <div>
          <strong>{espera ? t(espera.titulo.clave) : t("inbox.automatico.controladoHumano")}</strong>
          <p className="banda-ia-texto">
            {[t("inbox.automatico.gestionHumano"), ...(espera?.partes ?? []).map((p) => t(p.clave, p.valores))].join(
              " · ",
            )}
          </p>
        </div>
        <button type="button" disabled={cambiando} onClick={() => banda.cambiar(true)}>
          {t(cambiando ? "inbox.automatico.devolviendo" : "inbox.automatico.devolver")}
        </button>
      </div>
      {traspaso && traspaso.motivo !== "" && (
        <p className="banda-ia-texto">{t("inbox.automatico.motivo", { motivo: traspaso.motivo })}</p>
      )}
      {condicion.length > 0 && (
        <p className="banda-ia-texto">{t("inbox.automatico.condicion", { condicion: condicion.join(" · ") })}</p>
      )}
      {citado !== "" && <p className="banda-ia-texto">{t("inbox.automatico.citas", { citas: citado })}</p>}
      {fallo}
    </div>
  );
}
