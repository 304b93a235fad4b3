// A manual send of the owner: the attachment is sealed in the "medios" container first, then the message and its
// outbox row are written in one transaction; the core's pump sends the row, with the message id as its
// idempotency key so a retried dispatch can never reach the customer twice.

import type { BaseDatos } from "../../datos/base";
import { ahoraIso } from "../../datos/bandejaTiempo";
import type { ClienteContenedor } from "../../datos/contenedores";
import { escribirEnvio, validarUbicacion, type AdjuntoEnvio } from "../../datos/envio";
import { sha256Hex } from "../../datos/huella";
import { leerMensaje, type Mensaje } from "../../datos/mensajes";
import type { UbicacionEnvio } from "../../datos/ubicacion";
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

export const TOPE_VOZ = 16 * 1024 * 1024;
export const MIME_VOZ = "audio/ogg; codecs=opus";

export type ClaseAdjunto = "imagen" | "sticker" | "audio";

/** What each kind of attachment accepts: its types with their stored extension, and its largest size. */
const CLASES: Readonly<
  Record<ClaseAdjunto, { readonly tipos: Readonly<Record<string, string>>; readonly tope: number }>
> = {
  imagen: { tipos: TIPOS_IMAGEN, tope: TOPE_IMAGEN },
  sticker: { tipos: TIPOS_IMAGEN, tope: TOPE_IMAGEN },
  audio: { tipos: { [MIME_VOZ]: ".ogg" }, tope: TOPE_VOZ },
};

export type MotivoAdjunto = "vacio" | "tipo" | "tamano";

export class AdjuntoRechazado extends Error {
  constructor(
    readonly motivo: MotivoAdjunto,
    readonly clase: ClaseAdjunto = "imagen",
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

/**
 * Refuses an attachment the channel would not take, and yields the extension it is stored with; the same rule
 * before the save and in the writer.
 */
export function validarAdjunto(a: AdjuntoPedido): string {
  const clase = a.clase ?? "imagen";
  const { tipos, tope } = CLASES[clase];
  if (a.bytes.length === 0) throw new AdjuntoRechazado("vacio", clase);
  const extension = Object.hasOwn(tipos, a.mime) ? tipos[a.mime] : undefined;
  if (extension === undefined) throw new AdjuntoRechazado("tipo", clase);
  if (a.bytes.length > tope) throw new AdjuntoRechazado("tamano", clase);
  return extension;
}

export interface AdjuntoPedido {
  readonly mime: string;
  readonly bytes: Uint8Array;
  /** A missing class counts as an image. */
  readonly clase?: ClaseAdjunto;
  /** A voice note's whole seconds. */
  readonly segundos?: number;
}

export interface PedidoEnvio {
  readonly conversacionId: string;
  readonly agenteId: string;
  readonly texto: string;
  readonly citaId: string | null;
  readonly adjunto: AdjuntoPedido | null;
  readonly ubicacion?: UbicacionEnvio | null;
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
    const extension = validarAdjunto(p.adjunto);
    const sha256 = await sha256Hex(p.adjunto.bytes);
    const path = await medios.guardar(ids.mensajeId + extension, p.adjunto.bytes);
    sellado = {
      tipo: p.adjunto.clase ?? "imagen",
      path,
      mime: p.adjunto.mime,
      size: p.adjunto.bytes.length,
      sha256,
      segundos: p.adjunto.segundos ?? null,
    };
  }
  try {
    validarUbicacion(p);
    const texto = p.ubicacion ? "" : p.texto.trim();
    if (texto === "" && !sellado && !p.ubicacion) throw new EnvioRechazado("vacio", 0);
    if (texto.length > TOPE_TEXTO) throw new EnvioRechazado("muyLargo", texto.length);
    await base.transaction((tx) =>
      escribirEnvio(tx, {
        conversacionId: p.conversacionId,
        agenteId: p.agenteId,
        texto,
        citaId: p.citaId,
        adjunto: sellado,
        ubicacion: p.ubicacion ?? null,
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
    if (fallo.clase === "audio") {
      if (fallo.motivo === "tamano") return { clave: "inbox.composer.rechazo.voz.tamano", valores: { mb: 16 } };
      return {
        clave: fallo.motivo === "tipo" ? "inbox.composer.rechazo.voz.tipo" : "inbox.composer.rechazo.voz.vacio",
      };
    }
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
