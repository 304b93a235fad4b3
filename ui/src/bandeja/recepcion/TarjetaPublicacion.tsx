// The card that heads a cloud comment conversation: the post the comment answers. A medium that fails to load (an
// address the page may not fetch, a dead link) is hidden until the post points at another one.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import { esVideo, fechaPublicacion, leerPublicacion } from "./publicacion";

import "./recepcion.css";

export function TarjetaPublicacion({
  canal,
  registro,
  cargando,
}: {
  readonly canal: string;
  /** The conversation's cloud record. */
  readonly registro: unknown;
  /** The thread is still loading. */
  readonly cargando: boolean;
}) {
  const { t } = useTranslation();
  const lectura = leerPublicacion(canal, registro);
  const [medioFallido, setMedioFallido] = useState<string | null>(null);
  if (lectura === null) return null;
  if (cargando) return <p className="tarjeta-publicacion">{t("inbox.publicacion.trayendo")}</p>;
  if ("falta" in lectura) {
    return (
      <p className="tarjeta-publicacion" data-clase="aviso" role="status">
        {t(lectura.falta === "sinId" ? "inbox.publicacion.sinId" : "inbox.publicacion.sinPublicacion", {
          red: lectura.red,
        })}
      </p>
    );
  }
  const { red, publicacion: p } = lectura;
  const medio = p.medio !== null && p.medio !== medioFallido ? p.medio : null;
  const fallar = () => setMedioFallido(p.medio);
  return (
    <article className="tarjeta-publicacion" aria-label={t("inbox.publicacion.titulo", { red })}>
      <header>
        <span className="tarjeta-publicacion-inicial" aria-hidden="true">
          {[...(p.autor ?? red)][0]?.toUpperCase()}
        </span>
        <span>
          <strong>{p.autor ?? t("inbox.publicacion.sinAutor")}</strong>
          <span className="tarjeta-publicacion-fecha">
            {(fechaPublicacion(p.cuando) ?? t("inbox.publicacion.sinFecha")) + " · " + red}
          </span>
        </span>
      </header>
      <p>{p.texto ?? t("inbox.publicacion.sinTexto")}</p>
      {medio &&
        (esVideo(medio) ? (
          <video src={medio} controls preload="metadata" onError={fallar} />
        ) : (
          <img src={medio} alt="" loading="lazy" onError={fallar} />
        ))}
    </article>
  );
}
