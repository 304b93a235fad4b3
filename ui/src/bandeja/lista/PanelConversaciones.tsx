// The inbox's left column: header with the store's status dot and the actions menu, the search row, the tabs, the
// rows (with the sections of a search), the selection mode and the archive confirmation. It draws the list state and
// asks it for every change.

import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentType,
  type KeyboardEvent,
  type ReactNode,
  type Ref,
} from "react";
import { useTranslation } from "react-i18next";

import type { Oyente } from "../../datos/bandejaBus";
import type { Pestana } from "../../datos/conversacionesLista";
import { crearPuertosBandeja } from "../../datos/puertosBandeja";
import { usePuertos } from "../../datos/puertos";
import { normalizar } from "../../datos/sql";
import { Dialogo } from "../../marco/Dialogo";
import { camposPrevios, buscando, type FilaConversacion as Fila, type Origen, type Vista } from "./estadoLista";
import { FilaConversacion, FilaMensaje } from "./FilaConversacion";
import { IconoEtiqueta } from "../etiquetas/IconoEtiqueta";
import { Icono } from "./Icono";
import { contadorCorto } from "./filaVista";
import { moverFoco } from "./menuFlotante";
import { ItemMenu, MenuFila, MenuLista, type MenuAbierto } from "./MenusLista";
import { NuevaConversacion, type PropsSelectorEmoji } from "./NuevaConversacion";
import { FilaBusqueda, type ModoBusqueda } from "./FilaBusqueda";
import { PanelFiltros } from "./PanelFiltros";
import { useListaConversaciones, type EstadoListaPanel, type PuertoLista } from "./useListaConversaciones";
import { DevolucionLote } from "../automatico/DevolucionLote";

import "./lista.css";

/** What the inbox frame may ask of the pane from outside. */
export interface ControlPanel {
  /** The frame's "buscar" shortcut: leaves the selection mode, or focuses the search field, or opens it. */
  buscar(): void;
  /** The composer's own sent message, merged as a new message. */
  selectNewConversation(fila: Fila): void;
  /** A new message announced by the core, with the conversation's fresh row. */
  aplicarNovedad(fila: Fila): void;
  /** The archive confirmation for the open conversation's header button. */
  archivar(fila: FilaArchivo): void;
  estaArchivada(id: string): Promise<boolean | null>;
  /** Called whenever the list's rows change, so that the header asks again whether its conversation is archived. */
  suscribirCambios(oyente: () => void): () => void;
  /** The conversation was opened, which the store recorded as read: its row loses its unread marks. */
  abierta(id: string): void;
  /** Something outside the list changed conversations: the list reads again. */
  refrescar(): void;
}

/** What the archive confirmation needs of a conversation. */
export interface FilaArchivo {
  readonly id: string;
  readonly nombre: string | null;
  readonly jid: string;
  readonly archivada: boolean;
}

const archivoDe = (f: Fila): FilaArchivo => ({
  id: f.id,
  nombre: f.nombre,
  jid: f.jid,
  archivada: f.archivedAt !== null,
});

export interface PropsPanelConversaciones {
  readonly seleccionada: string | null;
  readonly alSeleccionar: (conversacionId: string) => void;
  /** The unified state of the cloud side; without it the pane holds the local list itself. */
  readonly estado?: EstadoListaPanel;
  /** The list port; without it the pane builds the local one from the page's ports. */
  readonly puerto?: PuertoLista;
  /** The page's message bus, to merge new messages into the list. */
  readonly suscribirMensajes?: (oyente: Oyente) => () => void;
  /** The conversation's non-empty draft, for the "Borrador" preview. */
  readonly borradorDe?: (conversacionId: string, origen: Origen) => string | null;
  /** Passes the way out through the voice-note guard before another conversation opens. */
  readonly guardarSalida?: (salir: () => void) => void;
  readonly cerrarHiloActivo?: () => void;
  readonly interruptorIa?: ReactNode;
  readonly gestionarEtiquetas?: () => void;
  readonly abrirReportes?: () => void;
  readonly abrirDevolucion?: () => void;
  /** The profile picture cache of the inbox frame; the list port's reader otherwise. */
  readonly fotoDe?: (jid: string) => Promise<string | null>;
  readonly selectorEmoji?: ComponentType<PropsSelectorEmoji>;
  readonly control?: Ref<ControlPanel>;
  /** Told the number of rows each time a load of the list ends, and when rows come or go. */
  readonly alCargar?: (filas: number) => void;
}

type Lote = "tomar" | "devolver" | "leer" | "noLeer";

const LOTES: Record<Lote, { campos: Partial<Fila>; exito: string }> = {
  tomar: { campos: { automatic: false }, exito: "inbox.seleccion.tomadas" },
  devolver: { campos: { automatic: true }, exito: "inbox.seleccion.devueltas" },
  leer: { campos: { seen: true, noLeidos: 0, manualNoLeida: false }, exito: "inbox.seleccion.leidas" },
  noLeer: { campos: { seen: false, manualNoLeida: true }, exito: "inbox.seleccion.noLeidas" },
};

const PERIODOS: readonly Vista["periodo"][] = [null, 1, 3, 7];
const PESTANAS: readonly Pestana[] = ["todas", "asignadas", "en_espera", "archivadas"];

function usePuertoPropio(dado: PuertoLista | undefined, conEstado: boolean): PuertoLista | null {
  const puertos = usePuertos();
  return useMemo(() => {
    if (conEstado) return null;
    if (dado) return dado;
    return puertos ? crearPuertosBandeja(puertos).puertoLista : null;
  }, [dado, puertos, conEstado]);
}

/** A toast that goes away after 4 s. */
function useAviso(): [string | null, (texto: string) => void] {
  const [aviso, setAviso] = useState<string | null>(null);
  useEffect(() => {
    if (aviso === null) return;
    const reloj = setTimeout(() => setAviso(null), 4_000);
    return () => clearTimeout(reloj);
  }, [aviso]);
  return [aviso, setAviso];
}

/** Now, moving every 15 s so that relative times follow the whole minutes since each row's newest message. */
function useAhora(): number {
  const [ahora, setAhora] = useState(() => Date.now());
  useEffect(() => {
    const reloj = setInterval(() => setAhora(Date.now()), 15_000);
    return () => clearInterval(reloj);
  }, []);
  return ahora;
}

export function PanelConversaciones({ control, ...props }: PropsPanelConversaciones) {
  const { t } = useTranslation();
  const puerto = usePuertoPropio(props.puerto, props.estado !== undefined);
  const propio = useListaConversaciones(puerto);
  const L = props.estado ?? propio;
  const ahora = useAhora();
  const [aviso, avisar] = useAviso();

  const [modo, setModo] = useState<ModoBusqueda>("botones");
  const [nueva, setNueva] = useState(false);
  const [menuAcciones, setMenuAcciones] = useState(false);
  const [devolucion, setDevolucion] = useState(false);
  const [filtrosAbiertos, setFiltrosAbiertos] = useState(false);
  const [seleccion, setSeleccion] = useState<string[] | null>(null);
  const [loteCorriendo, setLoteCorriendo] = useState(false);
  const [menuLote, setMenuLote] = useState(false);
  const [menu, setMenu] = useState<MenuAbierto | null>(null);
  const [archivo, setArchivo] = useState<{ fila: FilaArchivo; corriendo: boolean } | null>(null);
  const [fotos, setFotos] = useState<ReadonlyMap<string, string>>(new Map());

  const botonAcciones = useRef<HTMLButtonElement>(null);
  const botonNuevo = useRef<HTMLButtonElement>(null);
  const campoBusqueda = useRef<HTMLInputElement>(null);
  const desplazable = useRef<HTMLDivElement>(null);
  const centinela = useRef<HTMLDivElement>(null);
  const centinelaMensajes = useRef<HTMLDivElement>(null);

  const { suscribirMensajes } = props;
  const { aplicarNovedad } = L;
  useEffect(() => {
    if (!suscribirMensajes) return;
    return suscribirMensajes((e) => {
      if (e.tipo === "mensaje_nuevo") aplicarNovedad(e.fila);
    });
  }, [suscribirMensajes, aplicarNovedad]);

  const { alCargar } = props;
  const cargando = L.loadingConversations;
  const cuantas = L.conversations.length;
  useEffect(() => {
    if (!cargando) alCargar?.(cuantas);
  }, [alCargar, cargando, cuantas]);

  const hayBusqueda = buscando({ textoBuscado: L.terminoBuscado });
  const catalogo = useMemo(() => new Map(L.tags.map((e) => [e.id, e])), [L.tags]);
  const filtrosActivos =
    L.selectedChannelIds !== null || L.selectedAgentIds !== null || L.selectedTagIds !== null || L.soloSinRespuesta;

  // Starred rows first, each group in list order.
  const filas = useMemo(
    () => [...L.conversations.filter((f) => f.destacada), ...L.conversations.filter((f) => !f.destacada)],
    [L.conversations],
  );

  // Profile pictures of local WhatsApp rows, asked once each until one fails to load.
  const { fotoPerfil, olvidarFoto } = L;
  const fotoDe = props.fotoDe ?? fotoPerfil;
  const pedidas = useRef(new Set<string>());
  useEffect(() => {
    const jids = [
      ...filas.filter((f) => f.origen !== "nube" && f.canal === "whatsapp").map((f) => f.jid),
      ...L.messageResults.filter((h) => h.canal === "whatsapp").map((h) => h.jid),
    ];
    for (const jid of new Set(jids)) {
      if (!jid || pedidas.current.has(jid)) continue;
      pedidas.current.add(jid);
      fotoDe(jid).then(
        (url) => url && setFotos((m) => new Map(m).set(jid, url)),
        () => undefined,
      );
    }
  }, [filas, L.messageResults, fotoDe]);
  const fotoFallida = useCallback(
    (jid: string) => {
      olvidarFoto(jid);
      pedidas.current.delete(jid);
    },
    [olvidarFoto],
  );

  // Back to the top whenever the query changes.
  useLayoutEffect(() => {
    desplazable.current?.scrollTo?.({ top: 0 });
  }, [
    L.activeTab,
    L.terminoBuscado,
    L.selectedChannelIds,
    L.selectedAgentIds,
    L.selectedTagIds,
    L.soloSinRespuesta,
    L.vista,
  ]);

  // The sentinels load more when they come into view.
  const { loadMoreConversations, loadMoreMensajes } = L;
  useEffect(() => {
    const raiz = desplazable.current;
    if (typeof IntersectionObserver === "undefined" || !raiz) return;
    const observador = new IntersectionObserver(
      (entradas) => {
        for (const e of entradas) {
          if (!e.isIntersecting) continue;
          if (e.target === centinela.current) void loadMoreConversations();
          if (e.target === centinelaMensajes.current) void loadMoreMensajes();
        }
      },
      { root: raiz },
    );
    if (centinela.current) observador.observe(centinela.current);
    if (centinelaMensajes.current) observador.observe(centinelaMensajes.current);
    return () => observador.disconnect();
  }, [
    loadMoreConversations,
    loadMoreMensajes,
    L.hasMoreConversations,
    L.hasMoreMensajes,
    L.conversations,
    L.messageResults,
  ]);

  const abrir = useCallback(
    (id: string) => {
      if (id === props.seleccionada) return;
      const ir = () => props.alSeleccionar(id);
      if (props.guardarSalida) props.guardarSalida(ir);
      else ir();
    },
    [props],
  );

  const buscar = useCallback(() => {
    if (seleccion !== null) {
      setSeleccion(null);
      return;
    }
    if (modo === "palabra" && campoBusqueda.current) {
      campoBusqueda.current.focus();
      campoBusqueda.current.select();
      return;
    }
    setNueva(false);
    setModo("palabra");
  }, [seleccion, modo]);

  const pedirArchivo = useCallback((fila: FilaArchivo) => setArchivo({ fila, corriendo: false }), []);

  const oyentesCambios = useRef(new Set<() => void>());
  useEffect(() => oyentesCambios.current.forEach((o) => o()), [L.conversations]);

  useImperativeHandle(
    control,
    () => ({
      buscar,
      selectNewConversation: L.selectNewConversation,
      aplicarNovedad: L.aplicarNovedad,
      archivar: pedirArchivo,
      abierta: (id) => {
        L.parchearFilas([id], { seen: true, noLeidos: 0, manualNoLeida: false });
        L.refreshInboxCounters();
      },
      refrescar: L.refreshConversations,
      estaArchivada: async (id) => {
        if (L.estaArchivada) return L.estaArchivada(id);
        const f = L.conversations.find((x) => x.id === id);
        return f ? f.archivedAt !== null : null;
      },
      suscribirCambios: (oyente) => {
        const oyentes = oyentesCambios.current;
        oyentes.add(oyente);
        return () => oyentes.delete(oyente);
      },
    }),
    [buscar, L, pedirArchivo],
  );

  async function confirmarArchivo() {
    if (!archivo || archivo.corriendo) return;
    const { fila } = archivo;
    const restaurar = fila.archivada;
    setArchivo({ fila, corriendo: true });
    let hecho: boolean;
    try {
      hecho = await (restaurar ? L.desarchivar(fila.id) : L.archivar(fila.id));
    } catch {
      hecho = false;
    }
    if (!hecho) {
      setArchivo({ fila, corriendo: false });
      avisar(t(restaurar ? "inbox.lista.archivo.falloDesarchivar" : "inbox.lista.archivo.falloArchivar"));
      return;
    }
    setArchivo(null);
    avisar(t(restaurar ? "inbox.lista.archivo.desarchivada" : "inbox.lista.archivo.archivada"));
    if (!restaurar && fila.id === props.seleccionada) props.cerrarHiloActivo?.();
  }

  async function aplicarLote(lote: Lote) {
    if (!seleccion || seleccion.length === 0 || loteCorriendo) return;
    setMenuLote(false);
    const ids = seleccion;
    const { campos, exito } = LOTES[lote];
    const previos = camposPrevios(L.conversations, ids, campos);
    setLoteCorriendo(true);
    if (lote === "noLeer") {
      // A row without unread messages keeps its unread mark by hand.
      for (const f of L.conversations) {
        if (ids.includes(f.id))
          L.parchearFilas([f.id], { seen: false, manualNoLeida: f.noLeidos === 0 || f.manualNoLeida });
      }
    } else {
      L.parchearFilas(ids, campos);
    }
    try {
      const n =
        lote === "tomar" || lote === "devolver"
          ? (await L.cambiarAutomaticoLote(ids, lote === "devolver", null)).cantidad
          : await L.marcarLecturaLote(ids, lote === "leer");
      avisar(t(exito, { n }));
      setSeleccion(null);
    } catch {
      for (const [id, antes] of previos) L.parchearFilas([id], antes);
      avisar(t("inbox.seleccion.error"));
    } finally {
      setLoteCorriendo(false);
    }
  }

  function alPulsarFila(fila: Fila) {
    if (seleccion !== null) {
      setSeleccion(seleccion.includes(fila.id) ? seleccion.filter((x) => x !== fila.id) : [...seleccion, fila.id]);
      return;
    }
    abrir(fila.id);
  }

  function teclasLista(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown" && e.key !== "Home" && e.key !== "End") return;
    const destinos = [...(desplazable.current?.querySelectorAll<HTMLElement>("[data-foco-lista]") ?? [])];
    if (!destinos.some((d) => d === document.activeElement || d.parentElement?.contains(document.activeElement))) {
      return;
    }
    const actual = destinos.findIndex((d) => d.parentElement?.contains(document.activeElement));
    if (actual >= 0 && document.activeElement !== destinos[actual]) destinos[actual]!.focus();
    if (moverFoco(destinos, e.key, { envolver: false })) {
      e.preventDefault();
      for (const d of destinos) d.tabIndex = d === document.activeElement ? 0 : -1;
    }
  }

  function teclasPestanas(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    const i = PESTANAS.indexOf(L.activeTab);
    const j = (i + (e.key === "ArrowRight" ? 1 : -1) + PESTANAS.length) % PESTANAS.length;
    const p = PESTANAS[j]!;
    L.setActiveTab(p);
    e.currentTarget.querySelector<HTMLElement>(`[data-pestana="${p}"]`)?.focus();
  }

  if (nueva) {
    return (
      <aside className="lista-panel">
        <NuevaConversacion
          agentes={L.agents}
          buscarNumero={L.buscarNumero}
          crearConversacion={L.crearConversacion}
          enviarEnConversacionExistente={L.enviarEnConversacionExistente}
          selectorEmoji={props.selectorEmoji}
          abrir={(id) => {
            setNueva(false);
            abrir(id);
          }}
          volver={() => {
            setNueva(false);
            requestAnimationFrame(() => botonNuevo.current?.focus());
          }}
        />
      </aside>
    );
  }

  const puntoEstado = L.loadingConversations ? "leyendo" : L.error ? "noDisponible" : "disponible";
  const textoPunto = `${t(`inbox.lista.estado.${puntoEstado}`)} · ${t("inbox.cm.afuera.puntoEstado")}`;
  const chip = [
    L.vista.periodo !== null ? t(`inbox.vista.periodo${L.vista.periodo}`) : null,
    L.vista.orden === "asc" ? t("inbox.vista.ordenAsc") : null,
    L.soloSinRespuesta ? t("inbox.cm.sinRespuesta") : null,
  ].filter((x): x is string => x !== null);
  const palabras = hayBusqueda
    ? [
        ...new Set(
          normalizar(L.terminoBuscado)
            .split(/\s+/)
            .filter((w) => w !== ""),
        ),
      ]
    : [];
  const tagsEncontrados = hayBusqueda
    ? L.tags.filter((e) => normalizar(e.nombre).includes(normalizar(L.terminoBuscado.trim())))
    : [];
  const enSeleccion = seleccion !== null;
  const seleccionadas = L.conversations.filter((f) => seleccion?.includes(f.id));
  const otras = hayBusqueda && !enSeleccion ? L.otherMatches : [];
  const hits = hayBusqueda && !enSeleccion ? L.messageResults : [];
  const vacio = !L.loadingConversations && L.conversations.length === 0 && !L.error && hits.length === 0;
  const enfocableId = filas.some((f) => f.id === props.seleccionada) ? props.seleccionada : (filas[0]?.id ?? null);

  return (
    <aside className="lista-panel" aria-label={t("inbox.lista.titulo")}>
      {enSeleccion ? (
        <header className="lista-cabecera lista-cabecera-seleccion">
          <button type="button" className="lista-boton" onClick={() => setSeleccion(null)}>
            {t("inbox.seleccion.salir")}
          </button>
          <span className="lista-seleccion-cuenta">{t("inbox.seleccion.cantidad", { n: seleccion.length })}</span>
          <div className="lista-menu-ancla">
            <button
              type="button"
              className="lista-icono"
              aria-haspopup="menu"
              aria-expanded={menuLote}
              aria-label={t("inbox.acciones.mas")}
              disabled={seleccion.length === 0 || loteCorriendo}
              onClick={() => setMenuLote(!menuLote)}
            >
              <Icono nombre="mas" />
            </button>
            {menuLote && (
              <MenuLista alCerrar={() => setMenuLote(false)}>
                <ItemMenu
                  disabled={!seleccionadas.every((f) => f.automatic)}
                  onClick={() => void aplicarLote("tomar")}
                  texto={t("inbox.seleccion.tomar")}
                />
                <ItemMenu
                  disabled={!seleccionadas.every((f) => !f.automatic)}
                  onClick={() => void aplicarLote("devolver")}
                  texto={t("inbox.seleccion.devolver")}
                />
                <ItemMenu onClick={() => void aplicarLote("leer")} texto={t("inbox.seleccion.leer")} />
                <ItemMenu onClick={() => void aplicarLote("noLeer")} texto={t("inbox.seleccion.noLeer")} />
              </MenuLista>
            )}
          </div>
        </header>
      ) : (
        <header className="lista-cabecera">
          <h2 className="lista-titulo">{t("inbox.lista.titulo")}</h2>
          <span
            className="lista-punto"
            data-estado={puntoEstado}
            role="img"
            title={textoPunto}
            aria-label={textoPunto}
          />
          <span className="lista-cabecera-resto">
            {props.interruptorIa}
            {props.gestionarEtiquetas && (
              <button
                type="button"
                className="lista-icono"
                aria-haspopup="dialog"
                aria-label={t("inbox.tags.titulo")}
                title={t("inbox.tags.titulo")}
                onClick={props.gestionarEtiquetas}
              >
                <IconoEtiqueta />
              </button>
            )}
            <span className="lista-menu-ancla">
              <button
                ref={botonAcciones}
                type="button"
                className="lista-icono"
                data-activo={filtrosActivos ? "" : undefined}
                aria-haspopup="menu"
                aria-expanded={menuAcciones}
                aria-label={t("inbox.acciones.mas")}
                title={t("inbox.acciones.mas")}
                onClick={() => setMenuAcciones(!menuAcciones)}
              >
                <Icono nombre="mas" />
              </button>
              {menuAcciones && (
                <MenuLista
                  alCerrar={(devolver) => {
                    setMenuAcciones(false);
                    if (devolver) botonAcciones.current?.focus();
                  }}
                  evitar={botonAcciones}
                >
                  <p className="lista-menu-grupo">{t("inbox.vista.orden")}</p>
                  {(["desc", "asc"] as const).map((orden) => (
                    <ItemMenu
                      key={orden}
                      marcado={L.vista.orden === orden}
                      texto={t(orden === "desc" ? "inbox.vista.ordenDesc" : "inbox.vista.ordenAsc")}
                      onClick={() => {
                        L.cambiarVista({ ...L.vista, orden });
                        setMenuAcciones(false);
                        botonAcciones.current?.focus();
                      }}
                    />
                  ))}
                  <p className="lista-menu-grupo">{t("inbox.vista.periodo")}</p>
                  {PERIODOS.map((periodo) => (
                    <ItemMenu
                      key={String(periodo)}
                      marcado={L.vista.periodo === periodo}
                      texto={t(periodo === null ? "inbox.vista.periodoTodo" : `inbox.vista.periodo${periodo}`)}
                      onClick={() => {
                        L.cambiarVista({ ...L.vista, periodo });
                        setMenuAcciones(false);
                        botonAcciones.current?.focus();
                      }}
                    />
                  ))}
                  <hr />
                  <ItemMenu
                    texto={t("inbox.filtros.boton") + "…"}
                    onClick={() => {
                      setMenuAcciones(false);
                      setFiltrosAbiertos(true);
                    }}
                  />
                  <ItemMenu
                    texto={t("inbox.tags.gestionar")}
                    disabled={!props.gestionarEtiquetas}
                    onClick={() => {
                      setMenuAcciones(false);
                      props.gestionarEtiquetas?.();
                    }}
                  />
                  {props.abrirReportes && (
                    <ItemMenu
                      texto={t("config.secciones.reportes") + "…"}
                      onClick={() => {
                        setMenuAcciones(false);
                        props.abrirReportes?.();
                      }}
                    />
                  )}
                  <hr />
                  <ItemMenu
                    texto={t("inbox.devolver.titulo") + "…"}
                    onClick={() => {
                      setMenuAcciones(false);
                      if (props.abrirDevolucion) props.abrirDevolucion();
                      else setDevolucion(true);
                    }}
                  />
                  <ItemMenu
                    texto={t("inbox.seleccion.habilitar")}
                    onClick={() => {
                      setMenuAcciones(false);
                      setSeleccion([]);
                    }}
                  />
                </MenuLista>
              )}
              {devolucion && (
                <DevolucionLote
                  boton={botonAcciones}
                  devolver={(corte) => L.cambiarAutomaticoLote(null, true, corte)}
                  alFallar={() => avisar(t("inbox.devolver.error"))}
                  alCerrar={(devolverFoco) => {
                    setDevolucion(false);
                    if (devolverFoco) botonAcciones.current?.focus();
                  }}
                />
              )}
            </span>
          </span>
        </header>
      )}

      {chip.length > 0 && (
        <div className="lista-chip-vista">
          <span>{chip.join(" · ")}</span>
          <button
            type="button"
            className="lista-enlace"
            onClick={() => {
              L.cambiarVista({ orden: "desc", periodo: null });
              if (L.soloSinRespuesta) L.aplicarFiltrosDesk(L.selectedChannelIds, L.selectedAgentIds, false);
            }}
          >
            {t("inbox.cm.restaurarVista")}
          </button>
        </div>
      )}

      {filtrosAbiertos && (
        <PanelFiltros
          boton={botonAcciones}
          actuales={{
            canalIds: L.selectedChannelIds,
            agenteIds: L.selectedAgentIds,
            tagIds: L.selectedTagIds,
            soloSinRespuesta: L.soloSinRespuesta,
          }}
          agentes={L.agents}
          etiquetas={L.tags}
          alAplicar={(f) => {
            L.aplicarFiltrosDesk(f.canalIds, f.agenteIds, f.soloSinRespuesta);
            L.filtrarPorTag(f.tagIds);
          }}
          alCerrar={() => setFiltrosAbiertos(false)}
        />
      )}

      <FilaBusqueda
        L={L}
        modo={modo}
        setModo={setModo}
        alNuevo={() => setNueva(true)}
        botonNuevo={botonNuevo}
        campoBusqueda={campoBusqueda}
      />

      <div className="lista-pestanas" role="tablist" onKeyDown={teclasPestanas}>
        {PESTANAS.map((p) => {
          const n = L.inboxCounters
            ? p === "todas"
              ? L.inboxCounters.todas
              : p === "asignadas"
                ? L.inboxCounters.asignadas
                : p === "en_espera"
                  ? L.inboxCounters.enEspera
                  : L.inboxCounters.archivadas
            : null;
          const activa = L.activeTab === p;
          const entrada = activa || (p === "todas" && !PESTANAS.slice(0, 3).includes(L.activeTab));
          return (
            <button
              key={p}
              type="button"
              role="tab"
              data-pestana={p}
              className={p === "archivadas" ? "lista-pestana lista-pestana-archivo" : "lista-pestana"}
              aria-selected={activa}
              tabIndex={entrada ? 0 : -1}
              title={
                p === "asignadas"
                  ? t("inbox.cm.afuera.asignadas")
                  : p === "archivadas"
                    ? t("inbox.lista.tabs.archivadas")
                    : undefined
              }
              onClick={() => L.setActiveTab(p)}
            >
              {/* The archive is reached from the strip's end by its icon; its name stays for screen readers. */}
              {p === "archivadas" && <Icono nombre="archivar" />}
              <span className={p === "archivadas" ? "lista-oculto" : undefined}>{t(`inbox.lista.tabs.${p}`)}</span>
              {n !== null && (
                <span className="lista-contador" data-pendiente={p === "en_espera" && n > 0 ? "" : undefined}>
                  {contadorCorto(n)}
                </span>
              )}
            </button>
          );
        })}
      </div>

      {L.error && (
        <p className="lista-aviso" role="alert">
          {t("inbox.lista.errorLeer", { detalle: t("comun.errorDetalleSeguro") })}
        </p>
      )}
      {L.errorMensajes && hayBusqueda && (
        <p className="lista-aviso" role="alert">
          {t("inbox.busqueda.error")}
        </p>
      )}

      <div className="lista-desplazable" ref={desplazable} onKeyDown={teclasLista}>
        {L.loadingConversations && L.conversations.length === 0 && (
          <p className="lista-vacia" role="status">
            {t("inbox.cm.cargando")}
          </p>
        )}
        {vacio && otras.length === 0 && (
          <ListaVacia
            clave={
              L.activeTab === "archivadas" && !hayBusqueda && !filtrosActivos
                ? "inbox.lista.archivo.vacio"
                : hayBusqueda || filtrosActivos || L.activeTab !== "todas"
                  ? "inbox.lista.sinCoincidencias"
                  : null
            }
          />
        )}
        {vacio && otras.length > 0 && <p className="lista-nota">{t("inbox.cm.nadaEnPestana")}</p>}
        {hayBusqueda && !enSeleccion && tagsEncontrados.length > 0 && (
          <section className="lista-seccion">
            <h3>
              {t("inbox.cm.seccionEtiquetas")} ({tagsEncontrados.length})
            </h3>
            <div className="lista-chips">
              {tagsEncontrados.map((e) => {
                const puesto = L.selectedTagIds?.includes(e.id) ?? false;
                return (
                  <button
                    key={e.id}
                    type="button"
                    className="lista-tag"
                    data-color={e.color ?? "gris"}
                    aria-pressed={puesto}
                    title={t(puesto ? "inbox.cm.quitarFiltro" : "inbox.cm.filtrarEtiqueta")}
                    onClick={() => {
                      const actuales = L.selectedTagIds ?? [];
                      const nuevos = puesto ? actuales.filter((x) => x !== e.id) : [...actuales, e.id];
                      L.filtrarPorTag(nuevos.length > 0 ? nuevos : null);
                    }}
                  >
                    {e.nombre}
                  </button>
                );
              })}
            </div>
          </section>
        )}
        {hayBusqueda && L.conversations.length > 0 && (
          <h3 className="lista-seccion-titulo">
            {t("inbox.cm.seccionConversaciones")} ({L.conversations.length})
          </h3>
        )}
        <ul className="lista-filas" aria-label={t("inbox.lista.titulo")}>
          {filas.map((f) => (
            <FilaConversacion
              key={f.id}
              fila={f}
              abierta={f.id === props.seleccionada}
              enfocable={f.id === enfocableId}
              modoSeleccion={enSeleccion}
              marcada={seleccion?.includes(f.id) ?? false}
              borrador={props.borradorDe?.(f.id, f.origen ?? "local") ?? null}
              catalogo={catalogo}
              foto={fotos.get(f.jid) ?? null}
              alFallarFoto={() => fotoFallida(f.jid)}
              ahora={ahora}
              alPulsar={alPulsarFila}
              alArchivar={(f) => pedirArchivo(archivoDe(f))}
              alEstrella={(x) => void L.toggleStar(x.id)}
              alMenu={(x, ancla) =>
                setMenu({
                  fila: x,
                  hit: null,
                  ancla,
                  // Closing the menu gives the focus back to its row.
                  regreso:
                    desplazable.current?.querySelector<HTMLElement>(
                      `li[data-fila="${CSS.escape(x.id)}"] .lista-fila-abrir`,
                    ) ?? null,
                })
              }
            />
          ))}
        </ul>
        {L.hasMoreConversations && <div ref={centinela} className="lista-centinela" data-centinela="" />}
        {L.loadingMoreConversations && <Girador />}
        {otras.length > 0 && (
          <section className="lista-seccion">
            <h3 className="lista-seccion-titulo">
              {t("inbox.cm.seccionOtras")} ({otras.length})
            </h3>
            <ul className="lista-filas">
              {otras.map((f) => (
                <li key={f.id} className="lista-fila lista-fuera" data-fila-fuera={f.id}>
                  <button
                    type="button"
                    className="lista-fila-abrir"
                    data-foco-lista=""
                    tabIndex={-1}
                    onClick={() => abrir(f.id)}
                  >
                    <span className="lista-fila-cuerpo">
                      <span className="lista-fila-titulo">{f.nombre?.trim() || f.jid}</span>
                      <span className="lista-pildora">{t(`inbox.cm.fuera.${f.motivoFuera ?? "otra_bandeja"}`)}</span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        {hits.length > 0 && (
          <section className="lista-seccion">
            <h3 className="lista-seccion-titulo">
              {t("inbox.cm.seccionMensajes")} ({hits.length})
            </h3>
            <ul className="lista-filas">
              {hits.map((h) => (
                <FilaMensaje
                  key={h.mensajeId}
                  hit={h}
                  palabras={palabras}
                  foto={fotos.get(h.jid) ?? null}
                  alFallarFoto={() => fotoFallida(h.jid)}
                  ahora={ahora}
                  enfocable={false}
                  alAbrir={() => abrir(h.conversacionId)}
                  alMenu={(ancla) => setMenu({ fila: null, hit: h, ancla, regreso: ancla })}
                />
              ))}
            </ul>
            {L.hasMoreMensajes && <div ref={centinelaMensajes} className="lista-centinela" />}
          </section>
        )}
        {hayBusqueda && !enSeleccion && (L.loadingMoreMensajes || (L.buscandoMensajes && hits.length === 0)) && (
          <Girador />
        )}
      </div>

      {menu && (
        <MenuFila
          menu={menu}
          alCerrar={() => {
            menu.regreso?.focus();
            setMenu(null);
          }}
          alArchivar={menu.fila ? () => pedirArchivo(archivoDe(menu.fila!)) : undefined}
          alNoLeida={() => void L.markAsUnread(menu.fila?.id ?? menu.hit!.conversacionId)}
        />
      )}

      {archivo && (
        <Dialogo
          titulo={t(archivo.fila.archivada ? "inbox.lista.archivo.tituloRestaurar" : "inbox.lista.archivo.titulo")}
          alerta
          ocupado={archivo.corriendo}
          alCerrar={() => setArchivo(null)}
        >
          <p>
            {t(archivo.fila.archivada ? "inbox.lista.archivo.mensajeRestaurar" : "inbox.lista.archivo.mensaje", {
              nombre: archivo.fila.nombre?.trim() || archivo.fila.jid,
            })}
          </p>
          <div className="dialogo-botones">
            <button
              type="button"
              className="lista-boton"
              data-foco-inicial=""
              disabled={archivo.corriendo}
              onClick={() => setArchivo(null)}
            >
              {t("comun.cancelar")}
            </button>
            <button
              type="button"
              className="primario"
              disabled={archivo.corriendo}
              onClick={() => void confirmarArchivo()}
            >
              {archivo.fila.archivada
                ? t(archivo.corriendo ? "inbox.lista.archivo.desarchivando" : "inbox.lista.fila.restaurar")
                : t(archivo.corriendo ? "inbox.lista.archivo.archivando" : "inbox.lista.fila.archivar")}
            </button>
          </div>
        </Dialogo>
      )}

      {aviso && (
        <p className="lista-tostada" role="status">
          {aviso}
        </p>
      )}
    </aside>
  );
}

function ListaVacia({ clave }: { clave: string | null }) {
  const { t } = useTranslation();
  if (clave) return <p className="lista-vacia">{t(clave)}</p>;
  return (
    <div className="lista-vacia lista-vacia-ilustrada">
      <img src="/tirsa-dulvo.svg" alt="" width={72} height={72} />
      <p>{t("inbox.lista.sinConversaciones")}</p>
    </div>
  );
}

function Girador() {
  const { t } = useTranslation();
  return <span className="lista-girador" role="status" aria-label={t("inbox.cm.cargando")} />;
}
