// The owner's actions on a send already saved in the outbox: retrying one that did not leave, and settling one whose
// outcome is unknown. Each acts only on a row still in the state the owner saw, and answers the row as it now is.

import type { BaseDatos, Transaccion } from "./base";
import { envioDe, type Envio } from "./mensajes";

export type DecisionAmbiguo = "reenviar" | "dar_por_no_enviado";

export const MOTIVO_NO_REENVIAR = "El operador resolvió no reenviar un envío de resultado desconocido.";

async function leerEnvio(tx: Transaccion, mensajeId: string): Promise<Envio> {
  const [f] = await tx.select(
    "SELECT id AS outboxId, estado AS outboxEstado, attempts AS outboxAttempts, last_error AS outboxError," +
      " provider_message_id AS outboxProveedor, sent_at AS outboxSentAt FROM dulvo_outbox WHERE mensaje_id = ?",
    [mensajeId],
  );
  const envio = f ? envioDe(f) : null;
  if (!envio) throw new Error(`el mensaje ${mensajeId} no tiene envío en el outbox`);
  return envio;
}

/** Puts a send that did not leave back in the queue. */
export function reintentarEnvio(base: BaseDatos, mensajeId: string, ahora: string): Promise<Envio> {
  return base.transaction(async (tx) => {
    const r = await tx.execute(
      "UPDATE dulvo_outbox SET estado = 'pending', last_error = NULL, next_attempt_at = NULL, updated_at = ?" +
        " WHERE mensaje_id = ? AND estado = 'failed'",
      [ahora, mensajeId],
    );
    if (r.rowsAffected !== 1) throw new Error(`el envío de ${mensajeId} ya no está en «no salió»: no se reintentó`);
    return leerEnvio(tx, mensajeId);
  });
}

/** Sends again, or records as not sent, a send whose outcome is unknown. */
export function resolverAmbiguo(
  base: BaseDatos,
  mensajeId: string,
  decision: DecisionAmbiguo,
  ahora: string,
): Promise<Envio> {
  return base.transaction(async (tx) => {
    const r =
      decision === "reenviar"
        ? await tx.execute(
            "UPDATE dulvo_outbox SET estado = 'pending', next_attempt_at = NULL, updated_at = ?" +
              " WHERE mensaje_id = ? AND estado = 'ambiguous'",
            [ahora, mensajeId],
          )
        : await tx.execute(
            "UPDATE dulvo_outbox SET estado = 'failed', last_error = ?, next_attempt_at = NULL, updated_at = ?" +
              " WHERE mensaje_id = ? AND estado = 'ambiguous'",
            [MOTIVO_NO_REENVIAR, ahora, mensajeId],
          );
    if (r.rowsAffected !== 1) throw new Error(`el envío de ${mensajeId} ya no está en «no se sabe»: no se resolvió`);
    return leerEnvio(tx, mensajeId);
  });
}
