// The "/" token before the composer's cursor, the shortcuts it matches, and pasting a chosen shortcut in its place.

import { formaBusqueda, type Atajo } from "../../datos/atajos";

export interface TokenBarra {
  /** Where the "/" stands. */
  readonly inicio: number;
  /** What follows the "/" up to the cursor. */
  readonly consulta: string;
}

/** The "/" token that ends at the cursor, or null; without a cursor the end of the text counts as one. */
export function tokenBarra(texto: string, cursor: number | null): TokenBarra | null {
  const fin = cursor === null ? texto.length : Math.max(0, Math.min(cursor, texto.length));
  let inicio = fin;
  while (inicio > 0 && !/\s/u.test(texto[inicio - 1]!)) inicio--;
  if (texto[inicio] !== "/" || inicio >= fin) return null;
  return { inicio, consulta: texto.slice(inicio + 1, fin) };
}

/** Suggestions match on the command or the name; an empty query matches every shortcut. */
export function sugerenciasDe(atajos: readonly Atajo[], consulta: string): Atajo[] {
  const q = formaBusqueda(consulta);
  return atajos.filter(
    (a) => formaBusqueda(a.atajo).includes(q) || (a.nombre !== null && formaBusqueda(a.nombre).includes(q)),
  );
}

/** The management dialog's search also looks in the text. */
export function coincideEnDialogo(a: Atajo, consulta: string): boolean {
  const q = formaBusqueda(consulta);
  return [a.atajo, a.cuerpo, a.nombre ?? ""].some((t) => formaBusqueda(t).includes(q));
}

/**
 * Replaces the "/" token and whatever non-space characters follow the cursor with the shortcut's text, and puts
 * the cursor right after it.
 */
export function pegarAtajo(
  texto: string,
  cursor: number | null,
  cuerpo: string,
): { readonly texto: string; readonly cursor: number } | null {
  const token = tokenBarra(texto, cursor);
  if (!token) return null;
  let fin = cursor === null ? texto.length : Math.max(0, Math.min(cursor, texto.length));
  while (fin < texto.length && !/\s/u.test(texto[fin]!)) fin++;
  return { texto: texto.slice(0, token.inicio) + cuerpo + texto.slice(fin), cursor: token.inicio + cuerpo.length };
}

/** What the assistive status reads for the highlighted row: the name with "(/command)", or just "/command". */
export function rotuloAnunciado(a: Atajo): string {
  return a.nombre ? `${a.nombre} (/${a.atajo})` : "/" + a.atajo;
}
