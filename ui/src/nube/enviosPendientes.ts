// The open intentions of a conversation as the thread shows them: a warning under the cloud's own copy of the reply
// when the thread already holds it, else a bubble of its own after the thread. A reply that a provider confirmed
// needs no warning: its delivery mark says more than the intention does.

import type { MensajeNube } from "./clienteBandeja";
import { estadoConfirmado } from "./entregas";
import type { IntencionEnvio } from "./envios";

export interface AvisoPendiente {
  readonly llave: string;
  readonly contenido: string;
  readonly fecha: string | null;
  readonly estado: "no_enviado" | "sin_confirmar";
  readonly aviso: "inbox.nube.noEnviado" | "inbox.nube.sinConfirmar";
  readonly detalle: "inbox.nube.noEnviadoDetalle" | "inbox.nube.sinConfirmarDetalle";
  /** The thread's message that the warning goes under; null for a bubble of its own. */
  readonly mensajeId: string | null;
}

const llaveDe = (m: MensajeNube): unknown =>
  typeof m.metadata === "object" && m.metadata !== null
    ? (m.metadata as Readonly<Record<string, unknown>>).client_message_id
    : undefined;

export function avisosPendientes(
  intenciones: readonly IntencionEnvio[],
  mensajes: readonly MensajeNube[],
  canal: unknown,
): AvisoPendiente[] {
  const salida: AvisoPendiente[] = [];
  for (const i of intenciones) {
    if (i.estado === "enviado") continue;
    const copia = mensajes.find((m) => llaveDe(m) === i.llave && m.content === i.contenido);
    if (copia && estadoConfirmado(copia, canal) !== null) continue;
    const noEnviado = i.estado === "no_enviado";
    salida.push({
      llave: i.llave,
      contenido: i.contenido,
      fecha: i.fecha ?? null,
      estado: noEnviado ? "no_enviado" : "sin_confirmar",
      aviso: noEnviado ? "inbox.nube.noEnviado" : "inbox.nube.sinConfirmar",
      detalle: noEnviado ? "inbox.nube.noEnviadoDetalle" : "inbox.nube.sinConfirmarDetalle",
      mensajeId: copia ? copia._id : null,
    });
  }
  return salida;
}
