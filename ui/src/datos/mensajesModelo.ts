// How a stored message becomes what the transcript shows: the facts the channel side wrote into its metadata JSON
// (delivery state, quotes, documents, locations, link previews), its reactions and the reply's reasoning record.
// Everything read from the metadata is checked: a malformed field shows as absent, never as a failure.

import { leerObjetoO } from "./lecturasConfig";

export type Objeto = Record<string, unknown>;

export function objetoDe(v: unknown): Objeto | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Objeto) : null;
}

/** The metadata column as an object, or null for anything else. */
export function metadataDe(texto: unknown): Objeto | null {
  return typeof texto === "string" ? leerObjetoO(texto, null) : null;
}

export interface Reaccion {
  readonly emoji: string;
  readonly propia: boolean;
  readonly estado: "pendiente" | "enviando" | "puesta" | "fallida";
  readonly motivo: string | null;
}

const ESTADOS_REACCION = new Set(["pendiente", "enviando", "puesta", "fallida"]);
export const SEPARADOR_REGISTRO = "\u001e";
export const SEPARADOR_CAMPO = "\u001f";

/** Records of author, state, emoji and error; the contact's reactions first, then by emoji. */
export function reaccionesDe(texto: unknown): Reaccion[] {
  if (typeof texto !== "string" || texto === "") return [];
  const reacciones: Reaccion[] = [];
  for (const registro of texto.split(SEPARADOR_REGISTRO)) {
    const campos = registro.split(SEPARADOR_CAMPO);
    if (campos.length !== 4) continue;
    const [autor = "", estado = "", emoji = "", error = ""] = campos;
    if (emoji === "" || !ESTADOS_REACCION.has(estado) || (autor !== "propio" && autor !== "contacto")) continue;
    reacciones.push({ emoji, propia: autor === "propio", estado: estado as Reaccion["estado"], motivo: error || null });
  }
  return reacciones.sort(
    (a, b) => Number(a.propia) - Number(b.propia) || (a.emoji < b.emoji ? -1 : a.emoji > b.emoji ? 1 : 0),
  );
}

export interface Documento {
  readonly nombre: string | null;
  readonly tipo: string;
  readonly pie: string | null;
}

const TIPOS_MIME: Record<string, string> = {
  "application/pdf": "PDF",
  "application/msword": "DOC",
  "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "DOCX",
  "application/vnd.ms-excel": "XLS",
  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "XLSX",
  "application/vnd.ms-powerpoint": "PPT",
  "application/vnd.openxmlformats-officedocument.presentationml.presentation": "PPTX",
  "text/csv": "CSV",
  "text/plain": "TXT",
  "application/zip": "ZIP",
  "application/vnd.rar": "RAR",
  "application/x-rar-compressed": "RAR",
};

function textoRecortado(v: unknown): string | null {
  return typeof v === "string" && v.trim() !== "" ? v.trim() : null;
}

export function documentoDe(media: Objeto | null): Documento {
  const nombre = textoRecortado(media?.["file_name"]);
  const extension = nombre ? /\.([A-Za-z0-9]{1,5})$/.exec(nombre)?.[1] : undefined;
  const mime = typeof media?.["mime_type"] === "string" ? media["mime_type"].split(";")[0]!.trim().toLowerCase() : "";
  const pie = textoRecortado(media?.["caption"]);
  return {
    nombre,
    tipo: extension ? extension.toUpperCase() : (TIPOS_MIME[mime] ?? ""),
    pie: pie !== null && pie !== nombre ? pie : null,
  };
}

export interface Ubicacion {
  readonly lat: number;
  readonly lng: number;
  readonly coordenadas: string;
  readonly nombre: string | null;
  readonly direccion: string | null;
  readonly enlace: string;
  readonly enVivo: boolean;
}

/** The public map site's search address; the coordinates follow it. */
export const BUSQUEDA_MAPA = "https://www.openstreetmap.org/search?query=";

function numeroUsable(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v.trim() !== "") {
    const n = Number(v.trim());
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function primero(fuente: Objeto, claves: readonly string[], leer: (v: unknown) => unknown): unknown {
  for (const k of claves) {
    const v = leer(fuente[k]);
    if (v !== null) return v;
  }
  return null;
}

/** A coordinate as text: at most 6 decimals, no trailing zeros, and zero (also a negative one) as "0". */
export function seisDecimales(n: number): string {
  const t = (Math.round(n * 1e6) / 1e6).toFixed(6).replace(/\.?0+$/, "");
  return t === "-0" || t === "" ? "0" : t;
}

const TOPE_LUGAR = 200;

/** A place's name or address cleaned for one line: no links, no separators, collapsed spaces, at most 200 characters. */
export function limpiarLugar(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const limpio = v
    .replace(/\b(?:https?:\/\/|www\.)\S+/gi, " ")
    .replace(/ · | — |\r?\n|\r/g, " ")
    .replace(/\s+/g, " ")
    .replace(/^[\s·—,;:-]+|[\s·—,;:-]+$/g, "");
  if (limpio === "") return null;
  return [...limpio].slice(0, TOPE_LUGAR).join("");
}

export function ubicacionDe(media: Objeto | null, tipo: string, busquedaMapa = BUSQUEDA_MAPA): Ubicacion | null {
  const raw = objetoDe(media?.["raw"]);
  if (!raw) return null;
  const fuente: Objeto = { ...raw, ...(objetoDe(raw["coordinates"]) ?? {}) };
  const lat = primero(fuente, ["latitude", "degreesLatitude", "lat"], numeroUsable) as number | null;
  const lng = primero(fuente, ["longitude", "degreesLongitude", "lng", "long", "lon"], numeroUsable) as number | null;
  if (lat === null || lng === null || lat < -90 || lat > 90 || lng < -180 || lng > 180) return null;
  const coordenadas = seisDecimales(lat) + ", " + seisDecimales(lng);
  return {
    lat: Math.round(lat * 1e6) / 1e6,
    lng: Math.round(lng * 1e6) / 1e6,
    coordenadas,
    nombre: primero(fuente, ["name", "title", "label"], limpiarLugar) as string | null,
    direccion: primero(fuente, ["address", "formatted_address", "vicinity"], limpiarLugar) as string | null,
    enlace: busquedaMapa + encodeURIComponent(seisDecimales(lat) + "," + seisDecimales(lng)),
    enVivo: tipo === "live_location",
  };
}

export interface VistaPrevia {
  readonly enlace: string | null;
  readonly sitio: string | null;
  readonly titulo: string | null;
  readonly descripcion: string | null;
  readonly miniatura: string | null;
}

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

export function vistaPreviaDe(media: Objeto | null): VistaPrevia | null {
  const lp = objetoDe(media?.["link_preview"]);
  if (!lp) return null;
  const titulo = textoRecortado(lp["title"]);
  const descripcion = textoRecortado(lp["description"]);
  if (titulo === null && descripcion === null) return null;
  let enlace: string | null = null;
  let sitio: string | null = null;
  if (typeof lp["url"] === "string" && lp["url"].trim() !== "") {
    let u = lp["url"].trim().replace(/\s+/g, "");
    if (!/^[a-z][a-z0-9+.-]*:/i.test(u)) u = "https://" + u;
    try {
      const url = new URL(u);
      if (url.protocol === "http:" || url.protocol === "https:") {
        enlace = url.href;
        sitio = url.hostname.replace(/^www\./i, "");
      }
    } catch {
      // not an address: shown without a link
    }
  }
  const miniatura =
    typeof lp["thumbnail"] === "string" && BASE64.test(lp["thumbnail"])
      ? "data:image/jpeg;base64," + lp["thumbnail"]
      : null;
  return { enlace, sitio, titulo, descripcion, miniatura };
}

export interface Cerebro {
  readonly fuentes: { tipo: string; nombre: string; cita: string }[];
  readonly leidos: string[];
  readonly parciales: string[];
  readonly recortado: boolean;
  readonly condiciones: "" | "sin_coincidencia" | "fallo" | "en_curso" | "aplicada";
  readonly cj_entraron: number | null;
  readonly cj_total: number;
  readonly traspaso: { origen: string; motivo: string; condicion: string } | null;
}

const TIPOS_FUENTE = new Set(["journey", "documento", "indicaciones", "datos"]);
const CONDICIONES = new Set(["sin_coincidencia", "fallo", "en_curso", "aplicada"]);

function textos(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((t): t is string => typeof t === "string" && t !== "") : [];
}

function texto(v: unknown): string {
  return typeof v === "string" ? v : "";
}

export function cerebroDe(v: unknown): Cerebro | null {
  const c = objetoDe(v);
  if (!c) return null;
  const fuentes = (Array.isArray(c["fuentes"]) ? c["fuentes"] : [])
    .map(objetoDe)
    .filter((f): f is Objeto => f !== null && texto(f["nombre"]) !== "" && TIPOS_FUENTE.has(texto(f["tipo"])))
    .map((f) => ({ tipo: texto(f["tipo"]), nombre: texto(f["nombre"]), cita: texto(f["cita"]) }));
  const condiciones = texto(c["condiciones"]);
  const traspaso = objetoDe(c["traspaso"]);
  const entraron = c["cj_entraron"];
  const total = c["cj_total"];
  return {
    fuentes,
    leidos: textos(c["leidos"]),
    parciales: textos(c["parciales"]),
    recortado: c["recortado"] === true,
    condiciones: CONDICIONES.has(condiciones) ? (condiciones as Cerebro["condiciones"]) : "",
    cj_entraron: typeof entraron === "number" && Number.isFinite(entraron) ? entraron : null,
    cj_total: typeof total === "number" && Number.isFinite(total) ? total : 0,
    traspaso:
      traspaso && texto(traspaso["origen"]) !== ""
        ? {
            origen: texto(traspaso["origen"]),
            motivo: texto(traspaso["motivo"]),
            condicion: texto(traspaso["condicion"]),
          }
        : null,
  };
}
