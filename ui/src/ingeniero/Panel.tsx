// The configuration engineer's panel: a large dialog over the application or a column beside the test chat, with
// its tour, the chat and history tabs, the composer with its attachments, and files dropped anywhere on it.
// Loaded on demand: the test bench imports it lazily, so none of this is in the main bundle.

import {
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type DragEvent,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";

import type { Invocar } from "../datos/nucleo";
import { Dialogo } from "../marco/Dialogo";
import { ACEPTA, crearPreparador, recodificarEnLienzo, type ArchivoElegido } from "./adjuntos";
import { Historial } from "./Historial";
import { Miniatura } from "./Miniatura";
import { OsoIngeniero } from "./Oso";
import {
  claveDeError,
  crearCacheBorradores,
  crearPuertoIngeniero,
  type CacheBorradores,
  type EntradaConversacion,
  type PuertoIngeniero,
} from "./puerto";
import { SesionIngeniero, type Contexto } from "./sesion";
import { VistaTurnos } from "./VistaTurnos";

import "./panel.css";

export const CLAVE_VENTANA = "tl-ingeniero-ventana";
export const CLAVE_RECORRIDO = "tl.ingeniero.recorrido.v1";
const PASOS = ["ingeniero.recorrido.paso1", "ingeniero.recorrido.paso2", "ingeniero.recorrido.paso3"] as const;
const TOPE_TEXTO = 4000;

export interface PropsPanel {
  readonly invocar: Invocar;
  readonly agenteId: string | null;
  readonly contexto: Contexto;
  /** The conversation under review, read when a turn is sent. */
  readonly conversacion: () => readonly EntradaConversacion[];
  /** A first request to send once the panel is ready; each `id` is sent once. */
  readonly pedido: { readonly id: number; readonly texto: string } | null;
  readonly alCerrar: () => void;
}

// One port and one draft cache per page: the attachments of a draft outlive the panel being closed.
const porPagina = new WeakMap<Invocar, { puerto: PuertoIngeniero; borradores: CacheBorradores }>();
function puertoDe(invocar: Invocar) {
  let p = porPagina.get(invocar);
  if (!p) {
    const puerto = crearPuertoIngeniero(invocar);
    p = { puerto, borradores: crearCacheBorradores(puerto) };
    porPagina.set(invocar, p);
  }
  return p;
}

function leer(clave: string): string | null {
  try {
    return localStorage.getItem(clave);
  } catch {
    return null;
  }
}
function escribir(clave: string, valor: string): void {
  try {
    localStorage.setItem(clave, valor);
  } catch {
    // a storage that refuses writes only forgets the preference
  }
}

function LogosMotores() {
  return (
    <span className="ing-logos" aria-hidden="true">
      <svg className="ing-logo ing-logo-claude" viewBox="0 0 24 24" width="20" height="20">
        <rect width="24" height="24" rx="6" fill="#d97757" />
        <path d="M12 5v14M5 12h14M7 7l10 10M17 7 7 17" stroke="#fff" strokeWidth="2" strokeLinecap="round" />
      </svg>
      <svg className="ing-logo ing-logo-codex" viewBox="0 0 24 24" width="20" height="20">
        <rect width="24" height="24" rx="6" fill="#10a37f" />
        <circle cx="12" cy="12" r="6" stroke="#fff" strokeWidth="2" fill="none" />
        <path d="M12 6v12" stroke="#fff" strokeWidth="2" />
      </svg>
    </span>
  );
}

/** The conversation under review as last given: the session reads it when it sends. */
class Fuente {
  constructor(private leer: () => readonly EntradaConversacion[]) {}
  poner(leer: () => readonly EntradaConversacion[]): void {
    this.leer = leer;
  }
  conversacion(): readonly EntradaConversacion[] {
    return this.leer();
  }
}

function crearSesion(
  invocar: Invocar,
  agenteId: string | null,
  contexto: Contexto,
  fuente: Fuente,
  textoMotor: (clave: string) => string,
): SesionIngeniero {
  const { puerto, borradores } = puertoDe(invocar);
  return new SesionIngeniero(
    {
      puerto,
      borradores,
      uuid: () => crypto.randomUUID(),
      ahora: () => Date.now(),
      cadaIntervalo: (fn, ms) => {
        const id = setInterval(fn, ms);
        return () => clearInterval(id);
      },
      visible: () => document.visibilityState === "visible",
      // the engineer reads Spanish, whatever language the panel shows
      texto: (k) => textoMotor(k),
    },
    agenteId,
    contexto,
    () => fuente.conversacion(),
  );
}

export function Panel(p: PropsPanel) {
  const { t, i18n } = useTranslation();
  const [fuente] = useState(() => new Fuente(p.conversacion));
  useEffect(() => fuente.poner(p.conversacion), [fuente, p.conversacion]);
  const { clave, origen, titulo } = p.contexto;
  const sesion = useMemo(
    () => crearSesion(p.invocar, p.agenteId, { clave, origen, titulo }, fuente, i18n.getFixedT("es")),
    [p.invocar, p.agenteId, clave, origen, titulo, i18n, fuente],
  );
  const e = useSyncExternalStore(
    (fn) => {
      const quitar = sesion.suscribir(fn);
      return () => void quitar();
    },
    () => sesion.actual,
  );

  useEffect(() => {
    void sesion.abrir();
    const alCambiar = () => {
      if (document.visibilityState === "visible") sesion.alVolverVisible();
    };
    document.addEventListener("visibilitychange", alCambiar);
    return () => {
      document.removeEventListener("visibilitychange", alCambiar);
      sesion.cerrar();
    };
  }, [sesion]);

  const enviados = useRef(new Set<number>());
  useEffect(() => {
    const pedido = p.pedido;
    if (!pedido || e.fase === "cargando" || enviados.current.has(pedido.id)) return;
    enviados.current.add(pedido.id);
    void sesion.enviarPedido(pedido.texto);
  }, [p.pedido, e.fase, sesion]);

  const [ventana, setVentana] = useState(() => leer(CLAVE_VENTANA) !== "no");
  const [paso, setPaso] = useState<number | null>(() => (leer(CLAVE_RECORRIDO) === "si" ? null : 0));
  const [pestana, setPestana] = useState<"charla" | "historial">("charla");
  const [arrastrando, setArrastrando] = useState(false);
  const [preparando, setPreparando] = useState(false);
  const [errorAdjunto, setErrorAdjunto] = useState<string | null>(null);
  const preparador = useMemo(() => crearPreparador(recodificarEnLienzo), []);
  const campo = useRef<HTMLTextAreaElement>(null);
  const elegir = useRef<HTMLInputElement>(null);
  const pestanas = useRef<Record<"charla" | "historial", HTMLButtonElement | null>>({ charla: null, historial: null });
  const cuerpo = useRef<HTMLDivElement>(null);

  const pensando = e.fase === "pensando";
  const cargando = e.fase === "cargando";

  useEffect(() => {
    const el = cuerpo.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [e.turnos.length, pensando]);

  const terminarRecorrido = () => {
    setPaso(null);
    escribir(CLAVE_RECORRIDO, "si");
  };
  const escape = () => {
    if (paso !== null) terminarRecorrido();
    else p.alCerrar();
  };
  const cambiarVentana = () => {
    escribir(CLAVE_VENTANA, ventana ? "no" : "si");
    setVentana(!ventana);
  };

  async function preparar(archivos: readonly ArchivoElegido[]) {
    if (preparando || cargando || archivos.length === 0) return;
    setErrorAdjunto(null);
    setPreparando(true);
    sesion.prepararAdjuntos(true);
    const bytes = sesion.actual.adjuntos.reduce((s, a) => s + a.bytes.length, 0);
    try {
      const listos = await preparador.preparar(archivos, { cantidad: sesion.actual.adjuntos.length, bytes });
      if (listos) sesion.ponerAdjuntos([...sesion.actual.adjuntos, ...listos]);
    } catch (fallo) {
      setErrorAdjunto(claveDeError(fallo));
    } finally {
      setPreparando(false);
      sesion.prepararAdjuntos(false);
    }
  }

  const enviar = () => {
    if (preparando) return;
    void sesion.enviarLibre();
  };
  const teclas = (ev: KeyboardEvent<HTMLTextAreaElement>) => {
    if (ev.key !== "Enter" || ev.shiftKey || ev.nativeEvent.isComposing) return;
    ev.preventDefault();
    enviar();
  };
  const teclasPestanas = (ev: KeyboardEvent<HTMLDivElement>) => {
    if (ev.key !== "ArrowLeft" && ev.key !== "ArrowRight") return;
    ev.preventDefault();
    const otra = pestana === "charla" ? "historial" : "charla";
    setPestana(otra);
    pestanas.current[otra]?.focus();
  };
  const soltar = {
    onDragOver: (ev: DragEvent) => {
      if (!ev.dataTransfer.types.includes("Files")) return;
      ev.preventDefault();
      setArrastrando(true);
    },
    onDragLeave: (ev: DragEvent) => {
      if (!(ev.relatedTarget instanceof Node && ev.currentTarget.contains(ev.relatedTarget))) setArrastrando(false);
    },
    onDrop: (ev: DragEvent) => {
      ev.preventDefault();
      setArrastrando(false);
      void preparar([...ev.dataTransfer.files]);
    },
  };

  const hayAlgo =
    e.turnos.length > 0 || e.texto !== "" || e.espera.length > 0 || e.adjuntos.length > 0 || e.perdidos.length > 0;
  const sinNada = e.texto.trim() === "" && e.adjuntos.length === 0;
  const abierta =
    e.turnos.length > 0 ? { clave, origen, titulo, actualizada: new Date().toISOString(), turnos: e.turnos } : null;

  const recorrido = paso !== null && (
    <div className="ing-recorrido" role="note" data-recorrido={paso + 1}>
      <p>{t(PASOS[paso] ?? PASOS[0])}</p>
      <div className="ing-acciones">
        <button type="button" onClick={terminarRecorrido}>
          {t("ingeniero.recorrido.omitir")}
        </button>
        <button
          type="button"
          className="primario"
          onClick={() => (paso + 1 < PASOS.length ? setPaso(paso + 1) : terminarRecorrido())}
        >
          {paso + 1 < PASOS.length ? t("ingeniero.recorrido.siguiente") : t("ingeniero.recorrido.listo")}
        </button>
      </div>
    </div>
  );

  const contenido = (
    <div
      className="ing-panel"
      data-ingeniero=""
      data-fase={e.fase}
      data-arrastrando={arrastrando || undefined}
      {...soltar}
    >
      <header className="ing-cabecera">
        <OsoIngeniero tamano={40} />
        <div className="ing-titulos">
          {!ventana && <h2>{t("ingeniero.titulo")}</h2>}
          <p className="ing-nota">
            {origen === "conversacion"
              ? t("ingeniero.subtituloConversacion", { contacto: titulo })
              : t("ingeniero.subtitulo")}
          </p>
        </div>
        <button type="button" onClick={cambiarVentana}>
          {ventana ? t("ingeniero.reducir") : t("ingeniero.ampliar")}
        </button>
        <button type="button" aria-label={t("ingeniero.cerrar")} onClick={p.alCerrar}>
          ✕
        </button>
      </header>
      {recorrido}
      <div className="ing-pestanas" role="tablist" onKeyDown={teclasPestanas}>
        {(["charla", "historial"] as const).map((k) => (
          <button
            key={k}
            ref={(el) => {
              pestanas.current[k] = el;
            }}
            type="button"
            role="tab"
            aria-selected={pestana === k}
            tabIndex={pestana === k ? 0 : -1}
            onClick={() => setPestana(k)}
          >
            {t(`ingeniero.pestana.${k}`)}
          </button>
        ))}
      </div>
      {e.error && (
        <div className="ing-banner" role="alert" data-error={e.error}>
          {t(e.error)}
        </div>
      )}
      {e.aviso && (
        <p className="ing-aviso" role="status" data-aviso={e.aviso}>
          {t(e.aviso, { ruta: e.ruta ?? "" })}
        </p>
      )}
      {pestana === "historial" ? (
        <div className="ing-cuerpo" role="tabpanel">
          <Historial e={e} sesion={sesion} abierta={abierta} alRetomar={() => setPestana("charla")} />
        </div>
      ) : (
        <>
          <div className="ing-cuerpo" role="tabpanel" ref={cuerpo}>
            {cargando && <p className="ing-nota">{t("ingeniero.cargando")}</p>}
            {!cargando && e.turnos.length === 0 && (
              <p className="ing-vacio">
                {origen === "conversacion" ? t("ingeniero.vacioConversacion") : t("ingeniero.vacio")}
              </p>
            )}
            <VistaTurnos e={e} sesion={sesion} alEscribir={() => campo.current?.focus()} />
            {pensando && (
              <div className="ing-pensando" data-pensando="">
                {e.sigueTrabajando && <p>{t("ingeniero.sigueTrabajando")}</p>}
                <p>
                  {e.turnos.at(-1)?.modo === "probar" ? t("ingeniero.probandoSugerencia") : t("ingeniero.pensando")}
                </p>
                <p className="ing-nota">{t("ingeniero.guardado.puedeCerrar")}</p>
              </div>
            )}
          </div>
          {e.espera.length > 0 && (
            <div className="ing-espera" data-espera="">
              <span className="ing-rotulo">{t("ingeniero.espera.titulo")}</span>
              {e.espera.map((m, i) => (
                <div key={i} className="ing-espera-item">
                  <span>{m}</span>
                  <button type="button" className="ing-enlace" onClick={() => sesion.quitarDeEspera(i, true)}>
                    {t("ingeniero.editar")}
                  </button>
                  <button
                    type="button"
                    aria-label={t("ingeniero.espera.quitar")}
                    onClick={() => sesion.quitarDeEspera(i, false)}
                  >
                    ✕
                  </button>
                </div>
              ))}
            </div>
          )}
          <div className="ing-redactar">
            {e.respondiendo && (
              <div className="ing-respondiendo">
                <span>{t("ingeniero.contradicciones.respondiendoA", { tema: e.respondiendo.titulo })}</span>
                <button
                  type="button"
                  aria-label={t("ingeniero.contradicciones.desmarcar")}
                  onClick={() => sesion.marcarContradiccion(null)}
                >
                  ✕
                </button>
              </div>
            )}
            {(e.adjuntos.length > 0 || e.perdidos.length > 0) && (
              <ul className="ing-adjuntos">
                {e.adjuntos.map((a, i) => (
                  <li key={`${a.nombre}-${i}`} data-adjunto={a.nombre}>
                    <Miniatura adjunto={a} />
                    <span>{a.nombre}</span>
                    <button
                      type="button"
                      aria-label={t("ingeniero.adjunto.quitar", { nombre: a.nombre })}
                      onClick={() => {
                        setErrorAdjunto(null);
                        sesion.ponerAdjuntos(e.adjuntos.filter((_, j) => j !== i));
                      }}
                    >
                      ✕
                    </button>
                  </li>
                ))}
                {e.perdidos.length > 0 && (
                  <li className="ing-nota">{t("ingeniero.adjunto.perdidos", { nombres: e.perdidos.join(", ") })}</li>
                )}
              </ul>
            )}
            <textarea
              ref={campo}
              data-foco-inicial=""
              value={e.texto}
              maxLength={TOPE_TEXTO}
              rows={3}
              aria-label={t("ingeniero.campo")}
              placeholder={t("ingeniero.campoAyuda")}
              onChange={(ev) => sesion.cambiarTexto(ev.target.value)}
              onKeyDown={teclas}
            />
            {preparando && <p className="ing-nota">{t("ingeniero.adjunto.leyendo")}</p>}
            {errorAdjunto && (
              <p className="ing-error-adjunto" role="alert" data-error-adjunto={errorAdjunto}>
                {t(errorAdjunto)}
              </p>
            )}
            <div className="ing-acciones">
              <input
                ref={elegir}
                type="file"
                hidden
                multiple
                accept={ACEPTA}
                onChange={(ev) => {
                  const archivos = [...(ev.target.files ?? [])];
                  ev.target.value = "";
                  void preparar(archivos);
                }}
              />
              <button
                type="button"
                disabled={cargando || preparando || e.adjuntos.length >= 3}
                onClick={() => elegir.current?.click()}
              >
                {t("ingeniero.adjunto.agregar")}
              </button>
              <button
                type="button"
                disabled={cargando || pensando || preparando || !p.agenteId}
                onClick={() => void sesion.revisar()}
              >
                {t("ingeniero.revisar.boton")}
              </button>
              {hayAlgo && !pensando && (
                <button type="button" onClick={() => sesion.empezarDeNuevo()}>
                  {t("ingeniero.empezarDeNuevo")}
                </button>
              )}
              <span className="ing-separador" />
              {pensando ? (
                <>
                  <button type="button" disabled={e.texto.trim() === ""} onClick={enviar}>
                    {t("ingeniero.agregar")}
                  </button>
                  <button type="button" onClick={() => sesion.detener()}>
                    {t("ingeniero.detener")}
                  </button>
                </>
              ) : (
                <button
                  type="button"
                  className="primario"
                  disabled={!p.agenteId || sinNada || cargando || preparando}
                  onClick={enviar}
                >
                  {t("ingeniero.enviar")}
                </button>
              )}
            </div>
          </div>
        </>
      )}
      <footer className="ing-pie">
        <LogosMotores />
        <span className="ing-nota">{t("ingeniero.pie")}</span>
      </footer>
      {arrastrando && (
        <div className="ing-soltar" aria-hidden="true">
          {t("ingeniero.adjunto.soltarAqui")}
        </div>
      )}
    </div>
  );

  if (ventana) {
    return (
      <Dialogo titulo={t("ingeniero.titulo")} alCerrar={escape} cierraConFondo={false} className="ingeniero-ventana">
        {contenido}
      </Dialogo>
    );
  }
  return <LateralIngeniero alEscape={escape}>{contenido}</LateralIngeniero>;
}

function LateralIngeniero({ alEscape, children }: { readonly alEscape: () => void; readonly children: ReactNode }) {
  return (
    <aside
      className="ingeniero-lateral"
      onKeyDown={(ev) => {
        if (ev.key !== "Escape") return;
        ev.stopPropagation();
        alEscape();
      }}
    >
      {children}
    </aside>
  );
}

export default Panel;
