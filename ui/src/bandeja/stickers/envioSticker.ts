// A sticker of the library sent as a message of its own, and a received sticker added to the library.

import type { BaseDatos } from "../../datos/base";
import type { ClienteContenedor } from "../../datos/contenedores";
import type { LeerAdjunto } from "../../datos/adjuntos";
import type { Mensaje } from "../../datos/mensajes";
import { MIME_STICKER, type RepositorioStickers, type Sticker } from "../../datos/stickers";
import { enviarManual } from "../compositor/envioManual";

export interface DestinoSticker {
  readonly conversacionId: string;
  readonly agenteId: string;
}

/** Sends the sticker and marks it used; a failed mark does not undo the send. */
export async function enviarSticker(
  base: BaseDatos,
  medios: ClienteContenedor,
  stickers: RepositorioStickers,
  destino: DestinoSticker,
  sticker: Sticker,
): Promise<Mensaje> {
  const bytes = await stickers.leer(sticker.archivo);
  const mensaje = await enviarManual(base, medios, {
    ...destino,
    texto: "",
    citaId: null,
    adjunto: { mime: sticker.mime, bytes, clase: "sticker" },
  });
  await stickers.marcarUsado(sticker.id).catch(() => undefined);
  return mensaje;
}

/** Keeps a received sticker in the library, named after the day it arrived. */
export async function guardarStickerRecibido(
  stickers: RepositorioStickers,
  leerAdjunto: LeerAdjunto,
  mensaje: Mensaje,
  nombre: (dia: string) => string,
  nuevoId: () => string = () => crypto.randomUUID(),
): Promise<void> {
  if (!mensaje.adjunto) throw new Error("sticker_sin_archivo");
  const lectura = await leerAdjunto(mensaje.adjunto);
  if (!lectura.ok) throw new Error("sticker_ilegible:" + lectura.fallo);
  await stickers.guardar({
    id: nuevoId(),
    nombre: nombre(mensaje.createdAt.slice(0, 10)),
    mime: lectura.mime || MIME_STICKER,
    bytes: lectura.bytes,
  });
}
