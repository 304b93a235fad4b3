// The help content of each interface language; a language without its own reads the Spanish one.

import { en } from "./en";
import { es } from "./es";
import type { ContenidoAyuda } from "./tipos";

export const CONTENIDOS: Readonly<Record<string, ContenidoAyuda>> = { es, en };

export function contenidoDe(idioma: string): ContenidoAyuda {
  return Object.hasOwn(CONTENIDOS, idioma) ? CONTENIDOS[idioma]! : es;
}
