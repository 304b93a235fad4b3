// When a conversation goes back to the AI, the customer's messages that are already answered are marked covered so
// that the reply workers do not answer them again: those a person answered, a closing courtesy ("muchas gracias
// Ana") and, unless only answered ones are wanted, messages too old to answer now.

import type { Transaccion } from "./base";
import { instanteDe } from "./bandejaTiempo";
import { objetoDe } from "./mensajesModelo";
import { normalizar } from "./sql";

const AGRADECE = new Set([
  "gracias",
  "graciass",
  "igualmente",
  "chao",
  "chau",
  "adios",
  "bendiciones",
  "saludos",
  "thanks",
  "thank",
  "thx",
  "ty",
  "bye",
  "goodbye",
  "obrigado",
  "obrigada",
  "valeu",
  "tchau",
  "agradezco",
  "agradecido",
  "agradecida",
]);

const CORTESIA = new Set([
  ...AGRADECE,
  ..."mil muchas muchisimas muchisimo mucho muy de nada e y a vos usted ustedes tambien igual para todos buen buena buenas buenos dia dias tarde tardes noche noches semana finde fin feliz linda lindo lindas bonita bonito que tenga tengas tengan pase pases pasen excelente hermosa hermoso descanse descansen abrazo abrazos besos beso hasta luego pronto manana pura vida amable amables bendicion dios les te lo le se you so much lot too have nice great good day night week see later muito obrigadao voce tambem boa bom noite".split(
    " ",
  ),
]);

const SI_O_NO = new Set(
  "si no ok okey oka dale listo claro bueno vale perfecto correcto exacto yes yep nope sim nao".split(" "),
);

function palabrasNormalizadas(texto: string): string[] {
  return normalizar(texto)
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .split(" ")
    .filter((p) => p !== "");
}

/** Whether a customer's text only thanks or says goodbye, so that it needs no answer. */
export function esCierreCortes(texto: string, tipo: string): boolean {
  if (tipo !== "text" || texto === "" || /[?¿]/.test(texto)) return false;
  const palabras = palabrasNormalizadas(texto);
  const agradece = palabras.some(
    (p, i) =>
      AGRADECE.has(p) ||
      ((p === "muy" || p === "que") && (palabras[i + 1] === "amable" || palabras[i + 1] === "amables")),
  );
  if (!agradece) return false;
  const resto = palabras.filter((p) => !CORTESIA.has(p));
  if (resto.length === 0) return true;
  if (resto.length !== 1) return false;
  const sobra = resto[0] ?? "";
  if (SI_O_NO.has(sobra) || sobra.length > 12 || !/^\p{L}+$/u.test(sobra)) return false;
  // A name as written: a word of the text that normalises to the leftover and begins with a capital letter.
  return texto.split(/[^\p{L}\p{M}\p{N}]+/u).some((w) => w !== "" && normalizar(w) === sobra && /^\p{Lu}/u.test(w));
}

const CON_ARCHIVO = [
  "imageMessage",
  "audioMessage",
  "videoMessage",
  "documentMessage",
  "stickerMessage",
  "locationMessage",
];
const ENVOLTORIOS = ["ephemeralMessage", "viewOnceMessage", "viewOnceMessageV2", "documentWithCaptionMessage"];

/** The text of a raw WhatsApp payload as the channel hands it over, or null when it has none. */
export function textoDePayload(payload: string): string | null {
  let mensaje: Record<string, unknown> | null;
  try {
    mensaje = objetoDe(objetoDe(JSON.parse(payload))?.["message"]);
  } catch {
    return null;
  }
  for (let nivel = 0; nivel < 5 && mensaje; nivel++) {
    if (CON_ARCHIVO.some((k) => k in mensaje!)) return null;
    const conversacion = mensaje["conversation"];
    if (typeof conversacion === "string") return conversacion;
    const extendido = objetoDe(mensaje["extendedTextMessage"])?.["text"];
    if (typeof extendido === "string") return extendido;
    const envoltorio = ENVOLTORIOS.find((k) => objetoDe(mensaje![k]));
    mensaje = envoltorio ? objetoDe(objetoDe(mensaje[envoltorio])?.["message"]) : null;
  }
  return null;
}

const UNA_HORA_MS = 60 * 60 * 1000;
const LIMITE_SEGUNDOS = 100_000_000_000;

export interface OpcionesCobertura {
  readonly conversacionId: string;
  readonly agenteId: string;
  readonly ahora: string;
  readonly soloLoContestado: boolean;
}

interface FilaAbierta {
  readonly id: string;
  readonly payload: string;
  readonly received_at: string;
  readonly provider_timestamp: string | null;
  readonly orden: number | null;
  readonly message_type: string | null;
  readonly content: string | null;
}

function milisegundosDeProveedor(valor: string | null): number | null {
  if (valor === null) return null;
  const n = Number(valor.trim());
  if (valor.trim() === "" || !Number.isFinite(n) || n <= 0) return null;
  return n > LIMITE_SEGUNDOS ? n : n * 1000;
}

/**
 * Marks the conversation's open customer rows that need no answer, inside the caller's transaction. Yields how
 * many rows it marked.
 */
export async function cubrirContestados(tx: Transaccion, op: OpcionesCobertura): Promise<number> {
  const [respuesta] = await tx.select(
    "SELECT m.id AS id, m.orden AS orden, m.created_at AS creado FROM dulvo_mensajes m" +
      " LEFT JOIN dulvo_outbox o ON o.mensaje_id = m.id" +
      " WHERE m.conversacion_id = ? AND m.direction = 'outbound' AND m.automatic = 0" +
      " AND (o.estado = 'sent' OR (o.id IS NULL AND m.status = 'sent'))" +
      " ORDER BY m.orden DESC LIMIT 1",
    [op.conversacionId],
  );
  const abiertas = (await tx.select(
    "SELECT i.id AS id, i.payload AS payload, i.received_at AS received_at," +
      " i.provider_timestamp AS provider_timestamp, m.orden AS orden, m.message_type AS message_type," +
      " m.content AS content" +
      " FROM dulvo_inbox i" +
      " JOIN dulvo_conversaciones c ON c.id = ? AND c.agente_id = i.agente_id" +
      " JOIN dulvo_contactos k ON k.id = c.contacto_id AND k.jid = i.remote_jid" +
      " LEFT JOIN dulvo_mensajes m ON m.id = i.mensaje_id" +
      " WHERE i.agente_id = ? AND i.from_me = 0 AND i.covered_by IS NULL" +
      " AND i.estado NOT IN ('discarded', 'failed')" +
      " ORDER BY i.rowid",
    [op.conversacionId, op.agenteId],
  )) as unknown as FilaAbierta[];
  const ahoraMs = Date.parse(op.ahora);
  const respuestaCreada = respuesta ? instanteDe(String(respuesta["creado"])) : null;
  let marcadas = 0;
  for (const fila of abiertas) {
    let antes = false;
    if (respuesta) {
      if (fila.orden !== null) {
        antes = fila.orden < Number(respuesta["orden"]);
      } else {
        const recibida = instanteDe(fila.received_at);
        antes = recibida !== null && respuestaCreada !== null && recibida < respuestaCreada;
      }
    }
    let marca: string | null = null;
    if (antes) {
      marca = String(respuesta!["id"]);
    } else if (!op.soloLoContestado) {
      const texto = fila.orden !== null ? (fila.content ?? "") : (textoDePayload(fila.payload) ?? "");
      const tipo = fila.orden !== null ? (fila.message_type ?? "") : "text";
      if (esCierreCortes(texto, tipo)) {
        marca = "devolucion:cierre:" + fila.id;
      } else {
        const ms = milisegundosDeProveedor(fila.provider_timestamp);
        if (ms !== null && ms <= ahoraMs && ahoraMs - ms > UNA_HORA_MS) marca = "devolucion:antiguo:" + fila.id;
      }
    }
    if (marca === null) continue;
    const hecho = await tx.execute(
      "UPDATE dulvo_inbox SET covered_by = ?, updated_at = ? WHERE id = ? AND agente_id = ? AND covered_by IS NULL",
      [marca, op.ahora, fila.id, op.agenteId],
    );
    marcadas += hecho.rowsAffected;
  }
  return marcadas;
}
