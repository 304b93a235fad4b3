// A message of the owner written with its outbox row in one transaction: the core's outbox sends pending rows, so
// once this commits the message goes out, and until then nothing of it exists.

import { exigirUnaFila, type BaseDatos, type Transaccion } from "./base";
import { contenidoUbicacion, crudoUbicacion, puntoValido, type UbicacionEnvio } from "./ubicacion";

export interface AdjuntoEnvio {
  readonly tipo: "imagen" | "sticker" | "audio";
  readonly path: string;
  readonly mime: string;
  readonly size: number;
  readonly sha256: string;
  /** A voice note's whole seconds, 1 to 300; the store refuses it on any other kind of message. */
  readonly segundos?: number | null;
}

const TIPO_MENSAJE: Readonly<Record<AdjuntoEnvio["tipo"], string>> = {
  imagen: "image",
  sticker: "sticker",
  audio: "audio",
};

export interface PeticionEnvio {
  readonly conversacionId: string;
  readonly agenteId: string;
  readonly texto: string;
  readonly mensajeId: string;
  readonly outboxId: string;
  readonly ahora: string;
  readonly adjunto?: AdjuntoEnvio | null;
  /** The quoted message, which must belong to the same conversation. */
  readonly citaId?: string | null;
  readonly reenviadoDe?: { readonly mensajeId: string; readonly conversacionId: string } | null;
  /** A place; its text replaces `texto`, and it never goes with a file. */
  readonly ubicacion?: UbicacionEnvio | null;
}

/** Refuses a location that cannot go out as one; the pump would fail it later, after the owner saw it sent. */
export function validarUbicacion(p: { readonly ubicacion?: UbicacionEnvio | null; readonly adjunto?: unknown }): void {
  if (!p.ubicacion) return;
  if (p.adjunto) throw new Error("una ubicación no lleva archivo");
  if (!puntoValido(p.ubicacion)) throw new Error("la ubicación no es un punto válido");
}

/** The next place of a message in a conversation. */
export async function siguienteOrden(tx: Transaccion, conversacionId: string): Promise<number> {
  const [f] = await tx.select(
    "SELECT COALESCE(MAX(m.orden), 0) + 1 AS siguiente FROM dulvo_mensajes m WHERE m.conversacion_id = ?",
    [conversacionId],
  );
  const n = Number(f?.["siguiente"]);
  return Number.isInteger(n) && n >= 1 ? n : 1;
}

/** Writes the message and its outbox row inside the caller's transaction. */
export async function escribirEnvio(tx: Transaccion, p: PeticionEnvio): Promise<void> {
  validarUbicacion(p);
  const ubicacion = p.ubicacion ?? null;
  const adjunto = p.adjunto ?? null;
  const segundos = adjunto?.tipo === "audio" ? (adjunto.segundos ?? null) : null;
  if (adjunto?.tipo === "audio" && !(Number.isInteger(segundos) && segundos! >= 1 && segundos! <= 300)) {
    throw new Error("la nota de voz no tiene una duración de 1 a 300 segundos");
  }
  const ajena = () => `la conversación ${p.conversacionId} no es del agente ${p.agenteId}`;
  const [conversacion] = await tx.select(
    "SELECT c.id FROM dulvo_conversaciones c JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
      " WHERE c.id = ? AND c.agente_id = ?",
    [p.conversacionId, p.agenteId],
  );
  if (!conversacion) throw new Error(ajena());
  const citaId = p.citaId ?? null;
  if (citaId !== null) {
    const citado = await tx.select("SELECT id FROM dulvo_mensajes WHERE id = ? AND conversacion_id = ?", [
      citaId,
      p.conversacionId,
    ]);
    if (citado.length === 0) throw new Error("el mensaje citado " + citaId + " no es de esta conversación");
  }
  const orden = await siguienteOrden(tx, p.conversacionId);
  const contenido = ubicacion ? contenidoUbicacion(ubicacion) : p.texto;
  const meta: Record<string, unknown> = {};
  if (ubicacion) meta["media"] = { raw: crudoUbicacion(ubicacion) };
  if (citaId !== null) meta["quoted_message_id"] = citaId;
  if (p.reenviadoDe) {
    meta["forwarded"] = true;
    meta["forwarded_from_message_id"] = p.reenviadoDe.mensajeId;
    meta["forwarded_from_conversation_id"] = p.reenviadoDe.conversacionId;
    meta["forwarded_at"] = p.ahora;
  }
  const metadata = Object.keys(meta).length > 0 ? JSON.stringify(meta) : null;
  await tx.execute(
    "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic, message_type, content," +
      " metadata, orden, media_path, media_mime, media_size, media_sha256, media_segundos, created_at, updated_at)" +
      " VALUES (?, ?, ?, 'outbound', 'pending', 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    [
      p.mensajeId,
      p.conversacionId,
      p.agenteId,
      ubicacion ? "location" : adjunto ? TIPO_MENSAJE[adjunto.tipo] : "text",
      contenido === "" ? null : contenido,
      metadata,
      orden,
      adjunto?.path ?? null,
      adjunto?.mime ?? null,
      adjunto?.size ?? null,
      adjunto?.sha256 ?? null,
      segundos,
      p.ahora,
      p.ahora,
    ],
  );
  await tx.execute(
    "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts," +
      " created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'pending', 0, ?, ?)",
    [p.outboxId, p.conversacionId, p.agenteId, p.mensajeId, p.mensajeId, p.ahora, p.ahora],
  );
  await exigirUnaFila(
    tx,
    "UPDATE dulvo_conversaciones SET last_interaction_at = ?, updated_at = ? WHERE id = ? AND agente_id = ?" +
      " AND EXISTS (SELECT 1 FROM dulvo_agentes a WHERE a.id = agente_id AND a.deleted_at IS NULL)",
    [p.ahora, p.ahora, p.conversacionId, p.agenteId],
    "anotar el envío en " + p.conversacionId,
    ajena,
  );
}

/** Sends one message of the owner into an existing conversation. */
export function encolarEnvio(base: BaseDatos, p: PeticionEnvio): Promise<void> {
  return base.transaction((tx) => escribirEnvio(tx, p));
}
