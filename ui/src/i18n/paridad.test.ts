import { describe, expect, it } from "vitest";

import { DICCIONARIOS } from "./traducciones";

// Namespaces translated in full: every language carries each of their keys with the same placeholders, so that a
// text added in Spanish and forgotten elsewhere, or a {{placeholder}} renamed in one language, shows here and not as
// an English fallback or a raw "{{hora}}" on the owner's screen.
// An entry is a namespace or a dotted path to a part of one, for a namespace whose other parts are not translated yet.
const COMPLETOS = [
  "feedback",
  "orvia",
  "activacion",
  "tiktok",
  "tiktokConsent",
  "inbox",
  "admin",
  "nav",
  "areaCerrada",
  "limites",
  "idioma",
  "cabecera",
  "menu",
  "avisosSistema",
  "comun",
  "updater",
  "probar",
  "ia",
  "cerebro",
  "docs",
  "config",
  "ingeniero",
  "escritorio",
];

type Arbol = { readonly [clave: string]: Arbol | string };

function hojas(arbol: Arbol, prefijo = ""): Map<string, string[]> {
  const r = new Map<string, string[]>();
  for (const [clave, valor] of Object.entries(arbol)) {
    const ruta = prefijo + clave;
    if (typeof valor === "string") r.set(ruta, [...valor.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]!).sort());
    else for (const [k, v] of hojas(valor, ruta + ".")) r.set(k, v);
  }
  return r;
}

const traduccion = (idioma: string) => DICCIONARIOS[idioma]!["translation"] as Arbol;

const rama = (arbol: Arbol, ruta: string): Arbol | string | undefined =>
  ruta.split(".").reduce<Arbol | string | undefined>((a, s) => (typeof a === "object" ? a[s] : undefined), arbol);

describe("fully translated namespaces", () => {
  const idiomas = Object.keys(DICCIONARIOS).filter((i) => i !== "es");
  it.each(COMPLETOS.flatMap((espacio) => idiomas.map((idioma) => ({ espacio, idioma }))))(
    "$espacio has the Spanish keys and placeholders in $idioma",
    ({ espacio, idioma }) => {
      const base = rama(traduccion("es"), espacio);
      const otro = rama(traduccion(idioma), espacio);
      expect(typeof base).toBe("object");
      expect(typeof otro).toBe("object");
      const esperadas = Object.fromEntries(hojas(base as Arbol, espacio + "."));
      expect(Object.fromEntries(hojas(otro as Arbol, espacio + "."))).toEqual(esperadas);
    },
  );
});
