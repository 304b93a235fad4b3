// The help content of each interface language; a language without its own reads the Spanish one.

import { en } from "./en";
import { es } from "./es";
import { esES } from "./esES";
import { fr } from "./fr";
import { it } from "./it";
import type { ContenidoAyuda } from "./tipos";
import { zh } from "./zh";

export const CONTENIDOS: Readonly<Record<string, ContenidoAyuda>> = { es, "es-ES": esES, en, it, fr, zh };

export function contenidoDe(idioma: string): ContenidoAyuda {
  return Object.hasOwn(CONTENIDOS, idioma) ? CONTENIDOS[idioma]! : es;
}
