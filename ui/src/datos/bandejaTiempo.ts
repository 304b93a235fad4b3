// The time functions that the inbox screens share: provider timestamps arrive as seconds, milliseconds or ISO text.

const LIMITE_SEGUNDOS = 100_000_000_000;
const ISO = /^\d{4}-\d{2}-\d{2}t\d{2}:\d{2}(:\d{2}(\.\d+)?)?(z|[+-]\d{2}:\d{2})$/i;

/** Milliseconds since 1970, or null when the text is neither a number of seconds or milliseconds nor an ISO instant. */
export function instanteDe(texto: string | null | undefined): number | null {
  if (texto === null || texto === undefined) return null;
  const t = texto.trim();
  if (/^-?\d+$/.test(t)) {
    const n = Number(t);
    if (!Number.isFinite(n)) return null;
    const ms = Math.abs(n) < LIMITE_SEGUNDOS ? n * 1000 : n;
    return Number.isNaN(new Date(ms).getTime()) ? null : ms;
  }
  if (!ISO.test(t)) return null;
  const ms = Date.parse(t.toUpperCase());
  return Number.isNaN(ms) ? null : ms;
}

export function isoDe(texto: string | null | undefined): string | null {
  const ms = instanteDe(texto);
  return ms === null ? null : new Date(ms).toISOString();
}

export function instanteConSegundos(
  segundos: number | null | undefined,
  texto: string | null | undefined,
): number | null {
  if (typeof segundos === "number" && Number.isFinite(segundos) && segundos > 0) {
    const ms = segundos * 1000;
    if (!Number.isNaN(new Date(ms).getTime())) return ms;
  }
  return instanteDe(texto);
}

export function isoConSegundos(segundos: number | null | undefined, texto: string | null | undefined): string | null {
  const ms = instanteConSegundos(segundos, texto);
  return ms === null ? null : new Date(ms).toISOString();
}

/** The start of the local calendar day `dias` days before `ahora`, as an ISO instant; null for null. */
export function inicioDelPeriodo(dias: number | null, ahora: Date = new Date()): string | null {
  if (dias === null) return null;
  const inicio = new Date(ahora.getFullYear(), ahora.getMonth(), ahora.getDate() - dias, 0, 0, 0, 0);
  return inicio.toISOString();
}

export function zonaLocal(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

/** Now as the store writes times: UTC with milliseconds and "Z". */
export function ahoraIso(): string {
  return new Date().toISOString();
}
