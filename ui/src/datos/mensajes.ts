// The conversation view's messages: pages read newest first and shown oldest first, one message for the live
// updates, the owner's reactions and the hand-overs beside the transcript.

import type { BaseDatos, Fila, Transaccion } from "./base";
import { ahoraIso } from "./bandejaTiempo";
import {
  cerebroDe,
  documentoDe,
  metadataDe,
  objetoDe,
  reaccionesDe,
  ubicacionDe,
  vistaPreviaDe,
  type Cerebro,
  type Documento,
  type Reaccion,
  type Ubicacion,
  type VistaPrevia,
} from "./mensajesModelo";
import { esVerdad, numeroONulo, textoONulo } from "./sql";

export interface Envio {
  readonly outboxId: string;
  readonly estado: "pending" | "sending" | "sent" | "ambiguous" | "failed";
  readonly attempts: number;
  readonly lastError: string | null;
  readonly providerMessageId: string | null;
  readonly sentAt: string | null;
}

export interface Adjunto {
  readonly mediaPath: string;
  readonly mediaMime: string;
  readonly mediaSize: number;
  readonly mediaSha256: string;
  readonly esGif: boolean;
}

export interface Mensaje {
  readonly id: string;
  readonly orden: number;
  readonly direction: "inbound" | "outbound";
  readonly status: string;
  readonly automatic: boolean;
  readonly senderName: string | null;
  readonly messageType: string;
  readonly content: string | null;
  readonly createdAt: string;
  readonly providerTimestamp: string | null;
  readonly editedAt: string | null;
  readonly citaId: string | null;
  readonly reenviado: boolean;
  readonly deliveryStatus: "pending" | "sent" | "delivered" | "read" | "failed" | null;
  readonly envio: Envio | null;
  readonly adjunto: Adjunto | null;
  readonly reacciones: Reaccion[];
  readonly reaccionable: boolean;
  readonly medios: {
    readonly escuchado: boolean;
    readonly documento: Documento | null;
    readonly ubicacion: Ubicacion | null;
    readonly vistaPrevia: VistaPrevia | null;
  };
  readonly cerebro?: Cerebro;
}

export interface PaginaTranscripto {
  readonly mensajes: Mensaje[];
  readonly hayMasAntes: boolean;
  readonly ancla: number | null;
}

const ESTADOS_ENVIO = new Set(["pending", "sending", "sent", "ambiguous", "failed"]);
const ENTREGAS = new Set(["pending", "sent", "delivered", "read", "failed"]);

const SQL_MENSAJE =
  "SELECT m.id AS id, m.orden AS orden, m.direction AS direction, m.status AS status, m.automatic AS automatic," +
  " m.sender_name AS senderName, m.message_type AS messageType, m.content AS content, m.created_at AS createdAt," +
  " m.provider_timestamp AS providerTimestamp, m.edited_at AS editedAt, m.metadata AS metadata," +
  " m.media_path AS mediaPath, m.media_mime AS mediaMime, m.media_size AS mediaSize, m.media_sha256 AS mediaSha256," +
  " o.id AS outboxId, o.estado AS outboxEstado, o.attempts AS outboxAttempts, o.last_error AS outboxError," +
  " o.provider_message_id AS outboxProveedor, o.sent_at AS outboxSentAt," +
  " (SELECT group_concat(r.autor || char(31) || r.estado || char(31) || r.emoji || char(31) ||" +
  " replace(replace(COALESCE(r.last_error, ''), char(30), ' '), char(31), ' '), char(30))" +
  " FROM dulvo_reacciones r WHERE r.mensaje_id = m.id AND r.emoji <> '') AS reacciones," +
  " CASE WHEN m.provider_message_id IS NOT NULL AND k.jid NOT LIKE '%@g.us' THEN 1 ELSE 0 END AS reaccionable" +
  " FROM dulvo_mensajes m" +
  " JOIN dulvo_conversaciones c ON c.id = m.conversacion_id" +
  " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
  " JOIN dulvo_contactos k ON k.id = c.contacto_id" +
  " LEFT JOIN dulvo_outbox o ON o.mensaje_id = m.id" +
  " WHERE m.conversacion_id = ?";

export function envioDe(f: Fila): Envio | null {
  if (f["outboxId"] === null || f["outboxId"] === undefined) return null;
  const estado = String(f["outboxEstado"]);
  if (!ESTADOS_ENVIO.has(estado)) throw new Error("estado de envío desconocido: " + estado);
  return {
    outboxId: String(f["outboxId"]),
    estado: estado as Envio["estado"],
    attempts: Number(f["outboxAttempts"]),
    lastError: textoONulo(f["outboxError"]),
    providerMessageId: textoONulo(f["outboxProveedor"]),
    sentAt: textoONulo(f["outboxSentAt"]),
  };
}

/** One row of the message query as the transcript shows it. */
export function mensajeDe(f: Fila): Mensaje {
  const meta = metadataDe(f["metadata"]);
  const media = objetoDe(meta?.["media"]);
  const tipo = String(f["messageType"]);
  const direction = f["direction"] === "outbound" ? "outbound" : "inbound";
  const cita = meta?.["quoted_message_id"];
  const entrega = meta?.["delivery_status"];
  const ruta = textoONulo(f["mediaPath"]);
  const mime = textoONulo(f["mediaMime"]);
  const tamano = numeroONulo(f["mediaSize"]);
  const sha = textoONulo(f["mediaSha256"]);
  const cerebro = direction === "outbound" && meta ? cerebroDe(meta["cerebro"]) : null;
  const jugado = meta?.["played_at"];
  return {
    id: String(f["id"]),
    orden: Number(f["orden"]),
    direction,
    status: String(f["status"]),
    automatic: esVerdad(f["automatic"]),
    senderName: textoONulo(f["senderName"]),
    messageType: tipo,
    content: textoONulo(f["content"]),
    createdAt: String(f["createdAt"]),
    providerTimestamp: textoONulo(f["providerTimestamp"]),
    editedAt: textoONulo(f["editedAt"]),
    citaId: typeof cita === "string" && cita !== "" ? cita : null,
    reenviado: meta?.["forwarded"] === true,
    deliveryStatus:
      typeof entrega === "string" && ENTREGAS.has(entrega) ? (entrega as Mensaje["deliveryStatus"]) : null,
    envio: envioDe(f),
    adjunto:
      ruta !== null && mime !== null && tamano !== null && sha !== null
        ? {
            mediaPath: ruta,
            mediaMime: mime,
            mediaSize: tamano,
            mediaSha256: sha,
            esGif: media?.["gif_playback"] === true,
          }
        : null,
    reacciones: reaccionesDe(f["reacciones"]),
    reaccionable: esVerdad(f["reaccionable"]),
    medios: {
      escuchado: direction === "outbound" && typeof jugado === "string" && jugado.trim() !== "",
      documento: meta && tipo === "document" ? documentoDe(media) : null,
      ubicacion: meta && (tipo === "location" || tipo === "live_location") ? ubicacionDe(media, tipo) : null,
      vistaPrevia: meta && tipo === "text" ? vistaPreviaDe(media) : null,
    },
    ...(cerebro ? { cerebro } : {}),
  };
}

/** A page of messages older than `ancla` (null: the newest), oldest first. */
export async function leerTranscripto(
  base: BaseDatos,
  conversacionId: string,
  ancla: number | null,
  limite: number,
): Promise<PaginaTranscripto> {
  if (!Number.isInteger(limite) || limite < 1) throw new Error("límite de página inválido: " + String(limite));
  if (ancla !== null && !Number.isInteger(ancla)) throw new Error("ancla inválida: " + String(ancla));
  const params = ancla === null ? [conversacionId, limite + 1] : [conversacionId, ancla, limite + 1];
  const filas = await base.select(
    SQL_MENSAJE + (ancla === null ? "" : " AND m.orden < ?") + " ORDER BY m.orden DESC LIMIT ?",
    params,
  );
  const hayMasAntes = filas.length > limite;
  const mensajes = filas.slice(0, limite).map(mensajeDe).reverse();
  return { mensajes, hayMasAntes, ancla: hayMasAntes ? (mensajes[0]?.orden ?? null) : null };
}

export async function leerMensaje(
  base: BaseDatos | Transaccion,
  conversacionId: string,
  mensajeId: string,
): Promise<Mensaje | null> {
  const [f] = await base.select(SQL_MENSAJE + " AND m.id = ?", [conversacionId, mensajeId]);
  return f ? mensajeDe(f) : null;
}

export interface TraspasoHistorico {
  readonly id: string;
  readonly origen: string;
  readonly desde: string;
  readonly hasta: string | null;
}

export async function traspasos(base: BaseDatos, conversacionId: string): Promise<TraspasoHistorico[]> {
  const filas = await base.select(
    "SELECT h.id AS id, h.origen AS origen, h.created_at AS desde, h.resolved_at AS hasta FROM dulvo_handoff h" +
      " WHERE h.conversacion_id = ? ORDER BY h.created_at, h.id",
    [conversacionId],
  );
  return filas.map((f) => ({
    id: String(f["id"]),
    origen: (textoONulo(f["origen"]) ?? "").trim(),
    desde: String(f["desde"]),
    hasta: textoONulo(f["hasta"]),
  }));
}

export async function zonas(base: BaseDatos): Promise<Record<string, string>> {
  const filas = await base.select("SELECT agente_id, timezone FROM dulvo_agente_config");
  const mapa: Record<string, string> = {};
  for (const f of filas) {
    if (typeof f["timezone"] === "string") mapa[String(f["agente_id"])] = f["timezone"];
  }
  return mapa;
}

const TOPE_EMOJI = 64;

/** Puts, replaces or (with an empty emoji) removes the owner's reaction; the core's pump sends it. */
export async function reaccionar(
  base: BaseDatos,
  p: { conversacionId: string; agenteId: string; mensajeId: string; emoji: string; id?: string; ahora?: string },
): Promise<Reaccion[]> {
  if ([...p.emoji].length > TOPE_EMOJI) {
    throw new Error("la reacción supera el límite de " + String(TOPE_EMOJI) + " caracteres");
  }
  const ahora = p.ahora ?? ahoraIso();
  return base.transaction(async (tx) => {
    const [f] = await tx.select(
      "SELECT m.provider_message_id AS proveedor, k.jid AS jid FROM dulvo_mensajes m" +
        " JOIN dulvo_conversaciones c ON c.id = m.conversacion_id JOIN dulvo_contactos k ON k.id = c.contacto_id" +
        " WHERE m.id = ? AND m.conversacion_id = ? AND c.agente_id = ?",
      [p.mensajeId, p.conversacionId, p.agenteId],
    );
    if (!f) throw new Error("el mensaje " + p.mensajeId + " no es de esta conversación");
    if (f["proveedor"] === null) {
      throw new Error("el mensaje " + p.mensajeId + " todavía no salió: no se puede reaccionar");
    }
    if (String(f["jid"]).endsWith("@g.us")) throw new Error("en un grupo todavía no se puede reaccionar");
    await tx.execute(
      "INSERT INTO dulvo_reacciones (id, mensaje_id, conversacion_id, agente_id, autor, emoji, estado, attempts," +
        " last_error, provider_message_id, attempt_started_at, next_attempt_at, created_at, updated_at)" +
        " VALUES (?, ?, ?, ?, 'propio', ?, 'pendiente', 0, NULL, NULL, NULL, NULL, ?, ?)" +
        " ON CONFLICT (mensaje_id, autor) DO UPDATE SET emoji = excluded.emoji, estado = 'pendiente', attempts = 0," +
        " last_error = NULL, provider_message_id = NULL, attempt_started_at = NULL, next_attempt_at = NULL," +
        " updated_at = excluded.updated_at",
      [p.id ?? globalThis.crypto.randomUUID(), p.mensajeId, p.conversacionId, p.agenteId, p.emoji, ahora, ahora],
    );
    const filas = await tx.select(
      "SELECT autor, emoji, estado, last_error AS motivo FROM dulvo_reacciones WHERE mensaje_id = ? AND emoji <> ''" +
        " ORDER BY autor ASC, emoji ASC",
      [p.mensajeId],
    );
    return filas.map((r) => ({
      emoji: String(r["emoji"]),
      propia: r["autor"] === "propio",
      estado: String(r["estado"]) as Reaccion["estado"],
      motivo: textoONulo(r["motivo"]) || null,
    }));
  });
}
