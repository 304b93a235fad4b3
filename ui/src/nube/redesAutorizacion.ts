// The checks an authorisation address from the maker's cloud must pass before the browser is sent there. The cloud
// keeps the network tokens; the address only starts the network's own consent screen on the cloud inbox, so an
// address that leads anywhere else, or that carries a token or a secret, means something is wrong and is never
// opened.

import type { Invocar } from "../datos/nucleo";

export interface ReglasAutorizacion {
  /** The cloud inbox base URL; the address must have exactly its origin. */
  readonly bandeja: string;
  /** Paths that need a non-empty `ticket` parameter. */
  readonly rutasConTicket: readonly string[];
  /** Path prefixes accepted without a ticket (they still need another parameter). */
  readonly prefijosSinTicket?: readonly string[];
  /** Parameter names that never travel to the browser (compared without case). */
  readonly prohibidos: readonly string[];
  /** Parameters that do not count as the address's own (needed when the path takes no ticket). */
  readonly ajenos?: readonly string[];
}

const ID_INTENTO = /^[0-9a-f]{64}$/;
// The parser drops tabs and line breaks and reads a backslash as a slash: text with any of them is not what it seems.
// eslint-disable-next-line no-control-regex
const ENGANOSO = /[\s\\\u0000-\u001f\u007f-\u009f]/u;

export function esIdIntento(v: unknown): v is string {
  return typeof v === "string" && ID_INTENTO.test(v);
}

function origenDe(base: string): string | null {
  try {
    const u = new URL(base);
    return u.protocol === "https:" ? u.origin : null;
  } catch {
    return null;
  }
}

/** The address as the browser should get it, or null when any rule fails. */
export function direccionAutorizada(texto: unknown, reglas: ReglasAutorizacion): string | null {
  if (typeof texto !== "string" || texto === "" || ENGANOSO.test(texto) || texto.includes("#")) return null;
  const origen = origenDe(reglas.bandeja);
  if (!origen) return null;
  let u: URL;
  try {
    u = new URL(texto);
  } catch {
    return null;
  }
  // Compared on the text too: a host written in capitals, percent-escapes or another script could parse to the same
  // origin while reading as another one, and only the exact form is the cloud's.
  if (u.protocol !== "https:" || u.origin !== origen || !texto.startsWith(`${origen}/`)) return null;
  if (u.username !== "" || u.password !== "" || u.hash !== "") return null;
  // Escapes in the path could spell dots or slashes that move it after the check.
  if (u.pathname.includes("%")) return null;
  const parametros = [...u.searchParams];
  const prohibidos = new Set(reglas.prohibidos.map((p) => p.toLowerCase()));
  if (parametros.some(([nombre]) => prohibidos.has(nombre.toLowerCase()))) return null;
  if (reglas.rutasConTicket.includes(u.pathname)) {
    if (!parametros.some(([nombre, valor]) => nombre === "ticket" && valor.trim() !== "")) return null;
  } else if (!(reglas.prefijosSinTicket ?? []).some((p) => u.pathname.startsWith(p))) {
    return null;
  }
  const ajenos = new Set(reglas.ajenos ?? []);
  if (!parametros.some(([nombre, valor]) => !ajenos.has(nombre) && valor.trim() !== "")) return null;
  return u.href;
}

/**
 * The shell's URL opener, which checks the address once more and hands it to the system browser. Resolves when the
 * shell has answered, whatever it answered: the window's only recourse is to keep offering the address.
 */
export function abridorDelShell(invocar: Invocar): (direccion: string) => Promise<void> {
  return async (direccion) => {
    try {
      await invocar("dulvo_abrir_enlace", { url: direccion });
    } catch {
      // Nothing was opened, and the screen still shows the way to try again.
    }
  };
}
