// The test bench screen: the owner writes as a customer and sees what the agent would answer, with notes on what it
// did. Card layout for the "probar" area, compact layout beside the flow editor.

import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { cerebroDe } from "../datos/mensajesModelo";
import type { Invocar } from "../datos/nucleo";
import { OsoIngeniero } from "../ingeniero/Oso";
import { claveDeError, type ServicioProbar } from "../datos/probar";
import { PanelCerebro } from "../bandeja/hilo/Cerebro";
import { TextoFormateado, useAbrirConConfirmacion, type AbrirEnlace } from "../bandeja/hilo/Texto";
import { bloqueo, crearConversacion, fase, puedeReiniciar, type Conversacion, type Disposicion } from "./conversacion";
import type { PuertoCli } from "../guia/puertoCli";
import { aspectoLeido, useAspectoWidget } from "../guia/web/aspecto";
import type { LecturaAspecto } from "../guia/web/puertoWeb";
import { CajaMotor } from "./CajaMotor";
import { DialogoAyuda } from "./DialogoAyuda";
import { notasDiagnostico } from "./notas";

import "./probar.css";

// The engineer panel is a screen of its own, fetched the first time it opens.
const PanelIngeniero = lazy(() => import("../ingeniero/Panel"));
const CONTEXTO_PROBAR = { clave: "probar", origen: "probar", titulo: "" } as const;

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
  /** The core's commands for the configuration engineer; without them neither its call-out nor "¿Te ayudo?" shows. */
  readonly invocar?: Invocar;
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
  const [ingeniero, setIngeniero] = useState<{ pedido: { id: number; texto: string } | null } | null>(null);
  const [ayuda, setAyuda] = useState<{ turnoId: string; texto: string; agenteId: string | null } | null>(null);
  const pedidos = useRef(0);
  // the dialog goes away by itself when its reply does or the agent changes
  const ayudaVigente =
    ayuda && ayuda.agenteId === p.agenteId && e.turnos.some((x) => x.id === ayuda.turnoId) ? ayuda : null;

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

  const invocar = p.invocar;
  const pantalla = (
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
      {invocar && !ingeniero && (
        <button
          type="button"
          className="probar-llamado"
          title={t("ingeniero.activar")}
          data-llamado-ingeniero=""
          onClick={() => setIngeniero({ pedido: null })}
        >
          <OsoIngeniero tamano={72} />
          <span>{t("ingeniero.activar")}</span>
        </button>
      )}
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
              {invocar && turno.delNegocio && turno.texto !== "" && !turno.fallido && (
                <button
                  type="button"
                  className="probar-ayuda-accion"
                  onClick={() => setAyuda({ turnoId: turno.id, texto: turno.texto, agenteId: p.agenteId })}
                >
                  {t("inbox.ayudaRespuesta.accion")}
                </button>
              )}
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
      {ayudaVigente && (
        <DialogoAyuda
          respuesta={ayudaVigente.texto}
          alCerrar={() => setAyuda(null)}
          alEnviar={(texto) => {
            setAyuda(null);
            pedidos.current += 1;
            setIngeniero({ pedido: { id: pedidos.current, texto } });
          }}
        />
      )}
    </section>
  );
  if (!invocar || !ingeniero) return pantalla;
  return (
    <div className="probar-con-ingeniero">
      {pantalla}
      <Suspense fallback={<p className="marco-cargando">{t("ingeniero.cargando")}</p>}>
        <PanelIngeniero
          invocar={invocar}
          agenteId={p.agenteId}
          contexto={CONTEXTO_PROBAR}
          conversacion={() => c.estado().turnos.map((x) => ({ del_negocio: x.delNegocio, texto: x.texto }))}
          pedido={ingeniero.pedido}
          alCerrar={() => setIngeniero(null)}
        />
      </Suspense>
    </div>
  );
}
