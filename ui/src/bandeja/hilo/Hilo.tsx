// The thread of the open conversation: its messages with day separators, grouping and the system notices between
// them, the scroll rules with the button back to the newest message, the search inside the thread, the jump to a
// quoted message, the bubbles' menu and reactions, and the reasoning panels of the agent's replies.

import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
  type Ref,
} from "react";
import { useTranslation } from "react-i18next";

import { crearLectorAdjuntos, type LeerAdjunto } from "../../datos/adjuntos";
import { zonaLocal } from "../../datos/bandejaTiempo";
import * as mensajesDatos from "../../datos/mensajes";
import type { Envio, Mensaje, PaginaTranscripto, TraspasoHistorico } from "../../datos/mensajes";
import * as anexos from "../../datos/mensajesAnexos";
import type { AvisoHabilidad, Pedido } from "../../datos/mensajesAnexos";
import type { Reaccion } from "../../datos/mensajesModelo";
import { usePuertos } from "../../datos/puertos";
import { repetirVisible } from "../../datos/visible";
import { BarraReacciones, DetalleReacciones } from "../emoji/Reacciones";
import { avisosDe, colocar, type AvisoSistema } from "./avisos";
import { Burbuja, esReenviable, type AccionesBurbuja } from "./Burbuja";
import { crearCacheArchivos } from "./cacheArchivos";
import { ContextoArea } from "./cerca";
import { disponer, horaDe, instanteMensaje, type Etiqueta } from "./dias";
import { textoBuscable } from "./buscable";
import { crearColaOndas, decodificadorVentana } from "./onda";
import { contieneTodas, palabrasDe } from "./resaltar";
import { crearTiendaHilo } from "./tiendaHilo";
import { MenuBurbuja, type ItemMenu } from "./MenuBurbuja";
import { useAbrirConConfirmacion } from "./Texto";

import "./hilo.css";
import { IconoAbajo, IconoAbajoCorto, IconoArriba, IconoLupa } from "./Iconos";

export type NovedadHilo = { readonly clase: "nuevo" | "actualizado"; readonly mensaje: Mensaje };

/** What the inbox and the composer do to the open thread. */
export interface ControlHilo {
  agregarMensaje(m: Mensaje): void;
  actualizarMensaje(m: Mensaje): void;
  actualizarEnvio(id: string, envio: Envio | null): void;
  actualizarReacciones(id: string, reacciones: Reaccion[]): void;
  avisarFalloEnvio(error: unknown, clase: "envio" | "reaccion"): void;
  loadMoreMessages(): Promise<boolean>;
  getAgentTimezone(): string;
}

export interface PuertoTranscripto {
  leer(conversacionId: string, ancla: number | null, limite: number): Promise<PaginaTranscripto>;
  leerUno(conversacionId: string, mensajeId: string): Promise<Mensaje | null>;
  traspasos(conversacionId: string): Promise<TraspasoHistorico[]>;
  pedidos(conversacionId: string): Promise<Pedido[]>;
  avisosHabilidades(conversacionId: string): Promise<AvisoHabilidad[]>;
}

export interface PuertoReacciones {
  reaccionar(conversacionId: string, agenteId: string, mensajeId: string, emoji: string): Promise<Reaccion[]>;
}

export interface PropsHilo {
  readonly conversacionId: string;
  /** The conversation's agent; without it the owner cannot react. */
  readonly agenteId?: string | null;
  /** The contact's WhatsApp address: a group ("@g.us") hides reactions and shows authors. */
  readonly jid?: string | null;
  readonly nombreContacto?: string | null;
  /** The conversation's automatic state: hand-overs are read again when it changes. */
  readonly automatico?: boolean;
  /** The inbox's live messages for this conversation. */
  readonly suscribir?: (oyente: (n: NovedadHilo) => void) => () => void;
  readonly controlRef?: Ref<ControlHilo>;
  readonly citar?: (m: Mensaje) => void;
  /** The message the composer is quoting, marked in its bubble. */
  readonly citandoId?: string | null;
  readonly reintentar?: (m: Mensaje) => void;
  readonly resolverAmbiguo?: (m: Mensaje, decision: "reenviar" | "dar_por_no_enviado") => void;
  readonly guardarSticker?: (m: Mensaje) => Promise<void>;
  /** Forwarding: started from a bubble's menu, then a selection of messages. */
  readonly reenvio?: {
    readonly activo: boolean;
    readonly seleccion: ReadonlySet<string>;
    readonly iniciar: (m: Mensaje) => void;
    readonly alternar: (id: string) => void;
  };
  /** The reasoning view's mode for this conversation. */
  readonly analisis?: boolean;
  /** Local bubbles of sends still being saved, drawn after the last message. */
  /** Drawn after the messages; a function is given the messages the thread has loaded. */
  readonly alFinal?: ReactNode | ((cargados: readonly Mensaje[]) => ReactNode);
  /** Whether a local send appeared: the thread then scrolls to the bottom. */
  readonly ultimoOptimista?: string | null;
  readonly puertoTranscripto?: PuertoTranscripto;
  readonly puertoReacciones?: PuertoReacciones;
  readonly leerAdjunto?: LeerAdjunto;
}

const LEJOS_PX = 300;
const PEGADO_PX = 150;
const DESTELLO_MS = 1_700;
const AVISO_MS = 3_000;
const AVISOS_CADA_MS = 15_000;
const OBJETIVO_MS = 1_500;

/** Scrolls a bubble to the centre of the thread, smoothly. */
function mostrar(area: HTMLElement | null, id: string): void {
  area?.querySelector(`[data-burbuja="${CSS.escape(id)}"]`)?.scrollIntoView({ block: "center", behavior: "smooth" });
}

/** The contact's phone from a personal WhatsApp address: a plus sign and its digits. */
function telefonoDe(jid: string | null | undefined): string | null {
  const m = /^(\d{5,20})@s\.whatsapp\.net$/i.exec(jid ?? "");
  return m ? "+" + m[1] : null;
}

function usePuertosHilo(p: PropsHilo) {
  const puertos = usePuertos();
  return useMemo(() => {
    const base = puertos?.baseMigrada;
    const transcripto: PuertoTranscripto | null =
      p.puertoTranscripto ??
      (base
        ? {
            leer: async (c, a, l) => mensajesDatos.leerTranscripto(await base(), c, a, l),
            leerUno: async (c, id) => mensajesDatos.leerMensaje(await base(), c, id),
            traspasos: async (c) => mensajesDatos.traspasos(await base(), c),
            pedidos: async (c) => anexos.pedidos(await base(), c),
            avisosHabilidades: async (c) => anexos.avisosHabilidades(await base(), c),
          }
        : null);
    const reacciones: PuertoReacciones | null =
      p.puertoReacciones ??
      (base
        ? {
            reaccionar: async (conversacionId, agenteId, mensajeId, emoji) =>
              mensajesDatos.reaccionar(await base(), {
                conversacionId,
                agenteId,
                mensajeId,
                emoji,
              }),
          }
        : null);
    const lector = p.leerAdjunto ?? (puertos ? crearLectorAdjuntos(puertos.contenedor("medios")) : null);
    return {
      transcripto,
      reacciones,
      lector,
      registrarFallo: puertos?.registrarFallo ?? (() => undefined),
      abrirEnlace: (url: string) => {
        // A refused or failed opening shows nothing.
        puertos?.invocar("dulvo_abrir_enlace", { url }).catch(() => undefined);
      },
    };
  }, [puertos, p.puertoTranscripto, p.puertoReacciones, p.leerAdjunto]);
}

const PUERTO_VACIO: PuertoTranscripto = {
  leer: async () => ({ mensajes: [], hayMasAntes: false, ancla: null }),
  leerUno: async () => null,
  traspasos: async () => [],
  pedidos: async () => [],
  avisosHabilidades: async () => [],
};

function EtiquetaDia({ etiqueta }: { etiqueta: Etiqueta }) {
  const { t } = useTranslation();
  return (
    <div className="hilo-separador" role="separator">
      <span>{"clave" in etiqueta ? t(etiqueta.clave) : etiqueta.texto}</span>
    </div>
  );
}

function LineaAviso({ aviso, idioma, zona }: { aviso: AvisoSistema; idioma: string; zona: string }) {
  const { t } = useTranslation();
  const hora = horaDe(aviso.cuando, idioma, zona);
  let cuerpo: ReactNode;
  switch (aviso.tipo) {
    case "aHumano":
      cuerpo = (
        <>
          <strong>{t("inbox.burbuja.sistemaAHumano")}</strong>
          {aviso.porAgente && (
            <small>{t("inbox.burbuja.sistemaPor", { quien: t("inbox.burbuja.sistemaAgente") })}</small>
          )}
        </>
      );
      break;
    case "alAgente":
      cuerpo = <strong>{t("inbox.burbuja.sistemaAlAgente")}</strong>;
      break;
    case "pedido":
      cuerpo =
        aviso.pedido.origen === "tienda" ? (
          <>
            <strong>{t("inbox.tienda.pedidoCreado", { pedido: aviso.pedido.resumen })}</strong>
            <small>
              {t(
                aviso.pedido.estado === "pago_verificado"
                  ? "inbox.tienda.pagoConfirmado"
                  : "inbox.tienda.pagoPendiente",
              )}
            </small>
          </>
        ) : (
          <>
            <strong>{t("inbox.burbuja.sistemaPedido", { pedido: aviso.pedido.resumen })}</strong>
            <small>{t("inbox.burbuja.sistemaPagoSinComprobar")}</small>
          </>
        );
      break;
    case "habilidad":
      cuerpo = (
        <>
          <strong>
            {t(`inbox.habilidades.eventos.${aviso.evento.tipo}`)}: {aviso.evento.detalle}
          </strong>
          {aviso.evento.entregas.length === 0 ? (
            <small>{t("inbox.habilidades.preparando")}</small>
          ) : (
            aviso.evento.entregas.map((e, i) => (
              <small key={i}>
                {t(`inbox.habilidades.${e.canal}`)}
                {e.destino ? ` (${e.destino})` : ""}: {t(`inbox.habilidades.estados.${e.estado}`)}
              </small>
            ))
          )}
        </>
      );
      break;
  }
  return (
    <div className="hilo-sistema" data-aviso={aviso.tipo}>
      {cuerpo}
      {hora && <time>{hora}</time>}
    </div>
  );
}

interface EstadoBusqueda {
  readonly abierta: boolean;
  readonly texto: string;
  readonly solicitud: number;
  readonly buscando: boolean;
  readonly resultados: readonly string[] | null;
  readonly indice: number;
}

const BUSQUEDA_CERRADA: EstadoBusqueda = {
  abierta: false,
  texto: "",
  solicitud: 0,
  buscando: false,
  resultados: null,
  indice: 0,
};

export function Hilo(props: PropsHilo) {
  const { conversacionId, agenteId, jid, analisis = false, reenvio } = props;
  const { t, i18n } = useTranslation();
  const idioma = i18n.language || "es";
  const zona = useMemo(() => zonaLocal(), []);
  const puertos = usePuertosHilo(props);
  const puerto = puertos.transcripto ?? PUERTO_VACIO;
  const tienda = useMemo(
    () => crearTiendaHilo(conversacionId, puerto, puertos.registrarFallo),
    [conversacionId, puerto, puertos.registrarFallo],
  );
  const estado = useSyncExternalStore(tienda.suscribir, tienda.leer);
  const cache = useMemo(() => (puertos.lector ? crearCacheArchivos(puertos.lector) : null), [puertos.lector]);
  const ondas = useMemo(() => crearColaOndas(decodificadorVentana()), []);
  const esGrupo = (jid ?? "").toLowerCase().endsWith("@g.us");
  const { abrir, dialogo: dialogoEnlace } = useAbrirConConfirmacion(puertos.abrirEnlace);

  const area = useRef<HTMLDivElement>(null);
  const centinela = useRef<HTMLDivElement>(null);
  const botonBuscar = useRef<HTMLButtonElement>(null);
  const pegado = useRef(true);
  const objetivo = useRef<{ id: string; hasta: number } | null>(null);
  const ultimoVisto = useRef<string | null>(null);
  const alturaPrevia = useRef(0);
  const [lejos, setLejos] = useState(false);
  const [nuevos, setNuevos] = useState(0);
  const [destello, setDestello] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [busqueda, setBusqueda] = useState<EstadoBusqueda>(BUSQUEDA_CERRADA);
  const [menu, setMenu] = useState<{ m: Mensaje; x: number; y: number } | null>(null);
  const [barra, setBarra] = useState<{ m: Mensaje; x: number; y: number } | null>(null);
  const [detalle, setDetalle] = useState<Mensaje | null>(null);
  const [cerebros, setCerebros] = useState<ReadonlySet<string>>(new Set());
  const [enfocado, setEnfocado] = useState<string | null>(null);
  const [avisosFuente, setAvisosFuente] = useState<{
    traspasos: TraspasoHistorico[];
    pedidos: Pedido[];
    eventos: AvisoHabilidad[];
    errorPedidos: boolean;
    errorEventos: boolean;
  }>({ traspasos: [], pedidos: [], eventos: [], errorPedidos: false, errorEventos: false });

  useEffect(() => {
    void tienda.abrir();
    return () => tienda.cerrar();
  }, [tienda]);

  const mostrarAviso = useCallback((clave: string) => setAviso(clave), []);
  useEffect(() => {
    if (!aviso) return;
    const reloj = setTimeout(() => setAviso(null), AVISO_MS);
    return () => clearTimeout(reloj);
  }, [aviso]);
  useEffect(() => {
    if (!destello) return;
    const reloj = setTimeout(() => setDestello(null), DESTELLO_MS);
    return () => clearTimeout(reloj);
  }, [destello]);

  const control = useMemo<ControlHilo>(
    () => ({
      agregarMensaje: (mensaje) => tienda.despachar({ t: "agregar", mensaje }),
      actualizarMensaje: (mensaje) => tienda.despachar({ t: "actualizar", mensaje }),
      actualizarEnvio: (id, envio) => tienda.despachar({ t: "envio", id, envio }),
      actualizarReacciones: (id, reacciones) => tienda.despachar({ t: "reacciones", id, reacciones }),
      avisarFalloEnvio: (error, clase) => {
        puertos.registrarFallo(clase === "reaccion" ? "inbox_reaccion" : "inbox_envio_cambiar", error);
        tienda.despachar({ t: "falloEnvio", clase });
      },
      loadMoreMessages: () => tienda.cargarMas(),
      getAgentTimezone: () => zona,
    }),
    [tienda, puertos, zona],
  );
  useImperativeHandle(props.controlRef, () => control, [control]);

  const { suscribir } = props;
  useEffect(() => {
    if (!suscribir) return;
    return suscribir((n) =>
      n.clase === "nuevo" ? control.agregarMensaje(n.mensaje) : control.actualizarMensaje(n.mensaje),
    );
  }, [suscribir, control]);

  // Notices: hand-overs whenever the loaded list changes; orders and skill notices then and every 15 s while visible.
  const mensajes = estado.mensajes;
  const firma = `${mensajes.length}|${mensajes[0]?.id ?? ""}|${mensajes[mensajes.length - 1]?.id ?? ""}|${String(props.automatico)}`;
  useEffect(() => {
    let vivo = true;
    puerto.traspasos(conversacionId).then(
      (traspasos) => vivo && setAvisosFuente((a) => ({ ...a, traspasos })),
      () => undefined,
    );
    const leerAnexos = async () => {
      const [pedidos, eventos] = await Promise.allSettled([
        puerto.pedidos(conversacionId),
        puerto.avisosHabilidades(conversacionId),
      ]);
      if (!vivo) return;
      setAvisosFuente((a) => ({
        ...a,
        pedidos: pedidos.status === "fulfilled" ? pedidos.value : a.pedidos,
        errorPedidos: pedidos.status === "rejected",
        eventos: eventos.status === "fulfilled" ? eventos.value : a.eventos,
        errorEventos: eventos.status === "rejected",
      }));
    };
    const parar = repetirVisible(leerAnexos, AVISOS_CADA_MS, { ahora: true });
    return () => {
      vivo = false;
      parar();
    };
  }, [puerto, conversacionId, firma]);

  // "Today" moves at midnight: the day labels are measured again every minute.
  const [ahora, setAhora] = useState(() => Date.now());
  useEffect(() => {
    const reloj = setInterval(() => setAhora(Date.now()), 60_000);
    return () => clearInterval(reloj);
  }, []);
  const renglones = useMemo(() => disponer(mensajes, ahora, idioma, zona), [mensajes, ahora, idioma, zona]);
  const conAvisos = !busqueda.texto.trim() && !reenvio?.activo;
  const colocacion = useMemo(
    () =>
      colocar(
        conAvisos ? avisosDe(avisosFuente.traspasos, avisosFuente.pedidos, avisosFuente.eventos) : [],
        renglones,
        estado.hayMas,
        zona,
      ),
    [conAvisos, avisosFuente, renglones, estado.hayMas, zona],
  );

  // Scrolling: stuck to the end follows new messages; otherwise they are counted and the view stays in place.
  const medir = useCallback(() => {
    const el = area.current;
    if (!el) return;
    const distancia = el.scrollHeight - el.scrollTop - el.clientHeight;
    setLejos(distancia > LEJOS_PX);
    // While going to a message, the scrolls are the thread's own, not the owner's return to the end.
    const yendo = objetivo.current !== null && Date.now() < objetivo.current.hasta;
    if (distancia < PEGADO_PX && !yendo) {
      pegado.current = true;
      setNuevos(0);
    } else {
      pegado.current = false;
    }
    if (el.scrollTop <= 0) void tienda.cargarMas();
  }, [tienda]);

  const alFondo = useCallback(() => {
    const el = area.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    requestAnimationFrame(() => {
      if (area.current) area.current.scrollTop = area.current.scrollHeight;
    });
    pegado.current = true;
    setNuevos(0);
  }, []);

  const ultimo = mensajes[mensajes.length - 1]?.id ?? null;
  const claveUltimo = `${ultimo ?? ""}|${props.ultimoOptimista ?? ""}`;
  const ultimoOptimistaPrevio = useRef<string | null>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const previo = ultimoVisto.current;
    const optimistaNuevo = (props.ultimoOptimista ?? null) !== ultimoOptimistaPrevio.current && props.ultimoOptimista;
    ultimoOptimistaPrevio.current = props.ultimoOptimista ?? null;
    if (claveUltimo !== previo) {
      ultimoVisto.current = claveUltimo;
      if (previo === null || optimistaNuevo || pegado.current) {
        el.scrollTop = el.scrollHeight;
      } else {
        const idPrevio = previo.split("|")[0];
        const desde = mensajes.findIndex((m) => m.id === idPrevio);
        const contados = mensajes.slice(desde + 1).filter((m) => m.direction === "inbound" || m.automatic).length;
        if (contados > 0) setNuevos((n) => n + contados);
      }
    } else if (objetivo.current && Date.now() < objetivo.current.hasta) {
      mostrar(el, objetivo.current.id);
    } else {
      el.scrollTop += el.scrollHeight - alturaPrevia.current;
    }
    alturaPrevia.current = el.scrollHeight;
    // The list's identity is the change; the last id is read through claveUltimo.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mensajes, claveUltimo]);

  // Content that grows by itself (an image that arrives) keeps a thread stuck to the end at the end.
  const contenido = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = contenido.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observador = new ResizeObserver(() => {
      const caja = area.current;
      if (caja && pegado.current) caja.scrollTop = caja.scrollHeight;
      if (caja) alturaPrevia.current = caja.scrollHeight;
    });
    observador.observe(el);
    return () => observador.disconnect();
  }, []);

  useEffect(() => {
    const el = centinela.current;
    const raiz = area.current;
    if (!el || !raiz || typeof IntersectionObserver === "undefined") return;
    const observador = new IntersectionObserver(
      (entradas) => {
        if (entradas.some((e) => e.isIntersecting)) void tienda.cargarMas();
      },
      { root: raiz },
    );
    observador.observe(el);
    return () => observador.disconnect();
  }, [tienda, estado.cargando]);

  // Quotes.
  const citados = useRef(new Map<string, Mensaje | null>());
  const leyendo = useRef(new Map<string, Promise<Mensaje | null>>());
  const buscarCitado = useCallback(
    (id: string): Mensaje | null | Promise<Mensaje | null> => {
      const cargado = tienda.leer().mensajes.find((m) => m.id === id);
      if (cargado) return cargado;
      if (citados.current.has(id)) return citados.current.get(id)!;
      let lectura = leyendo.current.get(id);
      if (!lectura) {
        lectura = puerto.leerUno(conversacionId, id).then(
          (m) => {
            citados.current.set(id, m);
            leyendo.current.delete(id);
            return m;
          },
          (fallo: unknown) => {
            // A failed read is not remembered: the next bubble asks again.
            leyendo.current.delete(id);
            throw fallo;
          },
        );
        leyendo.current.set(id, lectura);
      }
      return lectura;
    },
    [tienda, puerto, conversacionId],
  );

  const centrar = useCallback((id: string) => {
    // Going to an older message unsticks the thread: pages loaded on the way must not pull it back down, and
    // for a moment the message stays the one to show while the list changes around it.
    pegado.current = false;
    objetivo.current = { id, hasta: Date.now() + OBJETIVO_MS };
    requestAnimationFrame(() => mostrar(area.current, id));
  }, []);

  const saltarA = useCallback(
    (id: string) => {
      pegado.current = false;
      objetivo.current = { id, hasta: Number.POSITIVE_INFINITY };
      void (async () => {
        const cargado = tienda.leer().mensajes.some((m) => m.id === id);
        if (cargado || (tienda.leer().hayMas && (await tienda.cargarHasta(id)))) {
          centrar(id);
          setDestello(id);
          return;
        }
        objetivo.current = null;
        mostrarAviso("inbox.burbuja.citaNoDisponible");
      })();
    },
    [tienda, centrar, mostrarAviso],
  );

  const copiar = useCallback(
    (texto: string) => {
      navigator.clipboard
        .writeText(texto)
        .then(() => mostrarAviso("inbox.transcripto.copiado"))
        .catch(() => mostrarAviso("inbox.transcripto.copiaFallo"));
    },
    [mostrarAviso],
  );

  const reaccionable = !!agenteId && !esGrupo && !!puertos.reacciones;
  const reaccionar = useCallback(
    (m: Mensaje, emoji: string) => {
      if (!agenteId || !puertos.reacciones) return;
      puertos.reacciones.reaccionar(conversacionId, agenteId, m.id, emoji).then(
        (r) => control.actualizarReacciones(m.id, r),
        (fallo: unknown) => control.avisarFalloEnvio(fallo, "reaccion"),
      );
    },
    [agenteId, puertos.reacciones, conversacionId, control],
  );

  const acciones = useMemo<AccionesBurbuja>(
    () => ({
      buscarCitado,
      saltarA,
      abrir,
      abrirEnlace: puertos.abrirEnlace,
      copiar,
      ...(props.reintentar ? { reintentar: props.reintentar } : {}),
      ...(props.resolverAmbiguo ? { resolverAmbiguo: props.resolverAmbiguo } : {}),
      ...(props.guardarSticker ? { guardarSticker: props.guardarSticker } : {}),
      abrirReacciones: (m) => setDetalle(m),
      alternarCerebro: (id) =>
        setCerebros((c) => {
          const n = new Set(c);
          if (!n.delete(id)) n.add(id);
          return n;
        }),
    }),
    // `abrir` changes with its dialog's state; the bubbles only call it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [buscarCitado, saltarA, copiar, puertos.abrirEnlace, props.reintentar, props.resolverAmbiguo, props.guardarSticker],
  );

  // Analysis mode off closes every panel.
  const cerebrosVisibles = analisis ? cerebros : new Set<string>();

  function itemsMenu(m: Mensaje): ItemMenu[] {
    const items: ItemMenu[] = [];
    if (props.citar)
      items.push({ clave: "citar", texto: t("inbox.transcripto.responder"), accion: () => props.citar?.(m) });
    if (reenvio && esReenviable(m)) {
      items.push({ clave: "reenviar", texto: t("inbox.reenvio.accion"), accion: () => reenvio.iniciar(m) });
    }
    if (reaccionable && m.reaccionable) {
      items.push({ clave: "reaccionar", texto: t("inbox.reacciones.accion"), accion: () => undefined });
    }
    const esImagen =
      m.messageType === "image" && m.adjunto && !m.adjunto.esGif && !/^(audio|video)\//i.test(m.adjunto.mediaMime);
    if (esImagen && cache) {
      items.push({ clave: "copiarImagen", texto: t("inbox.menu.copiarImagen"), accion: () => copiarImagen(m) });
    } else if ((m.content ?? "").trim() !== "") {
      items.push({
        clave: "copiar",
        texto: t("inbox.transcripto.copiar"),
        accion: () => copiar((m.content ?? "").trim()),
      });
    }
    return items;
  }

  function copiarImagen(m: Mensaje) {
    if (!cache || !m.adjunto) return;
    const entrada = cache.adquirir(m.adjunto);
    const listo = new Promise<Blob>((resolver, rechazar) => {
      const ver = () => {
        const r = entrada.resultado;
        if (!r) return;
        entrada.oyentes.delete(ver);
        if (!r.ok) return rechazar(new Error(r.fallo));
        resolver(new Blob([r.bytes as Uint8Array<ArrayBuffer>], { type: m.adjunto!.mediaMime }));
      };
      entrada.oyentes.add(ver);
      ver();
    });
    listo
      .then(comoPng)
      .then((png) => navigator.clipboard.write([new ClipboardItem({ "image/png": png })]))
      .then(
        () => mostrarAviso("inbox.transcripto.copiado"),
        () => mostrarAviso("inbox.menu.copiaImagenFallo"),
      )
      .finally(() => cache.soltar(entrada));
  }

  const conMenu = (m: Mensaje) => !reenvio?.activo && itemsMenu(m).length > 0;
  const conMenuIds = renglones.filter((r) => conMenu(r.mensaje)).map((r) => r.mensaje.id);
  const foco = enfocado && conMenuIds.includes(enfocado) ? enfocado : (conMenuIds[conMenuIds.length - 1] ?? null);

  function abrirMenu(m: Mensaje, x: number, y: number) {
    setMenu({ m, x, y });
  }

  function teclasArea(e: React.KeyboardEvent<HTMLDivElement>) {
    const el = e.target as HTMLElement;
    const id = el.getAttribute("data-burbuja");
    if (!id) return;
    const i = conMenuIds.indexOf(id);
    let destino = -1;
    if (e.key === "ArrowDown") destino = Math.min(conMenuIds.length - 1, i + 1);
    else if (e.key === "ArrowUp") destino = Math.max(0, i - 1);
    else if (e.key === "Home") destino = 0;
    else if (e.key === "End") destino = conMenuIds.length - 1;
    else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      const m = mensajes.find((x) => x.id === id);
      const caja = el.getBoundingClientRect();
      if (m) abrirMenu(m, caja.left, caja.bottom);
      return;
    }
    if (destino < 0) return;
    e.preventDefault();
    const nuevo = conMenuIds[destino]!;
    setEnfocado(nuevo);
    area.current?.querySelector<HTMLElement>(`[data-burbuja="${CSS.escape(nuevo)}"]`)?.focus();
  }

  // By the document, not the area's ref: menus call it after they are gone.
  function volverAlBurbuja(id: string) {
    document.querySelector<HTMLElement>(`[data-burbuja="${CSS.escape(id)}"]`)?.focus();
  }

  // Search.
  const palabras = useMemo(() => palabrasDe(busqueda.texto), [busqueda.texto]);
  const actual = busqueda.resultados?.[busqueda.indice] ?? null;
  function buscar() {
    if (busqueda.texto.trim() === "") return;
    const solicitud = busqueda.solicitud + 1;
    const texto = busqueda.texto;
    setBusqueda((b) => ({ ...b, solicitud, buscando: true, resultados: null, indice: 0 }));
    pegado.current = false;
    void tienda.cargarTodo().then(() => {
      const p = palabrasDe(texto);
      const ids = [...tienda.leer().mensajes]
        .reverse()
        .filter((m) => contieneTodas(textoBuscable(m), p))
        .map((m) => m.id);
      setBusqueda((b) => (b.solicitud !== solicitud ? b : { ...b, buscando: false, resultados: ids, indice: 0 }));
      if (ids[0]) centrar(ids[0]);
    });
  }
  function moverResultado(paso: number) {
    const n = busqueda.resultados?.length ?? 0;
    if (n === 0) return;
    const indice = (busqueda.indice + paso + n) % n;
    setBusqueda((b) => ({ ...b, indice }));
    centrar(busqueda.resultados![indice]!);
  }
  function cerrarBusqueda() {
    setBusqueda(BUSQUEDA_CERRADA);
    requestAnimationFrame(() => botonBuscar.current?.focus());
  }

  const vacio = !estado.cargando && mensajes.length === 0 && !props.alFinal && !estado.error;
  const mostrarBoton = lejos || nuevos > 0;

  return (
    <div className="hilo" data-conversacion={conversacionId}>
      <div className="hilo-busqueda">
        {busqueda.abierta ? (
          <div className="hilo-busqueda-campo" role="search">
            <input
              type="search"
              autoFocus
              placeholder={t("inbox.menu.buscarPlaceholder")}
              aria-label={t("inbox.menu.buscarPlaceholder")}
              value={busqueda.texto}
              onChange={(e) => setBusqueda((b) => ({ ...b, texto: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  buscar();
                } else if (e.key === "Escape") {
                  e.preventDefault();
                  e.stopPropagation();
                  cerrarBusqueda();
                }
              }}
            />
            {busqueda.buscando && (
              <span className="hilo-busqueda-estado" role="status">
                <span className="hilo-girando" aria-hidden="true" /> {t("inbox.menu.buscando")}
              </span>
            )}
            {busqueda.resultados && busqueda.resultados.length > 0 && (
              <span className="hilo-busqueda-estado" aria-live="polite">
                {busqueda.indice + 1}/{busqueda.resultados.length}
              </span>
            )}
            {busqueda.resultados && busqueda.resultados.length === 0 && (
              <span className="hilo-busqueda-estado" role="status">
                {t("inbox.menu.sinResultados")}
              </span>
            )}
            <button
              type="button"
              aria-label={t("inbox.menu.resultadoAnterior")}
              title={t("inbox.menu.resultadoAnterior")}
              disabled={!busqueda.resultados?.length}
              onClick={() => moverResultado(1)}
            >
              <IconoArriba />
            </button>
            <button
              type="button"
              aria-label={t("inbox.menu.resultadoSiguiente")}
              title={t("inbox.menu.resultadoSiguiente")}
              disabled={!busqueda.resultados?.length}
              onClick={() => moverResultado(-1)}
            >
              <IconoAbajoCorto />
            </button>
            <button
              type="button"
              aria-label={t("inbox.menu.cerrarBusqueda")}
              title={t("inbox.menu.cerrarBusqueda")}
              onClick={cerrarBusqueda}
            >
              ×
            </button>
          </div>
        ) : (
          <button
            ref={botonBuscar}
            type="button"
            className="hilo-lupa"
            aria-label={t("inbox.menu.buscarEnMensajes")}
            title={t("inbox.menu.buscarEnMensajes")}
            onClick={() => setBusqueda({ ...BUSQUEDA_CERRADA, abierta: true })}
          >
            <IconoLupa />
          </button>
        )}
      </div>
      <div
        ref={area}
        className="hilo-area"
        onScroll={medir}
        onKeyDown={teclasArea}
        data-cargando={estado.cargando ? "si" : "no"}
      >
        <ContextoArea.Provider value={area}>
          <div ref={contenido} className="hilo-contenido">
            <div ref={centinela} className="hilo-centinela" aria-hidden="true" />
            {estado.cargandoMas && (
              <p className="hilo-estado" role="status">
                {t("inbox.menu.cargandoAnteriores")}
              </p>
            )}
            {estado.cargando && (
              <p className="hilo-estado" role="status">
                {t("inbox.transcripto.leyendo")}
              </p>
            )}
            {estado.error && (
              <p className="hilo-estado hilo-aviso" role="alert">
                {t("inbox.transcripto.errorLeer", { detalle: t("comun.errorDetalleSeguro") })}
              </p>
            )}
            {vacio && <p className="hilo-estado">{t("inbox.transcripto.vacio")}</p>}
            {avisosFuente.errorPedidos && conAvisos && (
              <p className="hilo-estado hilo-aviso">{t("inbox.tienda.errorLeer")}</p>
            )}
            {avisosFuente.errorEventos && conAvisos && (
              <p className="hilo-estado hilo-aviso">{t("inbox.habilidades.errorLeer")}</p>
            )}
            {renglones.map((r, i) => {
              const m = r.mensaje;
              const menuActivo = conMenu(m);
              return (
                <div key={m.id} className="hilo-renglon">
                  {colocacion.antesDelSeparador.get(i)?.map((a) => (
                    <LineaAviso key={a.clave} aviso={a} idioma={idioma} zona={zona} />
                  ))}
                  {r.separador && <EtiquetaDia etiqueta={r.separador} />}
                  {colocacion.antes.get(i)?.map((a) => (
                    <LineaAviso key={a.clave} aviso={a} idioma={idioma} zona={zona} />
                  ))}
                  <Burbuja
                    mensaje={m}
                    agrupado={r.agrupado}
                    esGrupo={esGrupo}
                    resaltado={palabras.length > 0 ? { palabras, actual: actual === m.id } : null}
                    cache={cache}
                    ondas={ondas}
                    acciones={acciones}
                    citada={props.citandoId === m.id}
                    destello={destello === m.id}
                    analisis={analisis}
                    cerebroAbierto={cerebrosVisibles.has(m.id)}
                    zona={zona}
                    hora={horaDe(instanteMensaje(m), idioma, zona)}
                    horaEditado={horaDe(m.editedAt ? Date.parse(m.editedAt) || null : null, idioma, zona)}
                    reenvio={
                      reenvio?.activo ? { seleccionado: reenvio.seleccion.has(m.id), alternar: reenvio.alternar } : null
                    }
                    enfocable={foco === m.id}
                    conMenu={menuActivo}
                    alMenu={abrirMenu}
                    alEnfocar={setEnfocado}
                  />
                </div>
              );
            })}
            {colocacion.alFinal.map((a) => (
              <LineaAviso key={a.clave} aviso={a} idioma={idioma} zona={zona} />
            ))}
            {typeof props.alFinal === "function" ? props.alFinal(mensajes) : props.alFinal}
          </div>
        </ContextoArea.Provider>
      </div>
      {mostrarBoton && (
        <button
          type="button"
          className="hilo-ir-final"
          aria-label={nuevos > 0 ? t("inbox.menu.irAlFinalNuevos", { n: nuevos }) : t("inbox.menu.irAlFinal")}
          title={nuevos > 0 ? t("inbox.menu.irAlFinalNuevos", { n: nuevos }) : t("inbox.menu.irAlFinal")}
          onClick={alFondo}
        >
          <IconoAbajo />
          {nuevos > 0 && <span className="hilo-ir-final-cuenta">{nuevos > 99 ? "99+" : nuevos}</span>}
        </button>
      )}
      {(aviso || estado.errorEnvio) && (
        <div className="hilo-notas">
          {aviso && (
            <p className="hilo-nota" role="status">
              {t(aviso)}
            </p>
          )}
          {estado.errorEnvio && (
            <p className="hilo-nota hilo-aviso" role="alert">
              {t(
                estado.errorEnvio === "reaccion" ? "inbox.transcripto.errorReaccion" : "inbox.transcripto.errorEnvio",
                {
                  detalle: t("comun.errorDetalleSeguro"),
                },
              )}
              <button
                type="button"
                aria-label={t("inbox.menu.cerrar")}
                onClick={() => tienda.despachar({ t: "quitarError" })}
              >
                ×
              </button>
            </p>
          )}
        </div>
      )}
      {menu && (
        <MenuBurbuja
          x={menu.x}
          y={menu.y}
          items={itemsMenu(menu.m).map((item) => ({
            ...item,
            accion: () => {
              setMenu(null);
              if (item.clave === "reaccionar") setBarra({ m: menu.m, x: menu.x, y: menu.y });
              else {
                item.accion();
                volverAlBurbuja(menu.m.id);
              }
            },
          }))}
          alCerrar={() => {
            const id = menu.m.id;
            setMenu(null);
            volverAlBurbuja(id);
          }}
        />
      )}
      {barra && (
        <BarraReacciones
          x={barra.x}
          y={barra.y}
          propia={barra.m.reacciones.find((r) => r.propia)}
          alElegir={(emoji) => {
            const m = barra.m;
            setBarra(null);
            reaccionar(m, emoji);
            volverAlBurbuja(m.id);
          }}
          alCerrar={() => {
            const id = barra.m.id;
            setBarra(null);
            volverAlBurbuja(id);
          }}
        />
      )}
      {detalle && (
        <DetalleReacciones
          reacciones={mensajes.find((m) => m.id === detalle.id)?.reacciones ?? detalle.reacciones}
          nombreContacto={telefonoDe(jid) ?? props.nombreContacto ?? null}
          alQuitar={() => reaccionar(detalle, "")}
          alCerrar={() => setDetalle(null)}
        />
      )}
      {dialogoEnlace}
    </div>
  );
}

/** The image as PNG: drawn on a canvas unless it already is one. */
async function comoPng(blob: Blob): Promise<Blob> {
  if (blob.type === "image/png") return blob;
  const imagen = await createImageBitmap(blob);
  const lienzo = document.createElement("canvas");
  lienzo.width = imagen.width;
  lienzo.height = imagen.height;
  lienzo.getContext("2d")?.drawImage(imagen, 0, 0);
  return new Promise((resolver, rechazar) =>
    lienzo.toBlob((b) => (b ? resolver(b) : rechazar(new Error("sin imagen"))), "image/png"),
  );
}
