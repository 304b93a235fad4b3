// A manual send of the owner: the attachment is sealed in the "medios" container first, then the message and its
// outbox row are written in one transaction; the core's pump sends the row, with the message id as its
// idempotency key so a retried dispatch can never reach the customer twice.

import type { BaseDatos } from "../../datos/base";
import { ahoraIso } from "../../datos/bandejaTiempo";
import type { ClienteContenedor } from "../../datos/contenedores";
import { escribirEnvio, type AdjuntoEnvio } from "../../datos/envio";
import { sha256Hex } from "../../datos/huella";
import { leerMensaje, type Mensaje } from "../../datos/mensajes";
import { formatoDe } from "../hilo/BurbujaOptimista";

export const TOPE_TEXTO = 4096;
export const TOPE_IMAGEN = 5 * 1024 * 1024;

/** The image types a photo may have, with the extension it is stored under. */
export const TIPOS_IMAGEN: Readonly<Record<string, string>> = {
  "image/png": ".png",
  "image/jpeg": ".jpg",
  "image/gif": ".gif",
  "image/webp": ".webp",
};

export type MotivoAdjunto = "vacio" | "tipo" | "tamano";

export class AdjuntoRechazado extends Error {
  constructor(
    readonly motivo: MotivoAdjunto,
    readonly clase: string = "imagen",
  ) {
    super(`adjunto rechazado (${clase}): ${motivo}`);
    this.name = "AdjuntoRechazado";
  }
}

export class EnvioRechazado extends Error {
  constructor(
    readonly motivo: "vacio" | "muyLargo",
    readonly largo: number,
  ) {
    super(`mensaje rechazado: ${motivo} (${largo} de ${TOPE_TEXTO})`);
    this.name = "EnvioRechazado";
  }
}

/** Refuses an image the channel would not take; the same rule before the save and in the writer. */
export function validarImagen(a: { readonly mime: string; readonly bytes: Uint8Array }): void {
  if (a.bytes.length === 0) throw new AdjuntoRechazado("vacio");
  if (!TIPOS_IMAGEN[a.mime]) throw new AdjuntoRechazado("tipo");
  if (a.bytes.length > TOPE_IMAGEN) throw new AdjuntoRechazado("tamano");
}

export interface PedidoEnvio {
  readonly conversacionId: string;
  readonly agenteId: string;
  readonly texto: string;
  readonly citaId: string | null;
  readonly adjunto: { readonly mime: string; readonly bytes: Uint8Array } | null;
}

export interface Identidades {
  readonly mensajeId: string;
  readonly outboxId: string;
  readonly ahora: string;
}

export function nuevasIdentidades(): Identidades {
  return { mensajeId: crypto.randomUUID(), outboxId: crypto.randomUUID(), ahora: ahoraIso() };
}

/** Writes one manual send and yields it as the transcript shows it. */
export async function enviarManual(
  base: BaseDatos,
  medios: ClienteContenedor,
  p: PedidoEnvio,
  ids: Identidades = nuevasIdentidades(),
): Promise<Mensaje> {
  let sellado: AdjuntoEnvio | null = null;
  if (p.adjunto) {
    validarImagen(p.adjunto);
    const path = await medios.guardar(ids.mensajeId + TIPOS_IMAGEN[p.adjunto.mime]!, p.adjunto.bytes);
    sellado = {
      tipo: "imagen",
      path,
      mime: p.adjunto.mime,
      size: p.adjunto.bytes.length,
      sha256: await sha256Hex(p.adjunto.bytes),
    };
  }
  try {
    const texto = p.texto.trim();
    if (texto === "" && !sellado) throw new EnvioRechazado("vacio", 0);
    if (texto.length > TOPE_TEXTO) throw new EnvioRechazado("muyLargo", texto.length);
    await base.transaction((tx) =>
      escribirEnvio(tx, {
        conversacionId: p.conversacionId,
        agenteId: p.agenteId,
        texto,
        citaId: p.citaId,
        adjunto: sellado,
        mensajeId: ids.mensajeId,
        outboxId: ids.outboxId,
        ahora: ids.ahora,
      }),
    );
  } catch (fallo) {
    // Nothing refers to the sealed file once the transaction rolled back.
    if (sellado) await medios.borrar(sellado.path).catch(() => undefined);
    throw fallo;
  }
  const mensaje = await leerMensaje(base, p.conversacionId, ids.mensajeId);
  if (!mensaje) throw new Error("el mensaje " + ids.mensajeId + " no quedó en la base");
  return mensaje;
}

export interface TextoFallo {
  readonly clave: string;
  readonly valores?: Readonly<Record<string, string | number>>;
}

/** The owner's text for a failed send; `registrar` gets only what is unexpected. */
export function textoDeFalloEnvio(fallo: unknown, registrar: (detalle: unknown) => void): TextoFallo {
  if (fallo instanceof AdjuntoRechazado) {
    if (fallo.motivo === "tamano") return { clave: "inbox.composer.rechazo.foto.tamano", valores: { mb: 5 } };
    if (fallo.motivo === "tipo")
      return {
        clave: "inbox.composer.rechazo.foto.tipo",
        valores: { formatos: Object.keys(TIPOS_IMAGEN).map(formatoDe).join(", ") },
      };
    return { clave: "inbox.composer.rechazo.foto.vacio" };
  }
  if (fallo instanceof EnvioRechazado) {
    return fallo.motivo === "muyLargo"
      ? { clave: "inbox.composer.bloqueo.muyLargo", valores: { cantidad: fallo.largo, maximo: TOPE_TEXTO } }
      : { clave: "inbox.composer.bloqueo.sinContenido" };
  }
  registrar(fallo);
  return { clave: "comun.errorDetalleSeguro" };
}
