// The conversation list's state holder: one per inbox, living as long as the inbox screen. It reads the list page
// by page through the list port, keeps the search, the filters and the view, searches inside messages, finds the
// matches of other tabs and merges new messages into the loaded rows. The pane draws what it offers.

import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";

import { inicioDelPeriodo } from "../../datos/bandejaTiempo";
import {
  contadorDePestana,
  enPestana,
  type Contadores,
  type CursorBusqueda,
  type CursorLista,
  type FiltroBusqueda,
  type FiltroLista,
  type PaginaBusqueda,
  type PeticionPagina,
  type Pestana,
} from "../../datos/conversacionesLista";
import type { ConversacionNumero, DatosConversacionNueva, ResultadoCreacion } from "../../datos/conversacionesAcciones";
import type { EntradaCatalogo } from "../../datos/etiquetas";
import {
  ESPERA_BUSQUEDA_MS,
  ESTADO_INICIAL,
  REINTENTOS_AGENTES_MS,
  REINTENTOS_LISTA_MS,
  TAMANO_MENSAJES,
  TAMANO_PAGINA,
  TOPE_OTRAS,
  TURNO_LIBRE,
  buscando,
  motivoFuera,
  pedirTurno,
  reconciliar,
  reducir,
  terminarTurno,
  textoQueCuenta,
  type Agente,
  type FilaConversacion,
  type Vista,
} from "./estadoLista";

export interface PaginaFilas {
  readonly filas: readonly FilaConversacion[];
  readonly contadores: Contadores;
  readonly hayMas: boolean;
  readonly cursor: CursorLista | null;
}

/** What the list reads and changes; the cloud side's unified port may lack the optional operations. */
export interface PuertoLista {
  readonly leer: (consulta: FiltroLista, pagina: PeticionPagina) => Promise<PaginaFilas>;
  readonly agentes: () => Promise<Agente[]>;
  readonly etiquetas?: () => Promise<EntradaCatalogo[]>;
  readonly buscarMensajes?: (
    texto: string,
    filtro: FiltroBusqueda,
    cursor: CursorBusqueda | null,
    limite?: number,
  ) => Promise<PaginaBusqueda>;
  readonly fotoPerfil?: (jid: string) => Promise<string | null>;
  readonly olvidarFoto?: (jid: string) => void;
  readonly archivar?: (id: string) => Promise<boolean>;
  readonly desarchivar?: (id: string) => Promise<boolean>;
  readonly estaArchivada?: (id: string) => Promise<boolean | null>;
  readonly marcarNoLeida?: (id: string) => Promise<unknown>;
  readonly alternarEstrella?: (id: string) => Promise<unknown>;
  readonly marcarLecturaLote?: (ids: readonly string[], leida: boolean) => Promise<number>;
  readonly cambiarAutomaticoLote?: (
    ids: readonly string[] | null,
    automatic: boolean,
    antesDe: string | null,
  ) => Promise<{ ids: string[]; cantidad: number }>;
  readonly buscarNumero?: (agenteId: string, numero: string) => Promise<ConversacionNumero | null>;
  readonly crearConversacion?: (datos: DatosConversacionNueva) => Promise<ResultadoCreacion>;
  readonly enviarEnConversacionExistente?: (
    conversacionId: string,
    agenteId: string,
    texto: string,
  ) => Promise<unknown>;
}

function pausa(ms: number): Promise<void> {
  return new Promise((listo) => setTimeout(listo, ms));
}

function textoDe(fallo: unknown): string {
  return fallo instanceof Error ? fallo.message : String(fallo);
}

function exigir<T>(op: T | undefined): T {
  if (op === undefined) throw new Error("accion_no_disponible");
  return op;
}

export function useListaConversaciones(puerto: PuertoLista | null) {
  const [s, despachar] = useReducer(reducir, ESTADO_INICIAL);
  const actual = useRef(s);
  actual.current = s;
  const generacion = useRef(0);
  // Every read of the list bumps it, so that a reconciling read can tell that another read overtook it.
  const lecturas = useRef(0);
  const refrescoVisto = useRef(0);
  const consulta = useRef<FiltroLista | null>(null);
  const turno = useRef(TURNO_LIBRE);
  const filasTocadas = useRef(new Map<string, FilaConversacion>());
  // Touched rows that a running or owed reconciling read already covers.
  const cubiertas = useRef(new Set<string>());
  const masEnCurso = useRef(false);
  const busquedaPrevia = useRef<{ clave: string; mostrados: number } | null>(null);
  const secuenciaMensajes = useRef(0);

  const texto = textoQueCuenta(s.textoBuscado);
  const corte = useMemo(
    () => inicioDelPeriodo(s.vista.periodo),
    // The cut-off moves with the day, so a refresh recomputes it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [s.vista.periodo, s.refrescos],
  );
  const filtro: FiltroLista = useMemo(
    () => ({
      texto,
      canalIds: s.canalIds,
      agenteIds: s.agenteIds,
      tagIds: s.tagIds,
      soloSinRespuesta: s.soloSinRespuesta,
      pestana: s.pestana,
      orden: s.vista.orden,
      desde: corte,
    }),
    [texto, s.canalIds, s.agenteIds, s.tagIds, s.soloSinRespuesta, s.pestana, s.vista.orden, corte],
  );

  // The typed text becomes the searched one after a pause in typing.
  useEffect(() => {
    if (s.textoEscrito === s.textoBuscado) return;
    const reloj = setTimeout(() => despachar({ tipo: "fijarBusqueda" }), ESPERA_BUSQUEDA_MS);
    return () => clearTimeout(reloj);
  }, [s.textoEscrito, s.textoBuscado]);

  // Loading: a new generation for every change of the query or a refresh.
  useEffect(() => {
    if (!puerto) return;
    const gen = ++generacion.current;
    lecturas.current++;
    consulta.current = filtro;
    const porRefresco = s.refrescos !== refrescoVisto.current;
    refrescoVisto.current = s.refrescos;
    const limite = porRefresco ? Math.max(TAMANO_PAGINA, actual.current.filas.length) : TAMANO_PAGINA;
    despachar({ tipo: "cargaEmpieza", generacion: gen });
    void (async () => {
      for (let intento = 0; ; intento++) {
        try {
          const p = await puerto.leer(filtro, { cursor: null, limite });
          despachar({ tipo: "cargaLista", generacion: gen, ...p });
          return;
        } catch (fallo) {
          const espera = REINTENTOS_LISTA_MS[intento];
          if (espera === undefined) {
            despachar({ tipo: "cargaFallo", generacion: gen, error: textoDe(fallo) });
            return;
          }
          await pausa(espera);
          if (gen !== generacion.current) return;
        }
      }
    })();
  }, [puerto, filtro, s.refrescos]);

  // Agents once, with their own retries; while failing the list of agents stays empty.
  useEffect(() => {
    if (!puerto) return;
    let vivo = true;
    void (async () => {
      for (let intento = 0; vivo; intento++) {
        try {
          const agentes = await puerto.agentes();
          if (vivo) despachar({ tipo: "agentes", agentes });
          return;
        } catch {
          const espera = REINTENTOS_AGENTES_MS[intento];
          if (espera === undefined) return;
          await pausa(espera);
        }
      }
    })();
    return () => {
      vivo = false;
    };
  }, [puerto]);

  // Tags on start and on every refresh; selected tags that were deleted leave the filter.
  useEffect(() => {
    if (!puerto?.etiquetas) return;
    let vivo = true;
    puerto.etiquetas().then(
      (etiquetas) => vivo && despachar({ tipo: "etiquetas", etiquetas }),
      () => vivo && despachar({ tipo: "etiquetas", etiquetas: [] }),
    );
    return () => {
      vivo = false;
    };
  }, [puerto, s.refrescos]);

  const filtroMensajes: FiltroBusqueda = useMemo(
    () => ({
      canalIds: s.canalIds,
      agenteIds: s.agenteIds,
      tagIds: s.tagIds,
      soloSinRespuesta: s.soloSinRespuesta,
    }),
    [s.canalIds, s.agenteIds, s.tagIds, s.soloSinRespuesta],
  );

  // The search inside messages, while the searched text counts.
  useEffect(() => {
    const buscar = puerto?.buscarMensajes;
    const seq = ++secuenciaMensajes.current;
    if (!buscar || texto === "") {
      busquedaPrevia.current = null;
      despachar({ tipo: "mensajesLimpiar" });
      return;
    }
    const clave = JSON.stringify([texto, filtroMensajes]);
    const previa = busquedaPrevia.current;
    const limite = previa?.clave === clave ? Math.max(TAMANO_MENSAJES, previa.mostrados) : TAMANO_MENSAJES;
    despachar({ tipo: "mensajesEmpieza" });
    buscar(texto, filtroMensajes, null, limite).then(
      (p) => {
        if (seq !== secuenciaMensajes.current) return;
        busquedaPrevia.current = { clave, mostrados: p.filas.length };
        despachar({ tipo: "mensajesListos", ...p, mas: false });
      },
      (fallo) => {
        if (seq === secuenciaMensajes.current) despachar({ tipo: "mensajesFallo", error: textoDe(fallo), mas: false });
      },
    );
  }, [puerto, texto, filtroMensajes, s.refrescos]);

  const claveOtras = JSON.stringify(filtro);
  // Matches of the search that live in other tabs.
  useEffect(() => {
    if (!puerto || filtro.pestana === "todas" || filtro.texto === "") return;
    let vivo = true;
    const todas: FiltroLista = { ...filtro, pestana: "todas" };
    void (async () => {
      const guardadas: FilaConversacion[] = [];
      const vistos = new Set<string>();
      let cursor: CursorLista | null = null;
      try {
        while (guardadas.length < TOPE_OTRAS) {
          const p: PaginaFilas = await puerto.leer(todas, { cursor, limite: TAMANO_PAGINA, sinContadores: true });
          for (const f of p.filas) {
            if (guardadas.length >= TOPE_OTRAS) break;
            if (!enPestana(filtro.pestana, f, true)) guardadas.push({ ...f, motivoFuera: motivoFuera(f) });
          }
          if (!p.hayMas || p.cursor === null) break;
          const marca = p.cursor.actividad + "\u0000" + p.cursor.id;
          if (vistos.has(marca)) break;
          vistos.add(marca);
          cursor = p.cursor;
        }
      } catch {
        guardadas.length = 0;
      }
      if (vivo) despachar({ tipo: "otras", clave: claveOtras, filas: guardadas });
    })();
    return () => {
      vivo = false;
    };
  }, [puerto, filtro, claveOtras]);

  const refrescar = useCallback(() => despachar({ tipo: "refrescar" }), []);

  const loadMoreConversations = useCallback(async () => {
    const st = actual.current;
    const q = consulta.current;
    if (!puerto || !q || !st.hayMas || st.cursor === null || st.cargando || masEnCurso.current || !st.primeraCargada) {
      return;
    }
    const cursorPedido = st.cursor;
    masEnCurso.current = true;
    lecturas.current++;
    despachar({ tipo: "masEmpieza" });
    try {
      const p = await puerto.leer(q, { cursor: cursorPedido, limite: TAMANO_PAGINA });
      despachar({ tipo: "masLista", cursorPedido, ...p });
    } catch (fallo) {
      despachar({ tipo: "masFallo", error: textoDe(fallo) });
    } finally {
      masEnCurso.current = false;
    }
  }, [puerto]);

  const loadMoreMensajes = useCallback(async () => {
    const st = actual.current;
    const buscar = puerto?.buscarMensajes;
    if (!buscar || !st.hayMasMensajes || st.cursorMensajes === null || st.cargandoMasMensajes || st.buscandoMensajes) {
      return;
    }
    const seq = secuenciaMensajes.current;
    despachar({ tipo: "masMensajesEmpieza" });
    try {
      const p = await buscar(texto, filtroMensajes, st.cursorMensajes, TAMANO_MENSAJES);
      if (seq !== secuenciaMensajes.current) return;
      despachar({ tipo: "mensajesListos", ...p, mas: true });
      if (busquedaPrevia.current) busquedaPrevia.current.mostrados += p.filas.length;
    } catch (fallo) {
      if (seq === secuenciaMensajes.current) despachar({ tipo: "mensajesFallo", error: textoDe(fallo), mas: true });
    }
  }, [puerto, texto, filtroMensajes]);

  // One reconciling read of the rows that new messages touched.
  const unaReconciliacion = useCallback(async (): Promise<void> => {
    const st = actual.current;
    const ids = st.tocadas;
    const q = consulta.current;
    if (!puerto || ids.length === 0) return;
    const tocadas = ids.flatMap((id) => filasTocadas.current.get(id) ?? []);
    const atendidas = () => {
      for (const id of ids) {
        filasTocadas.current.delete(id);
        cubiertas.current.delete(id);
      }
      despachar({ tipo: "tocadasAtendidas", ids });
    };
    if (!st.primeraCargada || !q) {
      atendidas();
      refrescar();
      return;
    }
    const gen = generacion.current;
    const lectura = ++lecturas.current;
    let p: PaginaFilas;
    try {
      p = await puerto.leer(q, { cursor: null, limite: TAMANO_PAGINA });
    } catch {
      atendidas();
      refrescar();
      return;
    }
    // A full reload that started meanwhile covers the touched rows.
    if (gen !== generacion.current) return atendidas();
    if (lectura !== lecturas.current) {
      turno.current = { corriendo: true, otraVez: true };
      return;
    }
    const r = reconciliar(actual.current, p, tocadas);
    if (r.tipo === "refrescar") {
      atendidas();
      refrescar();
    } else {
      for (const id of ids) {
        filasTocadas.current.delete(id);
        cubiertas.current.delete(id);
      }
      const { filas, contadores, hayMas, cursor } = r;
      despachar({ tipo: "reconciliada", filas, contadores, hayMas, cursor, tocadas: ids });
    }
  }, [puerto, refrescar]);

  const reconciliarTocadas = useCallback(async () => {
    const pedido = pedirTurno(turno.current);
    turno.current = pedido.turno;
    if (!pedido.empezar) return;
    for (;;) {
      await unaReconciliacion();
      const fin = terminarTurno(turno.current);
      turno.current = fin.turno;
      if (!fin.repetir) return;
    }
  }, [unaReconciliacion]);

  useEffect(() => {
    const nuevas = s.tocadas.filter((id) => !cubiertas.current.has(id));
    if (nuevas.length === 0) return;
    for (const id of nuevas) cubiertas.current.add(id);
    void reconciliarTocadas();
  }, [s.tocadas, reconciliarTocadas]);

  const aplicarNovedad = useCallback((fila: FilaConversacion) => {
    filasTocadas.current.set(fila.id, fila);
    despachar({ tipo: "novedad", fila });
  }, []);

  const despuesDe = useCallback(
    async <T>(op: () => Promise<T>): Promise<T> => {
      const r = await op();
      refrescar();
      return r;
    },
    [refrescar],
  );

  const alFallarRefrescar = useCallback(
    async (op: (() => Promise<unknown>) | undefined) => {
      try {
        await exigir(op)();
      } catch (fallo) {
        despachar({ tipo: "error", error: textoDe(fallo) });
      }
      refrescar();
    },
    [refrescar],
  );

  const filtrarPorTag = useCallback((tagIds: readonly string[] | null) => despachar({ tipo: "filtros", tagIds }), []);

  const p = puerto;
  return {
    conversations: s.filas,
    loadingConversations: s.cargando,
    error: s.error,
    inboxCounters: s.contadores,
    totalConversations: s.contadores ? contadorDePestana(s.contadores, s.pestana) : 0,
    hasMoreConversations: s.hayMas,
    loadingMoreConversations: s.cargandoMas,
    loadMoreConversations,
    conversationCursor: s.cursor,
    agents: s.agentes,
    tags: s.etiquetas,
    messageResults: s.mensajes,
    buscandoMensajes: s.buscandoMensajes,
    errorMensajes: s.errorMensajes,
    hasMoreMensajes: s.hayMasMensajes,
    loadingMoreMensajes: s.cargandoMasMensajes,
    loadMoreMensajes,
    otherMatches: s.otras?.clave === claveOtras && filtro.pestana !== "todas" && buscando(s) ? s.otras.filas : [],
    activeTab: s.pestana,
    setActiveTab: useCallback((pestana: Pestana) => despachar({ tipo: "pestana", pestana }), []),
    vista: s.vista,
    cambiarVista: useCallback((vista: Vista) => despachar({ tipo: "vista", vista }), []),
    corteVista: corte,
    searchTerm: s.textoEscrito,
    setSearchTerm: useCallback((t: string) => despachar({ tipo: "escribir", texto: t }), []),
    terminoBuscado: texto,
    selectedChannelIds: s.canalIds,
    selectedAgentIds: s.agenteIds,
    selectedTagIds: s.tagIds,
    soloSinRespuesta: s.soloSinRespuesta,
    applyFilters: useCallback((agenteIds: readonly string[] | null) => despachar({ tipo: "filtros", agenteIds }), []),
    aplicarFiltrosDesk: useCallback(
      (canalIds: readonly string[] | null, agenteIds: readonly string[] | null, soloSinRespuesta: boolean) =>
        despachar({ tipo: "filtros", canalIds, agenteIds, soloSinRespuesta }),
      [],
    ),
    filtrarPorTag,
    aplicarTagsDesk: filtrarPorTag,
    markAsUnread: (id: string) => alFallarRefrescar(p?.marcarNoLeida && (() => p.marcarNoLeida!(id))),
    toggleStar: (id: string) => alFallarRefrescar(p?.alternarEstrella && (() => p.alternarEstrella!(id))),
    archivar: async (id: string) => {
      const hecho = await exigir(p?.archivar)(id);
      if (hecho) refrescar();
      return hecho;
    },
    desarchivar: async (id: string) => {
      const hecho = await exigir(p?.desarchivar)(id);
      if (hecho) refrescar();
      return hecho;
    },
    estaArchivada: p?.estaArchivada ? (id: string) => p.estaArchivada!(id) : undefined,
    fotoPerfil: useCallback(async (jid: string) => (p?.fotoPerfil ? p.fotoPerfil(jid) : null), [p]),
    olvidarFoto: useCallback((jid: string) => p?.olvidarFoto?.(jid), [p]),
    parchearFilas: useCallback(
      (ids: readonly string[], campos: Partial<FilaConversacion>) => despachar({ tipo: "parchear", ids, campos }),
      [],
    ),
    refreshConversations: refrescar,
    refreshInboxCounters: refrescar,
    marcarLecturaLote: (ids: readonly string[], leida: boolean) =>
      despuesDe(() => exigir(p?.marcarLecturaLote)(ids, leida)),
    cambiarAutomaticoLote: (ids: readonly string[] | null, automatic: boolean, antesDe: string | null = null) =>
      despuesDe(() => exigir(p?.cambiarAutomaticoLote)(ids, automatic, antesDe)),
    buscarNumero: (agenteId: string, numero: string) => exigir(p?.buscarNumero)(agenteId, numero),
    crearConversacion: (datos: DatosConversacionNueva) => despuesDe(() => exigir(p?.crearConversacion)(datos)),
    enviarEnConversacionExistente: (conversacionId: string, agenteId: string, t: string) =>
      despuesDe(() => exigir(p?.enviarEnConversacionExistente)(conversacionId, agenteId, t)),
    aplicarNovedad,
    selectNewConversation: aplicarNovedad,
  };
}

export type EstadoListaPanel = ReturnType<typeof useListaConversaciones>;
