// The interface languages, how the start picks one, and the chain a missing text falls back along.

export type CodigoIdioma = "es" | "es-ES" | "en" | "it" | "fr" | "zh";

export type Idioma = {
  codigo: CodigoIdioma;
  /** As the language selector shows it. */
  nombre: string;
  /** The document's `lang` while the language is in use. */
  documento: string;
};

/** In the order the selector lists them; the first is the default. */
export const IDIOMAS: readonly Idioma[] = [
  { codigo: "es", nombre: "Español (vos)", documento: "es-CR" },
  { codigo: "es-ES", nombre: "Español (tú)", documento: "es-ES" },
  { codigo: "en", nombre: "English", documento: "en" },
  { codigo: "it", nombre: "Italiano", documento: "it" },
  { codigo: "fr", nombre: "Français", documento: "fr" },
  { codigo: "zh", nombre: "中文", documento: "zh-CN" },
];

export const CODIGOS: readonly CodigoIdioma[] = IDIOMAS.map((i) => i.codigo);

export const IDIOMA_POR_OMISION: CodigoIdioma = "es";

/** The browser storage key of the language the user chose. */
export const CLAVE_IDIOMA = "tirsa_dulvo_idioma";

/** Where a text missing in a language is looked for next: "es-ES" falls back to "es", then every language to "en". */
export const CADENA_DE_RESPALDO: { readonly [codigo: string]: readonly CodigoIdioma[] } = {
  "es-ES": ["es", "en"],
  default: ["en"],
};

export function esCodigoIdioma(valor: unknown): valor is CodigoIdioma {
  return typeof valor === "string" && (CODIGOS as readonly string[]).includes(valor);
}

export function idiomaDelDocumento(codigo: CodigoIdioma): string {
  return IDIOMAS.find((i) => i.codigo === codigo)?.documento ?? codigo;
}

/** One browser language tag as an interface language, or null when it matches none. */
function idiomaDeEtiqueta(etiqueta: string): CodigoIdioma | null {
  const tag = etiqueta.toLowerCase();
  if (tag === "es-es") return "es-ES";
  const primaria = tag.split("-")[0];
  if (primaria === "es") return "es";
  return esCodigoIdioma(primaria) ? primaria : null;
}

/**
 * The language at start: the stored one when it is one of the six codes; otherwise the first of the browser's
 * preferred languages that matches one; otherwise the default.
 */
export function detectarIdioma(guardado: string | null, preferidos: readonly string[]): CodigoIdioma {
  if (esCodigoIdioma(guardado)) return guardado;
  for (const etiqueta of preferidos) {
    const idioma = idiomaDeEtiqueta(etiqueta);
    if (idioma) return idioma;
  }
  return IDIOMA_POR_OMISION;
}
