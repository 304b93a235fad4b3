// What the desktop notices need from the store: the newest row numbers, the unread total and, since the last call,
// the customers' new messages and the new hand-overs, at most 50 of each per call.

import { leerJuntas, type BaseDatos, type Consulta } from "./base";
import { textoONulo } from "./sql";

export interface CursorAvisos {
  readonly mensaje: number;
  readonly traspaso: number;
}

export interface Novedades {
  readonly ultimoMensaje: number;
  readonly ultimoTraspaso: number;
  readonly mensajes: {
    fila: number;
    conversacionId: string;
    tipo: string;
    contenido: string | null;
    nombre: string | null;
    telefono: string | null;
  }[];
  readonly traspasos: { fila: number; conversacionId: string; nombre: string | null; telefono: string | null }[];
  readonly noLeidos: number;
}

export const TOPE_NOVEDADES = 50;

/** Conversations that count: not a notice thread, of a live agent. */
const CONTADAS =
  " JOIN dulvo_conversaciones c ON c.id = x.conversacion_id AND c.status <> 'aviso'" +
  " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
  " JOIN dulvo_contactos k ON k.id = c.contacto_id";

export async function novedadesParaAvisos(base: BaseDatos, cursor: CursorAvisos | null): Promise<Novedades> {
  const [t] = await base.select(
    "SELECT COALESCE((SELECT MAX(rowid) FROM dulvo_mensajes), 0) AS mensaje," +
      " COALESCE((SELECT MAX(rowid) FROM dulvo_handoff), 0) AS traspaso," +
      " COALESCE((SELECT SUM(x.cantidad) FROM dulvo_conversacion_no_leidos x" +
      " JOIN dulvo_conversaciones c ON c.id = x.conversacion_id AND c.status <> 'aviso'" +
      " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
      " WHERE NOT EXISTS (SELECT 1 FROM dulvo_conversaciones_archivadas ar" +
      " WHERE ar.canal = c.canal AND ar.stable_id = c.id)), 0) AS noLeidos",
  );
  const ultimoMensaje = Number(t?.["mensaje"] ?? 0);
  const ultimoTraspaso = Number(t?.["traspaso"] ?? 0);
  const noLeidos = Number(t?.["noLeidos"] ?? 0);
  if (!cursor) return { ultimoMensaje, ultimoTraspaso, mensajes: [], traspasos: [], noLeidos };

  const consultas: Consulta[] = [];
  const leerMensajes = ultimoMensaje > cursor.mensaje;
  const leerTraspasos = ultimoTraspaso > cursor.traspaso;
  if (leerMensajes) {
    consultas.push({
      sql:
        "SELECT x.rowid AS fila, x.conversacion_id AS conversacionId, x.message_type AS tipo, x.content AS contenido," +
        " k.name AS nombre, k.phone AS telefono FROM dulvo_mensajes x" +
        CONTADAS +
        " WHERE x.rowid > ? AND x.rowid <= ? AND x.direction = 'inbound' ORDER BY x.rowid LIMIT ?",
      params: [cursor.mensaje, ultimoMensaje, TOPE_NOVEDADES],
    });
  }
  if (leerTraspasos) {
    consultas.push({
      sql:
        "SELECT x.rowid AS fila, x.conversacion_id AS conversacionId, k.name AS nombre, k.phone AS telefono" +
        " FROM dulvo_handoff x" +
        CONTADAS +
        " WHERE x.rowid > ? AND x.rowid <= ? ORDER BY x.rowid LIMIT ?",
      params: [cursor.traspaso, ultimoTraspaso, TOPE_NOVEDADES],
    });
  }
  const leidas = consultas.length > 0 ? await leerJuntas(base, consultas) : [];
  const filasMensajes = leerMensajes ? (leidas[0] ?? []) : [];
  const filasTraspasos = leerTraspasos ? (leidas[leerMensajes ? 1 : 0] ?? []) : [];
  return {
    ultimoMensaje,
    ultimoTraspaso,
    noLeidos,
    mensajes: filasMensajes.map((f) => ({
      fila: Number(f["fila"]),
      conversacionId: String(f["conversacionId"]),
      tipo: String(f["tipo"]),
      contenido: textoONulo(f["contenido"]),
      nombre: textoONulo(f["nombre"]),
      telefono: textoONulo(f["telefono"]),
    })),
    traspasos: filasTraspasos.map((f) => ({
      fila: Number(f["fila"]),
      conversacionId: String(f["conversacionId"]),
      nombre: textoONulo(f["nombre"]),
      telefono: textoONulo(f["telefono"]),
    })),
  };
}
