// Saving a customer's sticker among the owner's: its file read and checked like any attachment, then stored as a
// new sticker named after the day the message arrived.

import type { LeerAdjunto } from "../../datos/adjuntos";
import type { Mensaje } from "../../datos/mensajes";

export interface StickerNuevo {
  readonly id: string;
  readonly nombre: string;
  readonly mime: string;
  readonly bytes: Uint8Array;
}

/** `nombrar` gives the name from the day (the first 10 characters of the message's creation time). */
export function crearGuardarSticker(
  leer: LeerAdjunto,
  guardar: (sticker: StickerNuevo) => Promise<void>,
  nombrar: (dia: string) => string,
  nuevoId: () => string = () => globalThis.crypto.randomUUID(),
): (m: Mensaje) => Promise<void> {
  return async (m) => {
    if (!m.adjunto) throw new Error("sticker_sin_archivo");
    const r = await leer(m.adjunto);
    if (!r.ok) throw new Error("sticker_ilegible:" + r.fallo);
    await guardar({
      id: nuevoId(),
      nombre: nombrar(m.createdAt.slice(0, 10)),
      mime: m.adjunto.mediaMime.trim() || "image/webp",
      bytes: r.bytes,
    });
  };
}
