// The test bench screen: the owner writes as a customer and sees what the agent would answer, with notes on what it
// did. Card layout for the "probar" area, compact layout beside the flow editor.

import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { cerebroDe } from "../datos/mensajesModelo";
import { claveDeError, type ServicioProbar } from "../datos/probar";
import { PanelCerebro } from "../bandeja/hilo/Cerebro";
import { TextoFormateado, useAbrirConConfirmacion, type AbrirEnlace } from "../bandeja/hilo/Texto";
import { bloqueo, crearConversacion, fase, puedeReiniciar, type Conversacion, type Disposicion } from "./conversacion";
import type { PuertoCli } from "../guia/puertoCli";
import { aspectoLeido, useAspectoWidget } from "../guia/web/aspecto";
import type { LecturaAspecto } from "../guia/web/puertoWeb";
import { CajaMotor } from "./CajaMotor";
import { notasDiagnostico } from "./notas";

import "./probar.css";

export interface PropsPantallaProbar {
  readonly agenteId: string | null;
  readonly agenteNombre: string;
  readonly servicio: ServicioProbar;
  readonly disposicion: Disposicion;
  readonly abrirEnlace: AbrirEnlace;
  readonly alCerrar?: () => void;
  readonly irAMotor?: () => void;
  /** The engine set-up's port; without it the engine box is not shown. */
  readonly puertoCli?: PuertoCli;
  /** Reads the web chat widget's look, which the chat borrows; without it the chat keeps its own colours. */
  readonly aspectoWidget?: () => Promise<LecturaAspecto>;
}

function useConversacion(p: PropsPantallaProbar): Conversacion {
  const [c] = useState(() =>
    crearConversacion({ servicio: p.servicio, agenteId: p.agenteId, disposicion: p.disposicion }),
  );
  useEffect(() => c.cambiarAgente(p.agenteId), [c, p.agenteId]);
  useEffect(() => () => c.cerrar(), [c]);
  return c;
}

export function PantallaProbar(p: PropsPantallaProbar) {
  const { t } = useTranslation();
  const c = useConversacion(p);
  const e = useSyncExternalStore(c.suscribir, c.estado);
  const { abrir, dialogo } = useAbrirConConfirmacion(p.abrirEnlace);
  const cuerpo = useRef<HTMLDivElement>(null);
  const compacta = p.disposicion === "compacta";
  const lecturaAspecto = useAspectoWidget(p.aspectoWidget);
  const aspecto = aspectoLeido(lecturaAspecto);

  useEffect(() => {
    const el = cuerpo.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [e.turnos.length, e.enVuelo]);

  if (p.agenteId === null) {
    return (
      <section className={`probar probar-${p.disposicion}`} data-probar="">
        <p className="probar-sin-agente">{t("probar.sinAgente")}</p>
      </section>
    );
  }

  const teclas = (ev: KeyboardEvent<HTMLTextAreaElement>) => {
    if (ev.key !== "Enter" || ev.shiftKey || ev.nativeEvent.isComposing) return;
    ev.preventDefault();
    c.enviar();
  };
  const titulo = aspecto?.titulo || p.agenteNombre.trim() || t("probar.agenteSinNombre");
  const colorTurno = (delNegocio: boolean) =>
    aspecto
      ? delNegocio
        ? { background: aspecto.colores.answer_bg, color: aspecto.colores.answer_text }
        : { background: aspecto.colores.message_bg, color: aspecto.colores.message_text }
      : undefined;
  const notaAspecto =
    lecturaAspecto.estado === "fallo"
      ? t("probar.apariencia.noSePudo", { motivo: lecturaAspecto.motivo })
      : t(`probar.apariencia.${lecturaAspecto.estado}`);
  const razon = bloqueo(e);
  const cerebroSuelto = e.diagnostico && e.diagnostico.texto === "" ? cerebroDe(e.diagnostico.cerebro) : null;

  return (
    <section className={`probar probar-${p.disposicion}`} data-probar="" data-fase={fase(e)}>
      {!compacta && (
        <>
          <h2>{t("probar.titulo")}</h2>
          <p className="probar-intro">{t("probar.intro")}</p>
        </>
      )}
      <div className="probar-barra">
        <strong className="probar-chat-titulo">{titulo}</strong>
        {p.irAMotor && (
          <button type="button" className="marco-enlace" onClick={p.irAMotor}>
            {t("probar.irAMotor")}
          </button>
        )}
        {puedeReiniciar(e) && (
          <button type="button" onClick={c.reiniciar}>
            {t("probar.reiniciar")}
          </button>
        )}
        {compacta && p.alCerrar && (
          <button type="button" aria-label={t("probar.cerrar")} onClick={p.alCerrar}>
            ✕
          </button>
        )}
      </div>
      {p.puertoCli && <CajaMotor agenteId={p.agenteId} puerto={p.puertoCli} irAMotor={p.irAMotor} />}
      <div
        className="probar-chat"
        ref={cuerpo}
        data-aspecto={lecturaAspecto.estado}
        style={aspecto ? { background: aspecto.colores.chat_bg, fontSize: `${aspecto.letra}px` } : undefined}
      >
        {e.turnos.map((turno) => {
          const cerebro = turno.delNegocio ? cerebroDe(turno.cerebro) : null;
          return (
            <div
              key={turno.id}
              className={`probar-burbuja ${turno.delNegocio ? "probar-agente" : "probar-cliente"}`}
              data-turno={turno.delNegocio ? "agente" : "cliente"}
              style={colorTurno(turno.delNegocio)}
            >
              {!turno.delNegocio && <span className="probar-autor">{t("probar.autorCliente")}</span>}
              <TextoFormateado texto={turno.texto} resaltado={null} abrir={abrir} />
              {cerebro && <PanelCerebro cerebro={cerebro} />}
            </div>
          );
        })}
        {compacta && e.reintento !== null && (
          <div className="probar-burbuja probar-agente probar-fallida" data-turno="fallido" role="alert">
            <p>{t(claveDeError(e.error))}</p>
            <button type="button" onClick={c.reintentar}>
              {t("probar.reintentarMensaje")}
            </button>
          </div>
        )}
        {e.enVuelo && (
          <div className="probar-burbuja probar-agente probar-escribiendo" data-escribiendo="" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
        )}
      </div>
      {!compacta && e.error !== "" && (
        <div className="probar-error" role="alert" data-error="">
          <p>{t("probar.error")}</p>
          <p>{t(claveDeError(e.error))}</p>
        </div>
      )}
      <div className="probar-redactar">
        <textarea
          value={e.borrador}
          aria-label={t("probar.campo")}
          onChange={(ev) => c.setBorrador(ev.target.value)}
          onKeyDown={teclas}
          rows={compacta ? 2 : 3}
        />
        {compacta && e.enVuelo ? (
          <button type="button" onClick={c.detener}>
            {t("probar.detener")}
          </button>
        ) : (
          <button type="button" className="primario" disabled={razon !== null} onClick={c.enviar}>
            {t("probar.enviar")}
          </button>
        )}
      </div>
      {e.diagnostico && (
        <div className="probar-notas" data-notas="">
          {notasDiagnostico(e.diagnostico, t).map((n, i) => (
            <p key={i}>{n}</p>
          ))}
          {cerebroSuelto && <PanelCerebro cerebro={cerebroSuelto} />}
        </div>
      )}
      {compacta ? (
        <p className="probar-nota">{t("probar.lateralNota")}</p>
      ) : (
        <div className="probar-nota">
          {e.enVuelo ? <p>{t("probar.generando")}</p> : razon && <p>{t(razon)}</p>}
          <p data-nota-aspecto="">{notaAspecto}</p>
          <p>{t("probar.teclas")}</p>
          <p>{t("probar.limites")}</p>
        </div>
      )}
      {dialogo}
    </section>
  );
}
