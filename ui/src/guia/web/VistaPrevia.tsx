// The live preview of the web chat: the chat box or the balloon, and the launcher, as the widget will draw them.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import {
  fondoClaro,
  leerDisposicion,
  leerGlobito,
  leerLetra,
  resolverColor,
  TEXTO_SOBRE_CLARO,
  TEXTO_SOBRE_OSCURO,
  urlImagen,
  type ClaveColor,
} from "./reglas";

export type Vista = "chat" | "globito";

export interface DatosVista {
  readonly estilos: Readonly<Record<string, unknown>>;
  readonly saludo: string;
  readonly titulo: string;
}

const MENSAJES = ["visitante1", "agente1", "visitante2", "agente2"] as const;

export function VistaPrevia({
  datos,
  vista,
  alCambiarVista,
}: {
  datos: DatosVista;
  vista: Vista;
  alCambiarVista: (v: Vista) => void;
}) {
  const { t } = useTranslation();
  const [conversacion, setConversacion] = useState(false);
  const c = (clave: ClaveColor) => resolverColor(clave, datos.estilos[clave]);
  const disposicion = leerDisposicion(datos.estilos.layout);
  const icono = urlImagen(datos.estilos.icon_url);
  const globoIcono = urlImagen(datos.estilos.tooltip_icon_url);
  const globo = leerGlobito(datos.estilos.tooltip_message).trim();
  const fondo = c("chat_bg");
  return (
    <aside className="web-vista" aria-label={t("activacion.web.vista.titulo")}>
      <p className="guia-titulo-seccion">{t("activacion.web.vista.titulo")}</p>
      <div className="web-interruptor" role="group">
        {(["chat", "globito"] as const).map((v) => (
          <button key={v} type="button" aria-pressed={vista === v} onClick={() => alCambiarVista(v)}>
            {t(`activacion.web.vista.${v}`)}
          </button>
        ))}
      </div>
      {vista === "chat" ? (
        <div
          className="web-vista-chat"
          data-disposicion={disposicion}
          data-vista-chat=""
          style={{ fontSize: `${leerLetra(datos.estilos.font_size, true)}px`, background: fondo }}
        >
          <div
            className="web-vista-cabecera"
            data-cabecera=""
            style={{
              background: disposicion === 2 ? "transparent" : c("header_bg"),
              color: c("header_text"),
            }}
          >
            {icono ? <img src={icono} alt="" /> : <span aria-hidden="true">🤖</span>}
            <strong>{datos.titulo.trim() || t("activacion.web.vista.asistente")}</strong>
            <span aria-hidden="true">—</span>
          </div>
          <div className="web-vista-cuerpo">
            {conversacion ? (
              MENSAJES.map((m) => {
                const visitante = m.startsWith("visitante");
                return (
                  <p
                    key={m}
                    className={visitante ? "web-vista-visitante" : "web-vista-agente"}
                    style={{
                      background: c(visitante ? "message_bg" : "answer_bg"),
                      color: c(visitante ? "message_text" : "answer_text"),
                    }}
                  >
                    {t(`activacion.web.vista.mensajes.${m}`)}
                  </p>
                );
              })
            ) : (
              <p data-saludo="" style={{ color: fondoClaro(fondo) ? TEXTO_SOBRE_CLARO : TEXTO_SOBRE_OSCURO }}>
                {datos.saludo.trim() || t("activacion.web.vista.saludo")}
              </p>
            )}
          </div>
          <div className="web-vista-pie" style={{ background: c("chat_input_bg"), color: c("chat_input_text") }}>
            <span>{t("activacion.web.vista.escribir")}</span>
            <button
              type="button"
              style={{ background: c("button_bg"), color: c("button_text") }}
              aria-label={t("activacion.web.vista.enviar")}
              onClick={() => setConversacion((v) => !v)}
            >
              ➤
            </button>
          </div>
        </div>
      ) : (
        <div className="web-vista-globo" data-vista-globo="">
          {globoIcono ? <img src={globoIcono} alt="" /> : <span aria-hidden="true">👋</span>}
          <p>{globo || t("activacion.web.vista.globito")}</p>
        </div>
      )}
      <span className="web-lanzador" style={{ background: c("icon_bg"), color: c("icon_color") }} aria-hidden="true">
        💬
      </span>
    </aside>
  );
}
