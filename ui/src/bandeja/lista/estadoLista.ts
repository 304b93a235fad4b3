// The conversation list's state as pure functions: what the inbox's left column holds (tab, search, filters, view,
// rows and counters), how one answer of the store changes it, and how a new message is merged into the loaded
// rows without re-reading them. The effects that produce those answers live in useListaConversaciones.

import {
  enPestana,
  type Contadores,
  type CursorLista,
  type FilaLista,
  type Pestana,
} from "../../datos/conversacionesLista";
import type { CursorBusqueda, ResultadoBusqueda } from "../../datos/conversacionesLista";
import type { EntradaCatalogo } from "../../datos/etiquetas";

export type Origen = "local" | "nube";
export type MotivoFuera = "archivo" | "ia" | "otra_bandeja";

/** A list row as the pane draws it: the local list's row, or a cloud row of the unified inbox. */
export type FilaConversacion = FilaLista & {
  readonly origen?: Origen;
  readonly motivoFuera?: MotivoFuera;
  readonly tiktokControl?: "ia" | "humano" | null;
};

export interface Vista {
  readonly orden: "desc" | "asc";
  readonly periodo: 1 | 3 | 7 | null;
}

export interface Agente {
  readonly id: string;
  readonly name: string;
}

export const VISTA_INICIAL: Vista = { orden: "desc", periodo: null };
export const TAMANO_PAGINA = 20;
export const TAMANO_MENSAJES = 50;
export const TOPE_OTRAS = 20;
export const ESPERA_BUSQUEDA_MS = 800;
export const REINTENTOS_LISTA_MS = [400, 1_200, 3_000] as const;
export const REINTENTOS_AGENTES_MS = [500, 1_500, 4_000] as const;

export interface EstadoLista {
  readonly filas: readonly FilaConversacion[];
  readonly contadores: Contadores | null;
  readonly cargando: boolean;
  readonly pestana: Pestana;
  readonly vista: Vista;
  readonly textoEscrito: string;
  readonly textoBuscado: string;
  readonly canalIds: readonly string[] | null;
  readonly agenteIds: readonly string[] | null;
  readonly tagIds: readonly string[] | null;
  readonly soloSinRespuesta: boolean;
  readonly agentes: readonly Agente[];
  readonly etiquetas: readonly EntradaCatalogo[];
  readonly error: string | null;
  readonly cargandoMas: boolean;
  readonly hayMas: boolean;
  readonly cursor: CursorLista | null;
  readonly primeraCargada: boolean;
  /** Advances with every full load; an answer of an older generation is dropped. */
  readonly generacion: number;
  /** Bumped by a refresh; a load it causes keeps the loaded window. */
  readonly refrescos: number;
  readonly mensajes: readonly ResultadoBusqueda[];
  readonly buscandoMensajes: boolean;
  readonly errorMensajes: string | null;
  readonly hayMasMensajes: boolean;
  readonly cursorMensajes: CursorBusqueda | null;
  readonly cargandoMasMensajes: boolean;
  readonly otras: { readonly clave: string; readonly filas: readonly FilaConversacion[] } | null;
  /** Conversations announced by a new message that the loaded rows could not take; the reconciling read merges them. */
  readonly tocadas: readonly string[];
}

const SIN_MENSAJES = {
  mensajes: [],
  buscandoMensajes: false,
  errorMensajes: null,
  hayMasMensajes: false,
  cursorMensajes: null,
  cargandoMasMensajes: false,
} as const;

export const ESTADO_INICIAL: EstadoLista = {
  filas: [],
  contadores: null,
  cargando: true,
  pestana: "todas",
  vista: VISTA_INICIAL,
  textoEscrito: "",
  textoBuscado: "",
  canalIds: null,
  agenteIds: null,
  tagIds: null,
  soloSinRespuesta: false,
  agentes: [],
  etiquetas: [],
  error: null,
  cargandoMas: false,
  hayMas: false,
  cursor: null,
  primeraCargada: false,
  generacion: 0,
  refrescos: 0,
  ...SIN_MENSAJES,
  otras: null,
  tocadas: [],
};

/** The text that is searched: a trimmed text of fewer than 2 characters searches nothing. */
export function textoQueCuenta(texto: string): string {
  return texto.trim().length >= 2 ? texto : "";
}

export function buscando(s: Pick<EstadoLista, "textoBuscado">): boolean {
  return textoQueCuenta(s.textoBuscado) !== "";
}

export type Accion =
  | { readonly tipo: "escribir"; readonly texto: string }
  | { readonly tipo: "fijarBusqueda" }
  | { readonly tipo: "pestana"; readonly pestana: Pestana }
  | { readonly tipo: "vista"; readonly vista: Vista }
  | {
      readonly tipo: "filtros";
      readonly canalIds?: readonly string[] | null;
      readonly agenteIds?: readonly string[] | null;
      readonly tagIds?: readonly string[] | null;
      readonly soloSinRespuesta?: boolean;
    }
  | { readonly tipo: "refrescar" }
  | { readonly tipo: "cargaEmpieza"; readonly generacion: number }
  | {
      readonly tipo: "cargaLista";
      readonly generacion: number;
      readonly filas: readonly FilaConversacion[];
      readonly contadores: Contadores;
      readonly hayMas: boolean;
      readonly cursor: CursorLista | null;
    }
  | { readonly tipo: "cargaFallo"; readonly generacion: number; readonly error: string }
  | { readonly tipo: "masEmpieza" }
  | {
      readonly tipo: "masLista";
      readonly cursorPedido: CursorLista;
      readonly filas: readonly FilaConversacion[];
      readonly contadores: Contadores;
      readonly hayMas: boolean;
      readonly cursor: CursorLista | null;
    }
  | { readonly tipo: "masFallo"; readonly error: string }
  | { readonly tipo: "agentes"; readonly agentes: readonly Agente[] }
  | { readonly tipo: "etiquetas"; readonly etiquetas: readonly EntradaCatalogo[] }
  | { readonly tipo: "error"; readonly error: string }
  | { readonly tipo: "mensajesEmpieza" }
  | {
      readonly tipo: "mensajesListos";
      readonly filas: readonly ResultadoBusqueda[];
      readonly hayMas: boolean;
      readonly cursor: CursorBusqueda | null;
      readonly mas: boolean;
    }
  | { readonly tipo: "mensajesFallo"; readonly error: string; readonly mas: boolean }
  | { readonly tipo: "mensajesLimpiar" }
  | { readonly tipo: "masMensajesEmpieza" }
  | { readonly tipo: "otras"; readonly clave: string; readonly filas: readonly FilaConversacion[] }
  | { readonly tipo: "novedad"; readonly fila: FilaConversacion }
  | { readonly tipo: "parchear"; readonly ids: readonly string[]; readonly campos: Partial<FilaConversacion> }
  | { readonly tipo: "tocadasAtendidas"; readonly ids: readonly string[] }
  | {
      readonly tipo: "reconciliada";
      readonly filas: readonly FilaConversacion[];
      readonly contadores: Contadores;
      readonly hayMas: boolean;
      readonly cursor: CursorLista | null;
      readonly tocadas: readonly string[];
    };

function fijar(s: EstadoLista): EstadoLista {
  return s.textoBuscado === s.textoEscrito ? s : { ...s, textoBuscado: s.textoEscrito };
}

export function reducir(s: EstadoLista, a: Accion): EstadoLista {
  switch (a.tipo) {
    case "escribir":
      // Clearing the search takes effect at once; any other text waits for the pause in typing.
      return a.texto === "" ? { ...s, textoEscrito: "", textoBuscado: "" } : { ...s, textoEscrito: a.texto };
    case "fijarBusqueda":
      return fijar(s);
    case "pestana":
      return fijar({ ...s, pestana: a.pestana });
    case "vista":
      return fijar({ ...s, vista: a.vista });
    case "filtros":
      return fijar({
        ...s,
        canalIds: a.canalIds === undefined ? s.canalIds : a.canalIds,
        agenteIds: a.agenteIds === undefined ? s.agenteIds : a.agenteIds,
        tagIds: a.tagIds === undefined ? s.tagIds : a.tagIds,
        soloSinRespuesta: a.soloSinRespuesta ?? s.soloSinRespuesta,
      });
    case "refrescar":
      return { ...s, refrescos: s.refrescos + 1 };
    case "cargaEmpieza":
      return { ...s, cargando: true, generacion: a.generacion };
    case "cargaLista":
      if (a.generacion !== s.generacion) return s;
      return {
        ...s,
        cargando: false,
        filas: a.filas,
        contadores: a.contadores,
        hayMas: a.hayMas,
        cursor: a.cursor,
        error: null,
        primeraCargada: true,
      };
    case "cargaFallo":
      return a.generacion !== s.generacion ? s : { ...s, cargando: false, error: a.error };
    case "masEmpieza":
      return { ...s, cargandoMas: true };
    case "masLista": {
      if (s.cursor === null || s.cursor.id !== a.cursorPedido.id || s.cursor.actividad !== a.cursorPedido.actividad) {
        return { ...s, cargandoMas: false };
      }
      const ya = new Set(s.filas.map((f) => f.id));
      return {
        ...s,
        cargandoMas: false,
        filas: [...s.filas, ...a.filas.filter((f) => !ya.has(f.id))],
        contadores: a.contadores,
        hayMas: a.hayMas,
        cursor: a.cursor,
        error: null,
      };
    }
    case "masFallo":
      return { ...s, cargandoMas: false, error: a.error };
    case "agentes":
      return { ...s, agentes: a.agentes };
    case "etiquetas": {
      const hay = new Set(a.etiquetas.map((e) => e.id));
      const quedan = s.tagIds === null ? null : s.tagIds.filter((id) => hay.has(id));
      return { ...s, etiquetas: a.etiquetas, tagIds: quedan !== null && quedan.length === 0 ? null : quedan };
    }
    case "error":
      return { ...s, error: a.error };
    case "mensajesEmpieza":
      return { ...s, buscandoMensajes: true, errorMensajes: null };
    case "masMensajesEmpieza":
      return { ...s, cargandoMasMensajes: true };
    case "mensajesListos": {
      const ya = new Set(a.mas ? s.mensajes.map((m) => m.mensajeId) : []);
      return {
        ...s,
        buscandoMensajes: false,
        cargandoMasMensajes: false,
        errorMensajes: null,
        mensajes: a.mas ? [...s.mensajes, ...a.filas.filter((m) => !ya.has(m.mensajeId))] : a.filas,
        hayMasMensajes: a.hayMas,
        cursorMensajes: a.cursor,
      };
    }
    case "mensajesFallo":
      return {
        ...s,
        buscandoMensajes: false,
        cargandoMasMensajes: false,
        errorMensajes: a.error,
        mensajes: a.mas ? s.mensajes : [],
        hayMasMensajes: a.mas ? s.hayMasMensajes : false,
        cursorMensajes: a.mas ? s.cursorMensajes : null,
      };
    case "mensajesLimpiar":
      return { ...s, ...SIN_MENSAJES };
    case "otras":
      return { ...s, otras: { clave: a.clave, filas: a.filas } };
    case "novedad":
      return aplicarNovedad(s, a.fila);
    case "parchear": {
      const ids = new Set(a.ids);
      return { ...s, filas: s.filas.map((f) => (ids.has(f.id) ? { ...f, ...a.campos } : f)) };
    }
    case "tocadasAtendidas":
      return { ...s, tocadas: s.tocadas.filter((id) => !a.ids.includes(id)) };
    case "reconciliada":
      return {
        ...s,
        filas: a.filas,
        contadores: a.contadores,
        hayMas: a.hayMas,
        cursor: a.cursor,
        tocadas: s.tocadas.filter((id) => !a.tocadas.includes(id)),
        error: null,
      };
  }
}

function unir(a: readonly string[], b: readonly string[]): string[] {
  return [...new Set([...a, ...b])];
}

function pasaFiltros(s: EstadoLista, f: FilaConversacion): boolean {
  if (s.agenteIds !== null && !s.agenteIds.includes(f.agenteId)) return false;
  if (s.tagIds !== null && !f.tagIds.some((t) => s.tagIds!.includes(t))) return false;
  if (s.soloSinRespuesta && f.enEspera) return false;
  return true;
}

function esHumanaEnEspera(f: FilaConversacion): boolean {
  return !f.automatic && f.enEspera;
}

function acotar(n: number, todas: number): number {
  return Math.max(0, Math.min(todas, n));
}

/**
 * A new message's fresh row merged into the loaded rows. A row that the loaded rows cannot place on their own (not
 * loaded, archived or restored, now outside a filter) is queued for the reconciling read instead.
 */
export function aplicarNovedad(s: EstadoLista, fila: FilaConversacion): EstadoLista {
  const i = s.filas.findIndex((f) => f.id === fila.id);
  const previa = s.filas[i];
  if (previa === undefined || (previa.archivedAt === null) !== (fila.archivedAt === null) || !pasaFiltros(s, fila)) {
    return { ...s, tocadas: unir(s.tocadas, [fila.id]) };
  }
  const queda = enPestana(s.pestana, fila, buscando(s));
  let filas: FilaConversacion[];
  if (!queda) filas = s.filas.filter((f) => f.id !== fila.id);
  else if (s.vista.orden === "desc") filas = [fila, ...s.filas.filter((f) => f.id !== fila.id)];
  else filas = s.filas.map((f) => (f.id === fila.id ? fila : f));

  let contadores = s.contadores;
  if (contadores !== null) {
    const deltaAsignadas = previa.automatic && !fila.automatic ? 1 : !previa.automatic && fila.automatic ? -1 : 0;
    const antes = esHumanaEnEspera(previa);
    const ahora = esHumanaEnEspera(fila);
    const deltaEspera = !antes && ahora ? 1 : antes && !ahora ? -1 : 0;
    contadores = {
      ...contadores,
      asignadas: acotar(contadores.asignadas + deltaAsignadas, contadores.todas),
      enEspera: acotar(contadores.enEspera + deltaEspera, contadores.todas),
    };
  }
  return { ...s, filas, contadores };
}

/** Negative when `a` comes before `b` in the list's order. */
export function comparar(orden: Vista["orden"], a: FilaConversacion, b: FilaConversacion): number {
  const x = a.ultimaInteraccion ?? "";
  const y = b.ultimaInteraccion ?? "";
  const porClave = x === y ? (a.id === b.id ? 0 : a.id < b.id ? -1 : 1) : x < y ? -1 : 1;
  return orden === "desc" ? -porClave : porClave;
}

export type Reconciliacion =
  | { readonly tipo: "refrescar" }
  | {
      readonly tipo: "fusionar";
      readonly filas: FilaConversacion[];
      readonly contadores: Contadores;
      readonly hayMas: boolean;
      readonly cursor: CursorLista | null;
    };

/**
 * The first page of the current query merged with the rows loaded below it. `tocadas` are the rows the read was
 * made for; one that belongs to the view but lands in the gap between the page and the loaded rows cannot be placed,
 * so the list is reloaded instead.
 */
export function reconciliar(
  s: EstadoLista,
  pagina: { filas: readonly FilaConversacion[]; contadores: Contadores; hayMas: boolean; cursor: CursorLista | null },
  tocadas: readonly FilaConversacion[],
): Reconciliacion {
  const orden = s.vista.orden;
  const enPagina = new Set(pagina.filas.map((f) => f.id));
  const ultimaPagina = pagina.filas[pagina.filas.length - 1];
  const ultimaCargada = s.filas[s.filas.length - 1];
  const despues = (f: FilaConversacion, de: FilaConversacion | undefined) =>
    de !== undefined && comparar(orden, f, de) > 0;
  if (pagina.hayMas) {
    for (const t of tocadas) {
      if (enPagina.has(t.id) || !despues(t, ultimaPagina)) continue;
      if (!enPestana(s.pestana, t, buscando(s)) || !pasaFiltros(s, t)) continue;
      const llegaraPaginando = s.hayMas && despues(t, ultimaCargada);
      if (!llegaraPaginando) return { tipo: "refrescar" };
    }
  }
  const idsTocadas = new Set(tocadas.map((t) => t.id));
  const filas = pagina.hayMas
    ? [
        ...pagina.filas,
        ...s.filas.filter((f) => !enPagina.has(f.id) && !idsTocadas.has(f.id) && despues(f, ultimaPagina)),
      ]
    : [...pagina.filas];
  return {
    tipo: "fusionar",
    filas,
    contadores: pagina.contadores,
    hayMas: pagina.hayMas,
    cursor: pagina.hayMas ? (s.cursor ?? pagina.cursor) : null,
  };
}

/** Why a row matched by the search is not in the current tab. */
export function motivoFuera(f: FilaConversacion): MotivoFuera {
  if (f.archivedAt !== null) return "archivo";
  if (f.automatic) return "ia";
  return "otra_bandeja";
}

/**
 * The reconciling read runs one at a time: a request while one runs asks for exactly one more run after it.
 * `pedir` says whether to start now; `terminar` whether to run again.
 */
export interface Turno {
  readonly corriendo: boolean;
  readonly otraVez: boolean;
}
export const TURNO_LIBRE: Turno = { corriendo: false, otraVez: false };

export function pedirTurno(t: Turno): { turno: Turno; empezar: boolean } {
  return t.corriendo
    ? { turno: { corriendo: true, otraVez: true }, empezar: false }
    : { turno: { corriendo: true, otraVez: false }, empezar: true };
}

export function terminarTurno(t: Turno): { turno: Turno; repetir: boolean } {
  return t.otraVez
    ? { turno: { corriendo: true, otraVez: false }, repetir: true }
    : { turno: TURNO_LIBRE, repetir: false };
}

/** The rows of a batch action's patch, as they were, to put back when the action fails. */
export function camposPrevios(
  filas: readonly FilaConversacion[],
  ids: readonly string[],
  campos: Partial<FilaConversacion>,
): Map<string, Partial<FilaConversacion>> {
  const previos = new Map<string, Partial<FilaConversacion>>();
  const claves = Object.keys(campos) as (keyof FilaConversacion)[];
  for (const f of filas) {
    if (!ids.includes(f.id)) continue;
    previos.set(f.id, Object.fromEntries(claves.map((k) => [k, f[k]])));
  }
  return previos;
}
