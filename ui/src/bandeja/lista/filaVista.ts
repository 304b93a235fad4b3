// How one list row reads: its title and phone line, the kind of its preview, its relative time and its channel's
// colours. Pure, so the pane only draws.

import { instanteDe } from "../../datos/bandejaTiempo";
import type { FilaConversacion } from "./estadoLista";

export type TipoVista =
  | { readonly tipo: "vacia" }
  | { readonly tipo: "texto"; readonly texto: string }
  | { readonly tipo: "imagen"; readonly texto: string }
  | { readonly tipo: "video"; readonly texto: string }
  | { readonly tipo: "audio"; readonly segundos: number | null }
  | { readonly tipo: "archivo"; readonly nombre: string }
  | { readonly tipo: "ubicacion"; readonly lugar: string };

const PREFIJOS_UBICACION = ["[El usuario compartió una ubicación]", "[El usuario compartió su ubicación en vivo]"];

/** The place named by a location text, or "" when the text does not name one. */
function lugarDeTexto(texto: string): string {
  const prefijo = PREFIJOS_UBICACION.find((p) => texto.startsWith(p));
  if (!prefijo) return "";
  const partes = texto.slice(prefijo.length).trim().split(" · ");
  if (partes.length < 3 || partes[0]!.trim() === "") return "";
  return (
    partes[0]!
      .split(" — ")
      .map((x) => x.trim())
      .find((x) => x !== "") ?? ""
  );
}

export function tipoDeVista(
  f: Pick<FilaConversacion, "ultimoTipo" | "ultimoMensaje" | "ultimoSegundos" | "ultimoArchivo" | "ultimoLugar">,
): TipoVista {
  const texto = (f.ultimoMensaje ?? "").trim();
  switch (f.ultimoTipo) {
    case "location":
    case "live_location":
      return { tipo: "ubicacion", lugar: f.ultimoLugar?.trim() || lugarDeTexto(texto) };
    case "audio":
    case "voice":
      return { tipo: "audio", segundos: f.ultimoSegundos !== null && f.ultimoSegundos > 0 ? f.ultimoSegundos : null };
    case "image":
    case "sticker":
      return { tipo: "imagen", texto };
    case "video":
      return { tipo: "video", texto };
    case "document":
    case "file":
      return { tipo: "archivo", nombre: f.ultimoArchivo?.trim() || texto };
  }
  if (texto === "") return { tipo: "vacia" };
  if (texto === "[PHOTO]") return { tipo: "imagen", texto: "" };
  if (texto === "[VIDEO]") return { tipo: "video", texto: "" };
  const audio = /^\[AUDIO(?::(\d+))?\]$/.exec(texto);
  if (audio) return { tipo: "audio", segundos: audio[1] ? Number(audio[1]) : null };
  const archivo = /^\[FILE(?::([^\]]*))?\]$/.exec(texto);
  if (archivo) return { tipo: "archivo", nombre: archivo[1]?.trim() ?? "" };
  if (PREFIJOS_UBICACION.some((p) => texto.startsWith(p))) return { tipo: "ubicacion", lugar: lugarDeTexto(texto) };
  return { tipo: "texto", texto };
}

/** "m:ss" of a voice note's length. */
export function duracion(segundos: number): string {
  const s = Math.round(segundos);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** "+" and the digits of the contact's phone, else of a personal WhatsApp address (device suffix dropped). */
export function telefonoDe(telefono: string | null | undefined, jid: string | null | undefined): string | null {
  const propios = (telefono ?? "").replace(/\D/g, "");
  if (propios !== "") return "+" + propios;
  const m = /^(\d+)(?::\d+)?@s\.whatsapp\.net$/.exec(jid ?? "");
  return m ? "+" + m[1] : null;
}

/** The row's title, or null when only "Contacto sin nombre" can be said. */
export function tituloDe(f: Pick<FilaConversacion, "nombre" | "jid" | "telefono" | "origen">): string | null {
  const nombre = f.nombre?.trim();
  if (nombre) return nombre;
  if (f.origen === "nube" && f.jid) return f.jid;
  return telefonoDe(f.telefono, f.jid);
}

export function inicialDe(titulo: string | null): string {
  const letra = [...(titulo ?? "").replace(/^[+\s]+/, "")][0];
  return letra ? letra.toLocaleUpperCase() : "?";
}

// The cloud's own time form: "dd-mm-yyyy hh:mm:ss am", read as UTC.
const FORMA_NUBE = /^(\d{2})-(\d{2})-(\d{4})[ T](\d{1,2}):(\d{2}):(\d{2})\s*(am|pm)$/i;

export function instanteDeFila(texto: string | null | undefined): number | null {
  if (!texto) return null;
  const m = FORMA_NUBE.exec(texto.trim());
  if (m) {
    const [, dd, mm, yyyy, hh, mi, ss, ampm] = m;
    let h = Number(hh) % 12;
    if (ampm!.toLowerCase() === "pm") h += 12;
    return Date.UTC(Number(yyyy), Number(mm) - 1, Number(dd), h, Number(mi), Number(ss));
  }
  return instanteDe(texto);
}

export type TiempoRelativo =
  | { readonly clave: "momento" }
  | { readonly clave: "minuto" | "minutos" | "hora" | "horas" | "dia" | "dias"; readonly n: number }
  | { readonly clave: "fecha"; readonly ms: number }
  | { readonly clave: "crudo"; readonly texto: string }
  | { readonly clave: "sinActividad" };

export function tiempoRelativo(texto: string | null | undefined, ahora: number): TiempoRelativo {
  if (texto === null || texto === undefined) return { clave: "sinActividad" };
  const ms = instanteDeFila(texto);
  if (ms === null) return { clave: "crudo", texto };
  const minutos = Math.floor((ahora - ms) / 60_000);
  const horas = Math.floor(minutos / 60);
  const dias = Math.floor(horas / 24);
  if (minutos < 1) return { clave: "momento" };
  if (minutos < 60) return { clave: minutos === 1 ? "minuto" : "minutos", n: minutos };
  if (horas < 24) return { clave: horas === 1 ? "hora" : "horas", n: horas };
  if (dias <= 3) return { clave: dias === 1 ? "dia" : "dias", n: dias };
  return { clave: "fecha", ms };
}

export type Marca = "tiktok" | "whatsapp" | "facebook" | "instagram" | "linkedin" | "otro";

export function marcaDeCanal(canal: string | null | undefined): Marca {
  switch (canal ?? "whatsapp") {
    case "tiktok_comment":
      return "tiktok";
    case "whatsapp":
      return "whatsapp";
    case "facebook":
    case "facebook_comment":
      return "facebook";
    case "instagram":
    case "instagram_comment":
      return "instagram";
    case "linkedin_comment":
      return "linkedin";
    default:
      return "otro";
  }
}

/** The avatar's background token of a channel. */
export function colorDeCanal(canal: string | null | undefined): string {
  const c = canal ?? "whatsapp";
  if (c.startsWith("facebook")) return "var(--color-canal-facebook)";
  if (c.startsWith("instagram")) return "var(--color-canal-instagram)";
  if (c === "whatsapp") return "var(--color-canal-whatsapp)";
  if (c === "web") return "var(--color-canal-web)";
  return "var(--color-canal-otro)";
}

export function contadorCorto(n: number): string {
  return n > 99 ? "99+" : String(n);
}
