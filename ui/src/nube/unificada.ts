// The cloud side of the unified inbox as pure functions: how a cloud conversation becomes a list row, how its times
// are read, and how cloud rows are filtered, placed among the local rows, counted and told apart when one id lives
// under more than one channel. The local rows come from the local list as they are.

import { enPestana, type Contadores, type FiltroLista, type Pestana } from "../datos/conversacionesLista";
import type { FilaConversacion, MotivoFuera } from "../bandeja/lista/estadoLista";
import type { Archivada } from "../datos/archivoLocal";
import { esDeOtraEmpresa, type ConversacionNube } from "./clienteBandeja";

const PREFIJO = "nube:";

/** A list row with the microseconds of its cloud time, which break ties between equal milliseconds. */
export type FilaUnificada = FilaConversacion & { readonly microsegundos?: number };

export function claveFilaNube(canal: string, id: string): string {
  return `${PREFIJO}${encodeURIComponent(canal)}:${encodeURIComponent(id)}`;
}

export function leerClaveNube(clave: string): { readonly canal: string; readonly id: string } | null {
  if (!clave.startsWith(PREFIJO)) return null;
  const resto = clave.slice(PREFIJO.length);
  const corte = resto.indexOf(":");
  if (corte <= 0 || corte === resto.length - 1) return null;
  try {
    return { canal: decodeURIComponent(resto.slice(0, corte)), id: decodeURIComponent(resto.slice(corte + 1)) };
  } catch {
    return null;
  }
}

export const esClaveNube = (clave: string) => clave.startsWith(PREFIJO);

/** The channel's name on screen: a literal brand name, or the key of a translated one. */
export function etiquetaCanal(canal: string): { readonly texto: string } | { readonly clave: string } {
  switch (canal) {
    case "linkedin_comment":
      return { texto: "LinkedIn" };
    case "pruebas":
      return { clave: "inbox.filtros.canal.pruebas" };
    case "tiktok_comment":
      return { texto: "TikTok" };
    case "web":
      return { clave: "inbox.nube.canalWeb" };
    case "whatsapp":
      return { texto: "WhatsApp" };
    case "instagram":
    case "instagram_comment":
      return { texto: "Instagram" };
    default:
      return { texto: "Facebook" };
  }
}

export type FamiliaCanal = "whatsapp" | "instagram" | "facebook" | "linkedin" | "web" | "tiktok";

export function familiaCanal(canal: string): FamiliaCanal {
  if (canal === "whatsapp") return "whatsapp";
  if (canal.startsWith("instagram")) return "instagram";
  if (canal.startsWith("linkedin")) return "linkedin";
  if (canal === "web" || canal === "pruebas") return "web";
  if (canal.startsWith("tiktok")) return "tiktok";
  return "facebook";
}

const DOCE_HORAS = /^(\d{1,2})-(\d{1,2})-(\d{4})[ T](\d{1,2}):(\d{2}):(\d{2})\s*([ap]m)$/i;

/** A cloud time in milliseconds: the 12-hour "day-month-year h:mm:ss am" form (UTC), else any parseable date. */
export function leerHoraNube(texto: unknown): number | null {
  if (typeof texto !== "string" || texto.trim() === "") return null;
  const t = texto.trim();
  const m = DOCE_HORAS.exec(t);
  if (m) {
    const [dia, mes, anio, hora, min, seg] = m.slice(1, 7).map(Number) as [
      number,
      number,
      number,
      number,
      number,
      number,
    ];
    const pm = m[7]!.toLowerCase() === "pm";
    if (hora < 1 || hora > 12 || min > 59 || seg > 59 || mes < 1 || mes > 12 || dia < 1) return null;
    const ms = Date.UTC(anio, mes - 1, dia, (hora % 12) + (pm ? 12 : 0), min, seg);
    // Date.UTC rolls 31 February over into March: such a day is not a date.
    return new Date(ms).getUTCDate() === dia ? ms : null;
  }
  const ms = Date.parse(t);
  return Number.isNaN(ms) ? null : ms;
}

/** The fourth to sixth digits of a time's fraction of a second. */
export function microsegundosDe(texto: unknown): number {
  if (typeof texto !== "string") return 0;
  const f = /\.(\d+)/.exec(texto);
  return f ? Number((f[1]!.slice(3, 6) + "000").slice(0, 3)) : 0;
}

const isoDe = (ms: number | null) => (ms === null ? null : new Date(ms).toISOString());

function horaUltimoMensaje(c: ConversacionNube): number | null {
  const ms = leerHoraNube(c.date_time);
  if (ms !== null) return ms;
  if (typeof c.unix_epoch === "number" && Number.isFinite(c.unix_epoch)) {
    // Seconds or milliseconds: a time in seconds stays below 10^11 until the year 5138.
    return c.unix_epoch < 1e11 ? c.unix_epoch * 1_000 : c.unix_epoch;
  }
  return null;
}

export interface OpcionesFilaNube {
  /** The channel's name as the pane writes it. */
  readonly textoCanal: (canal: string) => string;
  readonly agenteLocalId: string | null;
  /** The local archive time (ms), null for a stored time that is not a number; absent when not archived. */
  readonly archivadaEn?: number | null;
}

const CONTROL_TIKTOK: Readonly<Record<string, "ia" | "humano">> = { automatic: "ia", human: "humano" };

export function filaDeNube(c: ConversacionNube, o: OpcionesFilaNube): FilaUnificada {
  const canal = c.channel ?? "web";
  const etiqueta = o.textoCanal(canal);
  const ultimo = horaUltimoMensaje(c);
  const interaccion = leerHoraNube(c.last_interaction_at) ?? ultimo;
  const nombre = typeof c.name === "string" && c.name.trim() !== "" ? c.name : etiqueta;
  const unread = typeof c.unread_count === "number" && c.unread_count > 0 ? c.unread_count : 0;
  const archivedAt =
    o.archivadaEn === undefined ? null : o.archivadaEn === null ? "fecha_no_disponible" : isoDe(o.archivadaEn);
  return {
    id: claveFilaNube(canal, c.id),
    archivedAt,
    nombre,
    jid: etiqueta,
    telefono: null,
    agenteId: o.agenteLocalId ?? (typeof c.agent_id === "string" ? c.agent_id : ""),
    automatic: c.automatic === true,
    ...(canal === "tiktok_comment" ? { tiktokControl: CONTROL_TIKTOK[String(c.tiktok_control)] ?? null } : {}),
    seen: c.seen !== false,
    ultimaInteraccion: isoDe(interaccion),
    horaUltimoMensaje: isoDe(ultimo),
    enEspera: c.awaiting_human_reply === true,
    canal,
    origen: "nube",
    ultimoMensaje: typeof c.last_message_preview === "string" ? c.last_message_preview : null,
    ultimoTipo: "text",
    ultimoSegundos: null,
    ultimoArchivo: null,
    ultimoLugar: null,
    manualNoLeida: false,
    ultimoConError: false,
    tagIds: [],
    destacada: false,
    noLeidos: Math.max(unread, c.seen === false ? 1 : 0),
    microsegundos: microsegundosDe(c.last_interaction_at),
  };
}

const idSinCanal = (f: FilaUnificada) => leerClaveNube(f.id)?.id ?? f.id;
const instante = (f: FilaUnificada) => {
  const ms = f.ultimaInteraccion === null ? Number.NaN : Date.parse(f.ultimaInteraccion);
  return Number.isNaN(ms) ? Number.NEGATIVE_INFINITY : ms;
};
const texto = (a: string, b: string) => (a === b ? 0 : a < b ? -1 : 1);

interface LlaveOrden {
  /** The ISO UTC text of both sides orders as its instant does; no time sorts as the oldest. */
  readonly hora: string;
  readonly micro: number;
  readonly corto: string;
  readonly id: string;
}

const llaveOrden = (f: FilaUnificada): LlaveOrden => ({
  hora: f.ultimaInteraccion ?? "",
  micro: f.microsegundos ?? 0,
  corto: idSinCanal(f),
  id: f.id,
});

function compararLlaves(orden: "desc" | "asc", a: LlaveOrden, b: LlaveOrden): number {
  const ascendente = texto(a.hora, b.hora) || a.micro - b.micro || texto(a.corto, b.corto) || texto(a.id, b.id);
  return orden === "desc" ? -ascendente : ascendente;
}

/** Negative when `a` comes before `b`: by last interaction, its microseconds, the bare id, then the whole key. */
export function compararUnificada(orden: "desc" | "asc", a: FilaUnificada, b: FilaUnificada): number {
  return compararLlaves(orden, llaveOrden(a), llaveOrden(b));
}

/** The rows in the list's order; each row's sort key is worked out once, not at every comparison. */
export function ordenarUnificada(orden: "desc" | "asc", filas: readonly FilaUnificada[]): FilaUnificada[] {
  return filas
    .map((f) => ({ f, k: llaveOrden(f) }))
    .sort((a, b) => compararLlaves(orden, a.k, b.k))
    .map((x) => x.f);
}

/** The search term that counts: trimmed, at least 2 characters, in lower case; "" for none. */
export function terminoBusqueda(t: string): string {
  const x = t.trim();
  return x.length >= 2 ? x.toLowerCase() : "";
}

function corteDe(filtro: FiltroLista): number | null {
  const ms = filtro.desde === null ? Number.NaN : Date.parse(filtro.desde);
  return Number.isNaN(ms) ? null : ms;
}

/** Whether a cloud row passes the local list's filters (tags, channels, agents, waiting, period and search). */
export function pasaFiltrosNube(f: FilaUnificada, filtro: FiltroLista, corte = corteDe(filtro)): boolean {
  if (filtro.tagIds !== null) return false;
  if (filtro.canalIds !== null && !filtro.canalIds.includes(f.canal)) return false;
  if (filtro.agenteIds !== null && !filtro.agenteIds.includes(f.agenteId)) return false;
  if (filtro.soloSinRespuesta && f.enEspera) return false;
  if (corte !== null && instante(f) < corte) return false;
  const termino = terminoBusqueda(filtro.texto);
  if (termino !== "") {
    const campos = [f.nombre, f.jid, f.ultimoMensaje, f.canal];
    if (!campos.some((c) => c !== null && c.toLowerCase().includes(termino))) return false;
  }
  return true;
}

export interface ListaUnificada {
  readonly filas: FilaUnificada[];
  readonly contadores: Contadores;
  /** The rows shown: the local list's total plus the cloud rows shown. */
  readonly total: number;
  /** While searching: cloud rows that match but belong to another tab. */
  readonly otras: (FilaUnificada & { readonly motivoFuera: MotivoFuera })[];
}

export interface EntradaUnificada {
  readonly locales: readonly FilaUnificada[];
  readonly contadoresLocales: Contadores;
  readonly totalLocal: number;
  readonly nube: readonly FilaUnificada[];
  readonly filtro: FiltroLista;
}

const PESTANAS: readonly [Pestana, keyof Contadores][] = [
  ["todas", "todas"],
  ["asignadas", "asignadas"],
  ["en_espera", "enEspera"],
  ["archivadas", "archivadas"],
];

function motivoFueraDe(f: FilaUnificada): MotivoFuera {
  if (f.archivedAt !== null) return "archivo";
  return f.automatic ? "ia" : "otra_bandeja";
}

/** The merged list: filtered cloud rows beside the local ones, in one order, with the counters of both. */
export function unirListas(e: EntradaUnificada): ListaUnificada {
  const buscandoAhora = terminoBusqueda(e.filtro.texto) !== "";
  const corte = corteDe(e.filtro);
  const pasan = e.nube.filter((f) => pasaFiltrosNube(f, e.filtro, corte));
  const enLaPestana = pasan.filter((f) => enPestana(e.filtro.pestana, f, buscandoAhora));
  const contadores = { ...e.contadoresLocales };
  for (const [pestana, campo] of PESTANAS) {
    contadores[campo] += pasan.filter((f) => enPestana(pestana, f, buscandoAhora)).length;
  }
  const orden = e.filtro.orden ?? "desc";
  const filas = ordenarUnificada(orden, [...e.locales, ...enLaPestana]);
  const otras = buscandoAhora
    ? pasan.filter((f) => !enLaPestana.includes(f)).map((f) => ({ ...f, motivoFuera: motivoFueraDe(f) }))
    : [];
  return { filas, contadores, total: e.totalLocal + enLaPestana.length, otras };
}

export interface MarcaCanal {
  readonly canal: string;
  readonly id: string;
}

/** The channels under which a conversation id appears among the cloud rows and the archive marks. */
function canalesDe(id: string, filas: readonly MarcaCanal[], marcas: readonly MarcaCanal[]): Set<string> {
  return new Set([...filas, ...marcas].filter((x) => x.id === id).map((x) => x.canal));
}

/** An id that cannot be tied to one channel with certainty: selecting it must select nothing. */
export function esAmbigua(
  id: string,
  canal: string | null,
  filas: readonly MarcaCanal[],
  marcas: readonly MarcaCanal[],
): boolean {
  const canales = canalesDe(id, filas, marcas);
  if (canales.size > 1) return true;
  if (canal === null) return false;
  return canales.size === 1 && !canales.has(canal);
}

/**
 * The row a request of the CRM application opens: a WhatsApp conversation by its local id; for another channel, the
 * one channel under which the id appears whose name without "_comment" is the one asked, else the channel asked.
 */
export function destinoCrm(
  canal: string,
  id: string,
  filas: readonly MarcaCanal[],
  marcas: readonly MarcaCanal[],
): { readonly local: string } | { readonly clave: string } {
  if (canal === "whatsapp") return { local: id };
  const candidatos = [...canalesDe(id, filas, marcas)].filter((c) => c.replace(/_comment$/, "") === canal);
  return { clave: claveFilaNube(candidatos.length === 1 ? candidatos[0]! : canal, id) };
}

export interface FilasNubeConArchivo {
  readonly filas: FilaUnificada[];
  /** The archive marks that hold for this institution, as channel and id. */
  readonly marcas: MarcaCanal[];
  /** A mark without its snapshot: the archive cannot show that conversation. */
  readonly sinInstantanea: boolean;
}

/**
 * The cloud rows once the local archive was read: the follower's rows with their archive time, plus the archived
 * conversations the follower does not list, shown from their snapshot. Marks of another institution are left out.
 */
export function filasNubeConArchivo(
  seguidor: readonly ConversacionNube[],
  archivadas: readonly Archivada[],
  institucion: string,
  o: Omit<OpcionesFilaNube, "archivadaEn">,
): FilasNubeConArchivo {
  const propias = archivadas.filter(
    (a) => a.conversacion === null || !esDeOtraEmpresa({ ...a.conversacion }, institucion),
  );
  const clave = (canal: string, id: string) => `${canal}\n${id}`;
  const porClave = new Map(propias.map((a) => [clave(a.canal, a.stableId), a]));
  // The store keeps seconds with a fraction.
  const en = (a: Archivada) => (a.archivedAt === null ? null : Math.round(a.archivedAt * 1_000));
  const vistas = new Set<string>();
  const filas = seguidor.map((c) => {
    const k = clave(c.channel ?? "web", c.id);
    vistas.add(k);
    const a = porClave.get(k);
    return filaDeNube(c, a ? { ...o, archivadaEn: en(a) } : o);
  });
  for (const a of propias) {
    const s = a.conversacion;
    if (s === null || vistas.has(clave(a.canal, a.stableId))) continue;
    if (s.id !== a.stableId || s.channel !== a.canal) continue;
    filas.push(filaDeNube(s as unknown as ConversacionNube, { ...o, archivadaEn: en(a) }));
  }
  return {
    filas,
    marcas: propias.map((a) => ({ canal: a.canal, id: a.stableId })),
    sinInstantanea: propias.some((a) => a.conversacion === null),
  };
}

export type IdRepartido =
  | { readonly tipo: "local"; readonly id: string }
  | { readonly tipo: "nube"; readonly canal: string; readonly id: string }
  | { readonly tipo: "ambigua"; readonly clave: string };

/** Merged row ids split into local ids and cloud conversations; a cloud key is resolved only when unambiguous. */
export function repartirIds(
  ids: readonly string[],
  filas: readonly MarcaCanal[],
  marcas: readonly MarcaCanal[],
): IdRepartido[] {
  return ids.map((clave) => {
    if (!esClaveNube(clave)) return { tipo: "local", id: clave };
    const k = leerClaveNube(clave);
    if (k === null || esAmbigua(k.id, k.canal, filas, marcas)) return { tipo: "ambigua", clave };
    return { tipo: "nube", canal: k.canal, id: k.id };
  });
}

/**
 * The cloud rows a bulk change of the automatic mode touches: those listed (or all), whose mode differs, and, with
 * a cut, whose last interaction is older than it.
 */
export function filasCambioAutomatico(
  filas: readonly FilaUnificada[],
  ids: readonly string[] | "todas",
  automatic: boolean,
  corte: string | null,
): FilaUnificada[] {
  const elegidas = ids === "todas" ? null : new Set(ids);
  const limite = corte === null ? null : Date.parse(corte);
  return filas.filter(
    (f) =>
      esClaveNube(f.id) &&
      f.automatic !== automatic &&
      (elegidas === null || elegidas.has(f.id)) &&
      (limite === null || Number.isNaN(limite) || instante(f) < limite),
  );
}
