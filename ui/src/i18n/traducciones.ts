// The translation library as the interface uses it: six dictionaries, the fallback chain, no HTML escaping (React
// escapes), and a missing text shown as "[key]" so that it is visible and never blank.

import i18next, { type i18n, type Resource } from "i18next";
import { initReactI18next } from "react-i18next";

import en from "./diccionarios/en.json";
import esES from "./diccionarios/es-ES.json";
import es from "./diccionarios/es.json";
import fr from "./diccionarios/fr.json";
import it from "./diccionarios/it.json";
import zh from "./diccionarios/zh.json";
import type { Almacen } from "../theme/tema";
import { CADENA_DE_RESPALDO, CLAVE_IDIOMA, CODIGOS, type CodigoIdioma } from "./idiomas";

/** Keyed by language code; each dictionary nests its keys by their dot-separated segments. */
export const DICCIONARIOS: Resource = {
  es: { translation: es },
  "es-ES": { translation: esES },
  en: { translation: en },
  it: { translation: it },
  fr: { translation: fr },
  zh: { translation: zh },
};

/** A translation instance in `idioma`, ready when this returns; the component binding re-renders on a change. */
export function crearTraducciones(idioma: CodigoIdioma, diccionarios: Resource = DICCIONARIOS): i18n {
  const instancia = i18next.createInstance();
  instancia.use(initReactI18next);
  void instancia.init({
    lng: idioma,
    supportedLngs: [...CODIGOS],
    fallbackLng: CADENA_DE_RESPALDO,
    resources: diccionarios,
    initAsync: false,
    interpolation: { escapeValue: false },
    parseMissingKeyHandler: (clave: string) => "[" + clave + "]",
  });
  return instancia;
}

/** The selector's choice: switches the language and remembers it (a storage failure only loses the memory). */
export function elegirIdioma(traducciones: i18n, almacen: Almacen, idioma: CodigoIdioma): Promise<unknown> {
  almacen.escribir(CLAVE_IDIOMA, idioma);
  return traducciones.changeLanguage(idioma);
}
