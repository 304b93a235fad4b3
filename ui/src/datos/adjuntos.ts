// A message's attachment read from the sealed media container and checked against the digest its row recorded,
// with the reason when it cannot be shown: missing, unreadable, or changed since it was stored.

import { esArchivoAusente, type ClienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";
import type { Adjunto } from "./mensajes";
import { textoDeFallo } from "./nucleo";

export type LecturaAdjunto =
  | { readonly ok: true; readonly bytes: Uint8Array; readonly mime: string }
  | { readonly ok: false; readonly fallo: "ausente" | "ilegible" | "corrupto"; readonly detalle: string };

export type LeerAdjunto = (adjunto: Adjunto) => Promise<LecturaAdjunto>;

export function crearLectorAdjuntos(medios: ClienteContenedor): LeerAdjunto {
  return async (adjunto) => {
    let bytes: Uint8Array;
    try {
      bytes = await medios.leer(adjunto.mediaPath);
    } catch (fallo) {
      return { ok: false, fallo: esArchivoAusente(fallo) ? "ausente" : "ilegible", detalle: textoDeFallo(fallo) };
    }
    if ((await sha256Hex(bytes)) !== adjunto.mediaSha256.toLowerCase()) {
      return { ok: false, fallo: "corrupto", detalle: "la huella del archivo no coincide" };
    }
    return { ok: true, bytes, mime: adjunto.mediaMime };
  };
}
