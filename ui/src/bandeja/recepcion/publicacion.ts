// The post a cloud comment answers, read from the conversation's cloud record. A pure reader: whatever the record
// holds, it yields what the card can show and never throws.

const REDES = {
  linkedin_comment: { red: "LinkedIn", prefijo: "linkedin" },
  facebook_comment: { red: "Facebook", prefijo: "facebook" },
  instagram_comment: { red: "Instagram", prefijo: "instagram" },
} as const;

export type Red = (typeof REDES)[keyof typeof REDES]["red"];

export interface Publicacion {
  readonly texto: string | null;
  readonly autor: string | null;
  readonly cuando: string | null;
  readonly medio: string | null;
  readonly enlace: string | null;
}

/** What the card shows: nothing for another channel, or the network with the post or why it is missing. */
export type LecturaPublicacion =
  | null
  | { readonly red: Red; readonly falta: "sinId" | "sinPublicacion" }
  | { readonly red: Red; readonly id: string; readonly publicacion: Publicacion };

function objeto(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

/** A trimmed text; an empty one or a value of another kind counts as absent. */
function texto(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const t = v.trim();
  return t === "" ? null : t;
}

export function leerPublicacion(canal: string, registro: unknown): LecturaPublicacion {
  if (!Object.hasOwn(REDES, canal)) return null;
  const { red, prefijo } = REDES[canal as keyof typeof REDES];
  const r = objeto(registro) ?? {};
  const id = texto(r[prefijo + "_post_id"]);
  if (id === null) return { red, falta: "sinId" };
  const contenido = objeto(r[prefijo + "_post_content"]);
  if (!contenido) return { red, falta: "sinPublicacion" };
  return {
    red,
    id,
    publicacion: {
      texto: texto(contenido["text"]),
      autor: texto(objeto(contenido["author"])?.["username"]),
      cuando: texto(contenido["timestamp"]) ?? texto(contenido["timestamps"]),
      medio: texto(contenido["url"]),
      enlace: texto(contenido["post_url"]),
    },
  };
}

const FECHA_HORA = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/;

/** "2026-03-02T14:05:00Z" reads "2026-03-02 14:05"; any other text stays as it is; none is null. */
export function fechaPublicacion(cuando: string | null): string | null {
  if (cuando === null) return null;
  const m = FECHA_HORA.exec(cuando);
  return m ? `${m[1]} ${m[2]}` : cuando;
}

const VIDEO = /\.(mp4|mov|m4v|webm)$/i;

/** A media address is a video by the end of its path, without its query and fragment. */
export function esVideo(url: string): boolean {
  return VIDEO.test(url.split(/[?#]/, 1)[0] ?? "");
}
