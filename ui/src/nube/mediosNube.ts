// The media of a cloud message: which address to show, what kind of media it is and under which name. Images and
// stickers are shown from their address; other media are fetched and handed to the inbox's media components in the
// shape a sealed attachment has, so that both show the same states.

import type { LecturaAdjunto } from "../datos/adjuntos";
import { textoDeFallo } from "../datos/nucleo";
import type { MensajeNube } from "./clienteBandeja";

export type TipoMedioNube = "imagen" | "sticker" | "video" | "gif" | "audio" | "documento";

export interface MedioNube {
  readonly url: string;
  readonly tipo: TipoMedioNube;
  readonly nombre: string;
  readonly mime: string | null;
}

const texto = (v: unknown) => (typeof v === "string" ? v : "");

function direccionHttps(v: unknown): URL | null {
  if (typeof v !== "string" || v === "") return null;
  try {
    const u = new URL(v);
    return u.protocol === "https:" ? u : null;
  } catch {
    return null;
  }
}

function ultimoTramo(u: URL): string {
  const tramo = u.pathname.split("/").pop() ?? "";
  try {
    return decodeURIComponent(tramo);
  } catch {
    return tramo;
  }
}

const VIDEO = new Set(["mp4", "mov", "m4v", "3gp"]);
const IMAGEN = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"]);
const AUDIO = new Set(["ogg", "mp3", "wav", "aac", "m4a", "webm"]);

/** The message's media, or null: log and template messages have none, nor has a message without an https address. */
export function medioDeMensaje(m: MensajeNube): MedioNube | null {
  if (m.type === "log" || m.type === "template") return null;
  const u = direccionHttps(m.url) ?? direccionHttps(m.media_url);
  if (u === null) return null;
  const mime = texto(m.media_mime_type).toLowerCase();
  const nombre = texto(m.file_name) || ultimoTramo(u);
  const videoOGif = (): TipoMedioNube => (nombre.toLowerCase() === "gif.mp4" ? "gif" : "video");
  const extension = (ultimoTramo(u).split(".").pop() ?? "").toLowerCase();
  let tipo: TipoMedioNube;
  if (mime.startsWith("video/")) tipo = videoOGif();
  else if (mime.startsWith("audio/")) tipo = "audio";
  else if (m.type === "sticker") tipo = "sticker";
  else if (mime.startsWith("image/") || m.type === "image") tipo = "imagen";
  else if (m.type === "voice" || m.type === "audio") tipo = "audio";
  else if (m.type === "video") tipo = videoOGif();
  else if (VIDEO.has(extension)) tipo = videoOGif();
  else if (IMAGEN.has(extension)) tipo = "imagen";
  else if (AUDIO.has(extension)) tipo = "audio";
  else tipo = "documento";
  return { url: u.href, tipo, nombre, mime: mime === "" ? null : mime };
}

export const seMuestraDesdeLaDireccion = (m: MedioNube) => m.tipo === "imagen" || m.tipo === "sticker";

/** Fetches a medium that is not shown from its address; only its address and the message's type are needed. */
export async function traerMedioNube(m: Pick<MedioNube, "url" | "mime">, senal?: AbortSignal): Promise<LecturaAdjunto> {
  let r: Response;
  let bytes: Uint8Array;
  try {
    r = await fetch(m.url, senal ? { signal: senal } : {});
    if (r.status < 200 || r.status > 299) return { ok: false, fallo: "ausente", detalle: `HTTP ${r.status}` };
    bytes = new Uint8Array(await r.arrayBuffer());
  } catch (fallo) {
    return { ok: false, fallo: "ilegible", detalle: textoDeFallo(fallo) };
  }
  const delServidor = (r.headers.get("content-type") ?? "").split(";")[0]!.trim();
  return { ok: true, bytes, mime: m.mime ?? (delServidor || "application/octet-stream") };
}
