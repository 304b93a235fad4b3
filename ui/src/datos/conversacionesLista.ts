// The read side of the inbox's conversation list: keyset pages with their tab counters, the message search and the
// one-row read that the live updates use. Conversations of deleted agents are invisible everywhere.

import { leerJuntas, type BaseDatos, type Fila, type Transaccion, type ValorSql } from "./base";
import { isoDe } from "./bandejaTiempo";
import type { Invocar } from "./nucleo";
import { esVerdad, marcadores, normalizar, numeroONulo, patronContiene, textoONulo } from "./sql";

export type Pestana = "todas" | "asignadas" | "en_espera" | "archivadas";

export interface FiltroLista {
  readonly texto: string;
  readonly agenteIds: readonly string[] | null;
  readonly canalIds: readonly string[] | null;
  readonly tagIds: readonly string[] | null;
  readonly desde: string | null;
  readonly soloSinRespuesta: boolean;
  readonly pestana: Pestana;
  readonly orden?: "desc" | "asc";
}

/** The list with no filter: every tab's conversations, newest first. */
export const FILTRO_VACIO: FiltroLista = {
  texto: "",
  agenteIds: null,
  canalIds: null,
  tagIds: null,
  desde: null,
  soloSinRespuesta: false,
  pestana: "todas",
};

export interface CursorLista {
  readonly actividad: string;
  readonly id: string;
}

export interface PeticionPagina {
  readonly limite: number;
  readonly cursor: CursorLista | null;
  readonly sinContadores?: boolean;
}

export interface Contadores {
  readonly todas: number;
  readonly asignadas: number;
  readonly enEspera: number;
  readonly archivadas: number;
}

export interface FilaLista {
  readonly id: string;
  readonly archivedAt: string | null;
  readonly nombre: string | null;
  readonly jid: string;
  readonly telefono: string | null;
  readonly agenteId: string;
  readonly automatic: boolean;
  readonly seen: boolean;
  readonly ultimaInteraccion: string | null;
  readonly horaUltimoMensaje: string | null;
  readonly enEspera: boolean;
  readonly canal: string;
  readonly ultimoMensaje: string | null;
  readonly ultimoTipo: string | null;
  readonly ultimoSegundos: number | null;
  readonly ultimoArchivo: string | null;
  readonly ultimoLugar: string | null;
  readonly manualNoLeida: boolean;
  readonly ultimoConError: boolean;
  readonly tagIds: string[];
  readonly destacada: boolean;
  readonly noLeidos: number;
}

export interface PaginaLista {
  readonly filas: FilaLista[];
  readonly contadores: Contadores;
  readonly hayMas: boolean;
  readonly cursor: CursorLista | null;
}

export interface FilaConTransicion extends FilaLista {
  readonly transicion: number;
}

export interface ResultadoBusqueda {
  readonly conversacionId: string;
  readonly archivedAt: string | null;
  readonly mensajeId: string;
  readonly mensaje: string;
  readonly nombre: string | null;
  readonly jid: string;
  readonly agenteId: string;
  readonly automatic: boolean;
  readonly seen: boolean;
  readonly canal: string;
  readonly creadoEl: string;
  readonly horaVisible: string;
}

export interface CursorBusqueda {
  readonly creadoEl: string;
  readonly orden: number;
  readonly mensajeId: string;
}

export interface PaginaBusqueda {
  readonly filas: ResultadoBusqueda[];
  readonly hayMas: boolean;
  readonly cursor: CursorBusqueda | null;
}

export type FiltroBusqueda = Pick<FiltroLista, "agenteIds" | "canalIds" | "tagIds" | "soloSinRespuesta">;

const ACTIVIDAD = "COALESCE(c.last_interaction_at, '')";
const NUNCA = "0 = 1";

/**
 * Waiting: the latest inbound message is later than the latest outbound one. `hasta` bounds the messages by `orden`
 * ("" for all of them), for the waiting transition of one message.
 */
function espera(hasta: "" | " AND orden <= ?" | " AND orden < ?"): string {
  return (
    "(COALESCE((SELECT MAX(created_at) FROM dulvo_mensajes WHERE conversacion_id = c.id AND direction = 'inbound'" +
    hasta +
    "), '') > COALESCE((SELECT MAX(created_at) FROM dulvo_mensajes WHERE conversacion_id = c.id AND direction = 'outbound'" +
    hasta +
    "), ''))"
  );
}
const EN_ESPERA = espera("");

/** Answered last by the business: an outbound message at or after the latest inbound one. */
const CONTESTADA =
  "(EXISTS (SELECT 1 FROM dulvo_mensajes WHERE conversacion_id = c.id AND direction = 'outbound'" +
  " AND created_at >= COALESCE((SELECT MAX(created_at) FROM dulvo_mensajes WHERE conversacion_id = c.id" +
  " AND direction = 'inbound'), '')))";

const ARCHIVADA = "ar.stable_id IS NOT NULL";
const NO_ARCHIVADA = "ar.stable_id IS NULL";

const CONTACTO = " JOIN dulvo_contactos k ON k.id = c.contacto_id";
const AGENTE_Y_ARCHIVO =
  " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
  " LEFT JOIN dulvo_conversaciones_archivadas ar ON ar.canal = c.canal AND ar.stable_id = c.id";
const BASE_FROM = " FROM dulvo_conversaciones c" + CONTACTO + AGENTE_Y_ARCHIVO;
/**
 * The counters read no contact column, and the store's foreign key gives every conversation its contact: without a
 * name search they skip the contact join, which is a third of their time on a large inbox.
 */
const CONTADORES_FROM = " FROM dulvo_conversaciones c" + AGENTE_Y_ARCHIVO;

/** The row columns and joins; `extra` adds columns after `enEspera`. */
function columnasFila(extra = ""): string {
  return (
    "SELECT c.id AS id, ar.archived_at AS archivedAt, k.name AS nombre, k.jid AS jid, k.phone AS telefono," +
    " c.agente_id AS agenteId, c.automatic AS automatic, c.seen AS seen, c.last_interaction_at AS ultimaInteraccion," +
    " um.provider_timestamp AS ultimoProveedor, um.created_at AS ultimoCreado, " +
    EN_ESPERA +
    " AS enEspera, " +
    extra +
    "COALESCE(c.canal, 'whatsapp') AS canal, um.content AS ultimoMensaje, um.message_type AS ultimoTipo," +
    " COALESCE(um.media_segundos, CASE WHEN json_valid(um.metadata) THEN json_extract(um.metadata, '$.media.seconds') END)" +
    " AS ultimoSegundos," +
    " CASE WHEN json_valid(um.metadata) THEN json_extract(um.metadata, '$.media.file_name') END AS ultimoArchivo," +
    " CASE WHEN json_valid(um.metadata) THEN COALESCE(json_extract(um.metadata, '$.media.raw.name')," +
    " json_extract(um.metadata, '$.media.raw.address')) END AS ultimoLugar," +
    " CASE WHEN c.seen = 0 AND nl.conversacion_id IS NULL THEN 1 ELSE 0 END AS manualNoLeida," +
    " CASE WHEN um.status = 'failed' THEN 1 ELSE 0 END AS ultimoConError," +
    " (SELECT group_concat(ct.tag_id, ',') FROM dulvo_conversacion_tags ct WHERE ct.conversacion_id = c.id) AS tagIds," +
    " CASE WHEN st.conversacion_id IS NULL THEN 0 ELSE 1 END AS destacada, COALESCE(nl.cantidad, 0) AS noLeidos" +
    BASE_FROM +
    " LEFT JOIN dulvo_mensajes um ON um.conversacion_id = c.id" +
    " AND um.orden = (SELECT MAX(orden) FROM dulvo_mensajes WHERE conversacion_id = c.id)" +
    " LEFT JOIN dulvo_conversacion_estrellas st ON st.conversacion_id = c.id" +
    " LEFT JOIN dulvo_conversacion_no_leidos nl ON nl.conversacion_id = c.id"
  );
}

interface Condiciones {
  readonly sql: string[];
  readonly params: ValorSql[];
}

function agregarLista(cond: Condiciones, columna: string, ids: readonly string[] | null): void {
  if (ids === null) return;
  if (ids.length === 0) {
    cond.sql.push(NUNCA);
    return;
  }
  cond.sql.push(columna + " IN (" + marcadores(ids.length) + ")");
  cond.params.push(...ids);
}

function agregarEtiquetas(cond: Condiciones, tagIds: readonly string[] | null): void {
  if (tagIds === null) return;
  if (tagIds.length === 0) {
    cond.sql.push(NUNCA);
    return;
  }
  cond.sql.push(
    "EXISTS (SELECT 1 FROM dulvo_conversacion_tags ct WHERE ct.conversacion_id = c.id AND ct.tag_id IN (" +
      marcadores(tagIds.length) +
      "))",
  );
  cond.params.push(...tagIds);
}

/** The filter's conditions that rows and counters share (no tab, no cursor). */
function condicionesComunes(filtro: FiltroBusqueda & Partial<Pick<FiltroLista, "texto" | "desde">>): Condiciones {
  const cond: Condiciones = { sql: [], params: [] };
  const texto = (filtro.texto ?? "").trim();
  if (texto !== "") {
    const patron = patronContiene(texto);
    cond.sql.push("(COALESCE(k.name, '') LIKE ? ESCAPE '\\' OR k.jid LIKE ? ESCAPE '\\')");
    cond.params.push(patron, patron);
  }
  agregarLista(cond, "c.agente_id", filtro.agenteIds);
  agregarLista(cond, "c.canal", filtro.canalIds);
  agregarEtiquetas(cond, filtro.tagIds);
  if (filtro.desde !== null && filtro.desde !== undefined) {
    cond.sql.push(ACTIVIDAD + " >= ?");
    cond.params.push(filtro.desde);
  }
  if (filtro.soloSinRespuesta) cond.sql.push(CONTESTADA);
  return cond;
}

function donde(sql: readonly string[]): string {
  return sql.length === 0 ? "" : " WHERE " + sql.join(" AND ");
}

function condicionPestana(pestana: Pestana, hayTexto: boolean): string | null {
  switch (pestana) {
    case "archivadas":
      return ARCHIVADA;
    case "asignadas":
      return NO_ARCHIVADA + " AND c.automatic = 0";
    case "en_espera":
      return NO_ARCHIVADA + " AND c.automatic = 0 AND " + EN_ESPERA;
    default:
      return hayTexto ? null : NO_ARCHIVADA;
  }
}

/** The page's two statements: rows (limite + 1) and counters. Exposed for the benchmark and the plan check. */
export function consultasPagina(
  filtro: FiltroLista,
  pagina: PeticionPagina,
): { filas: { sql: string; params: ValorSql[] }; contadores: { sql: string; params: ValorSql[] } } {
  const comunes = condicionesComunes(filtro);
  const hayTexto = filtro.texto.trim() !== "";
  const desc = filtro.orden !== "asc";
  const filas: Condiciones = { sql: [...comunes.sql], params: [...comunes.params] };
  const pestana = condicionPestana(filtro.pestana, hayTexto);
  if (pestana) filas.sql.push(pestana);
  if (pagina.cursor) {
    const op = desc ? " < " : " > ";
    filas.sql.push("(" + ACTIVIDAD + op + "? OR (" + ACTIVIDAD + " = ? AND c.id" + op + "?))");
    filas.params.push(pagina.cursor.actividad, pagina.cursor.actividad, pagina.cursor.id);
  }
  const sentido = desc ? " DESC" : " ASC";
  const sqlFilas =
    columnasFila() + donde(filas.sql) + " ORDER BY " + ACTIVIDAD + sentido + ", c.id" + sentido + " LIMIT ?";
  const sqlContadores =
    "SELECT COALESCE(SUM(CASE WHEN " +
    NO_ARCHIVADA +
    " OR ? = 1 THEN 1 ELSE 0 END), 0) AS todas," +
    " COALESCE(SUM(CASE WHEN " +
    NO_ARCHIVADA +
    " AND c.automatic = 0 THEN 1 ELSE 0 END), 0) AS asignadas," +
    " COALESCE(SUM(CASE WHEN " +
    NO_ARCHIVADA +
    " AND c.automatic = 0 AND " +
    EN_ESPERA +
    " THEN 1 ELSE 0 END), 0) AS enEspera," +
    " COALESCE(SUM(CASE WHEN " +
    ARCHIVADA +
    " THEN 1 ELSE 0 END), 0) AS archivadas" +
    (hayTexto ? BASE_FROM : CONTADORES_FROM) +
    donde(comunes.sql);
  return {
    filas: { sql: sqlFilas, params: [...filas.params, pagina.limite + 1] },
    contadores: { sql: sqlContadores, params: [hayTexto ? 1 : 0, ...comunes.params] },
  };
}

export function filaDeLista(f: Fila): FilaLista {
  const tags = textoONulo(f["tagIds"]);
  return {
    id: String(f["id"]),
    archivedAt: textoONulo(f["archivedAt"]),
    nombre: textoONulo(f["nombre"]),
    jid: String(f["jid"]),
    telefono: textoONulo(f["telefono"]),
    agenteId: String(f["agenteId"]),
    automatic: esVerdad(f["automatic"]),
    seen: esVerdad(f["seen"]),
    ultimaInteraccion: textoONulo(f["ultimaInteraccion"]),
    horaUltimoMensaje: isoDe(textoONulo(f["ultimoProveedor"])) ?? textoONulo(f["ultimoCreado"]),
    enEspera: esVerdad(f["enEspera"]),
    canal: textoONulo(f["canal"]) ?? "whatsapp",
    ultimoMensaje: textoONulo(f["ultimoMensaje"]),
    ultimoTipo: textoONulo(f["ultimoTipo"]),
    ultimoSegundos: numeroONulo(f["ultimoSegundos"]),
    ultimoArchivo: typeof f["ultimoArchivo"] === "string" ? f["ultimoArchivo"] : null,
    ultimoLugar: typeof f["ultimoLugar"] === "string" ? f["ultimoLugar"] : null,
    manualNoLeida: esVerdad(f["manualNoLeida"]),
    ultimoConError: esVerdad(f["ultimoConError"]),
    tagIds: tags ? tags.split(",").filter((t) => t !== "") : [],
    destacada: esVerdad(f["destacada"]),
    noLeidos: Math.max(0, numeroONulo(f["noLeidos"]) ?? 0),
  };
}

function esLimite(limite: number): boolean {
  return Number.isInteger(limite) && limite >= 1;
}

/** One page of the list with its counters, both from one batched read. */
export async function leerPagina(base: BaseDatos, filtro: FiltroLista, pagina: PeticionPagina): Promise<PaginaLista> {
  if (!esLimite(pagina.limite)) throw new Error("límite de página inválido: " + String(pagina.limite));
  const consultas = consultasPagina(filtro, pagina);
  const lecturas = pagina.sinContadores ? [consultas.filas] : [consultas.filas, consultas.contadores];
  const [crudas = [], cuentas = []] = await leerJuntas(base, lecturas);
  const hayMas = crudas.length > pagina.limite;
  const filas = crudas.slice(0, pagina.limite).map(filaDeLista);
  const ultima = filas[filas.length - 1];
  const c = cuentas[0];
  return {
    filas,
    contadores: {
      todas: numeroONulo(c?.["todas"]) ?? 0,
      asignadas: numeroONulo(c?.["asignadas"]) ?? 0,
      enEspera: numeroONulo(c?.["enEspera"]) ?? 0,
      archivadas: numeroONulo(c?.["archivadas"]) ?? 0,
    },
    hayMas,
    cursor: hayMas && ultima ? { actividad: ultima.ultimaInteraccion ?? "", id: ultima.id } : null,
  };
}

/** The words of a message search: split on white space, no repeats, none that normalises to nothing. */
export function palabrasDeBusqueda(texto: string): string[] {
  const vistas = new Set<string>();
  const palabras: string[] = [];
  for (const p of texto.trim().split(/\s+/u)) {
    if (p === "" || normalizar(p) === "" || vistas.has(p)) continue;
    vistas.add(p);
    palabras.push(p);
  }
  return palabras;
}

const VACIA: PaginaBusqueda = { filas: [], hayMas: false, cursor: null };

/** The message search statement, exposed for the benchmark and the plan check. */
export function consultaBusqueda(
  palabras: readonly string[],
  filtro: FiltroBusqueda,
  cursor: CursorBusqueda | null,
  limite: number,
): { sql: string; params: ValorSql[] } {
  let larga = palabras[0] ?? "";
  for (const p of palabras) if (normalizar(p).length > normalizar(larga).length) larga = p;
  const comunes = condicionesComunes(filtro);
  const cond: Condiciones = {
    sql: [
      "m.content IS NOT NULL",
      "INSTR(tl_sin_tildes(m.content), tl_sin_tildes(?)) > 0",
      "NOT EXISTS (SELECT 1 FROM json_each(?) p WHERE tl_sin_tildes(p.value) = ''" +
        " OR INSTR(tl_sin_tildes(m.content), tl_sin_tildes(p.value)) = 0)",
    ],
    params: [larga, JSON.stringify(palabras)],
  };
  cond.sql.push(...comunes.sql);
  cond.params.push(...comunes.params);
  if (cursor) {
    cond.sql.push(
      "m.created_at <= ? AND (m.created_at < ? OR (m.created_at = ? AND (m.orden < ? OR (m.orden = ? AND m.id < ?))))",
    );
    cond.params.push(cursor.creadoEl, cursor.creadoEl, cursor.creadoEl, cursor.orden, cursor.orden, cursor.mensajeId);
  }
  const sql =
    "SELECT c.id AS conversacionId, ar.archived_at AS archivedAt, m.id AS mensajeId, m.content AS mensaje," +
    " k.name AS nombre, k.jid AS jid, c.agente_id AS agenteId, c.automatic AS automatic, c.seen AS seen," +
    " COALESCE(c.canal, 'whatsapp') AS canal, m.created_at AS creadoEl, m.provider_timestamp AS proveedor," +
    " m.orden AS orden" +
    " FROM dulvo_mensajes m INDEXED BY dulvo_mensajes_recientes" +
    " JOIN dulvo_conversaciones c ON c.id = m.conversacion_id" +
    " JOIN dulvo_contactos k ON k.id = c.contacto_id" +
    " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
    " LEFT JOIN dulvo_conversaciones_archivadas ar ON ar.canal = c.canal AND ar.stable_id = c.id" +
    donde(cond.sql) +
    " ORDER BY m.created_at DESC, m.orden DESC, m.id DESC LIMIT ?";
  return { sql, params: [...cond.params, limite + 1] };
}

/** Messages holding every word of `texto`, newest first, diacritics and letter case ignored. */
export async function buscarMensajes(
  base: BaseDatos,
  texto: string,
  filtro: FiltroBusqueda,
  cursor: CursorBusqueda | null,
  limite = 50,
): Promise<PaginaBusqueda> {
  if ([...texto.trim()].length < 2) return VACIA;
  if (!esLimite(limite)) throw new Error("límite inválido: " + String(limite));
  const palabras = palabrasDeBusqueda(texto);
  if (palabras.length === 0) return VACIA;
  const consulta = consultaBusqueda(palabras, filtro, cursor, limite);
  const crudas = await base.select(consulta.sql, consulta.params);
  const hayMas = crudas.length > limite;
  const kept = crudas.slice(0, limite);
  const filas = kept.map((f): ResultadoBusqueda => ({
    conversacionId: String(f["conversacionId"]),
    archivedAt: textoONulo(f["archivedAt"]),
    mensajeId: String(f["mensajeId"]),
    mensaje: String(f["mensaje"]),
    nombre: textoONulo(f["nombre"]),
    jid: String(f["jid"]),
    agenteId: String(f["agenteId"]),
    automatic: esVerdad(f["automatic"]),
    seen: esVerdad(f["seen"]),
    canal: String(f["canal"]),
    creadoEl: String(f["creadoEl"]),
    horaVisible: isoDe(textoONulo(f["proveedor"])) ?? String(f["creadoEl"]),
  }));
  const ultima = kept[kept.length - 1];
  return {
    filas,
    hayMas,
    cursor:
      hayMas && ultima
        ? {
            creadoEl: String(ultima["creadoEl"]),
            orden: Number(ultima["orden"]),
            mensajeId: String(ultima["mensajeId"]),
          }
        : null,
  };
}

/** The live agents, oldest first. */
export async function agentesVivos(base: BaseDatos): Promise<{ id: string; name: string }[]> {
  const filas = await base.select(
    "SELECT id, name FROM dulvo_agentes WHERE deleted_at IS NULL ORDER BY created_at, id",
  );
  return filas.map((f) => ({ id: String(f["id"]), name: String(f["name"]) }));
}

const TOPE_FOTO = 2048;

/** The contact's profile picture address from the channel: an https address of at most 2,048 characters, else null. */
export async function fotoPerfil(invocar: Invocar, jid: string): Promise<string | null> {
  try {
    const r = await invocar("dulvo_canal_foto_perfil", { jid });
    if (typeof r !== "string" || r.length < 1 || r.length > TOPE_FOTO) return null;
    const url = new URL(r);
    return url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

/**
 * One conversation's list row plus the change of its waiting state caused by the message at `orden`; null when
 * the conversation is not visible.
 */
export async function filaConTransicion(
  base: BaseDatos | Transaccion,
  conversacionId: string,
  orden: number,
): Promise<FilaConTransicion | null> {
  const filas = await base.select(
    columnasFila(espera(" AND orden <= ?") + " AS esperaHasta, " + espera(" AND orden < ?") + " AS esperaAntes, ") +
      " WHERE c.id = ?",
    [orden, orden, orden, orden, conversacionId],
  );
  const f = filas[0];
  if (!f) return null;
  return { ...filaDeLista(f), transicion: (esVerdad(f["esperaHasta"]) ? 1 : 0) - (esVerdad(f["esperaAntes"]) ? 1 : 0) };
}

/** Whether a row belongs to a tab on the client; `conArchivadas` lets "todas" admit archived rows (a search). */
export function enPestana(pestana: Pestana, fila: FilaLista, conArchivadas = false): boolean {
  const archivada = fila.archivedAt !== null;
  switch (pestana) {
    case "archivadas":
      return archivada;
    case "asignadas":
      return !archivada && !fila.automatic;
    case "en_espera":
      return !archivada && !fila.automatic && fila.enEspera;
    default:
      return !archivada || conArchivadas;
  }
}

export function contadorDePestana(contadores: Contadores, pestana: string): number {
  switch (pestana) {
    case "asignadas":
      return contadores.asignadas;
    case "en_espera":
      return contadores.enEspera;
    case "archivadas":
      return contadores.archivadas;
    default:
      return contadores.todas;
  }
}
