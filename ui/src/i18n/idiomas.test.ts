import { describe, expect, it } from "vitest";

import { CLAVE_IDIOMA, CODIGOS, detectarIdioma, type CodigoIdioma } from "./idiomas";
import { crearTraducciones, DICCIONARIOS, elegirIdioma } from "./traducciones";
import type { Almacen } from "../theme/tema";

describe("language at start", () => {
  it.each<{ caso: string; guardado: string | null; preferidos: string[]; idioma: CodigoIdioma }>([
    { caso: "a stored code wins over the browser", guardado: "it", preferidos: ["fr-FR"], idioma: "it" },
    { caso: "a stored es-ES", guardado: "es-ES", preferidos: ["en"], idioma: "es-ES" },
    { caso: "a stored code outside the six is ignored", guardado: "pt", preferidos: ["en-GB"], idioma: "en" },
    { caso: "a stored code is compared exactly", guardado: "ES-es", preferidos: [], idioma: "es" },
    { caso: "pt-BR is skipped, fr-CA matches", guardado: null, preferidos: ["pt-BR", "fr-CA"], idioma: "fr" },
    { caso: "es-MX is the vos Spanish", guardado: null, preferidos: ["es-MX"], idioma: "es" },
    { caso: "es-ES in any case", guardado: null, preferidos: ["ES-es"], idioma: "es-ES" },
    { caso: "zh-TW is Chinese", guardado: null, preferidos: ["zh-TW"], idioma: "zh" },
    { caso: "en-GB is English", guardado: null, preferidos: ["en-GB", "it"], idioma: "en" },
    { caso: "nothing matches: Spanish", guardado: null, preferidos: ["de"], idioma: "es" },
    { caso: "no preference at all: Spanish", guardado: null, preferidos: [], idioma: "es" },
  ])("$caso", ({ guardado, preferidos, idioma }) => {
    expect(detectarIdioma(guardado, preferidos)).toBe(idioma);
  });
});

// Each language lacks what the next one up its chain has, so every step of a chain shows.
const FIXTURA = {
  es: { translation: { saludo: { hola: "hola vos" }, solo: { es: "solo es" } } },
  "es-ES": { translation: { saludo: { hola: "hola tú" } } },
  en: {
    translation: { saludo: { hola: "hello" }, solo: { es: "only es (en)", en: "only en" }, con: { valor: "{{x}}!" } },
  },
  it: { translation: { saludo: { hola: "ciao" } } },
  fr: { translation: {} },
  zh: { translation: {} },
};

describe("texts and their fallback", () => {
  it.each<{ idioma: CodigoIdioma; clave: string; texto: string }>([
    { idioma: "es-ES", clave: "saludo.hola", texto: "hola tú" },
    { idioma: "es-ES", clave: "solo.es", texto: "solo es" },
    { idioma: "es-ES", clave: "solo.en", texto: "only en" },
    { idioma: "it", clave: "saludo.hola", texto: "ciao" },
    { idioma: "it", clave: "solo.es", texto: "only es (en)" },
    { idioma: "es", clave: "solo.en", texto: "only en" },
    { idioma: "zh", clave: "saludo.hola", texto: "hello" },
    { idioma: "fr", clave: "no.existe", texto: "[no.existe]" },
    { idioma: "es", clave: "no.existe", texto: "[no.existe]" },
  ])("$idioma: $clave → $texto", ({ idioma, clave, texto }) => {
    expect(crearTraducciones(idioma, FIXTURA).t(clave)).toBe(texto);
  });

  it("inserts values without HTML escaping", () => {
    expect(crearTraducciones("en", FIXTURA).t("con.valor", { x: "<b>&</b>" })).toBe("<b>&</b>!");
  });

  it("switching the language is remembered, and a storage failure does not stop the switch", async () => {
    const guardado: Record<string, string> = {};
    const bien: Almacen = {
      leer: (k) => guardado[k] ?? null,
      escribir: (k, v) => (guardado[k] = v),
      quitar: () => undefined,
    };
    const roto: Almacen = { leer: () => null, escribir: () => undefined, quitar: () => undefined };
    const t = crearTraducciones("es", FIXTURA);
    await elegirIdioma(t, bien, "it");
    expect([t.language, t.t("saludo.hola"), guardado[CLAVE_IDIOMA]]).toEqual(["it", "ciao", "it"]);
    await elegirIdioma(t, roto, "es-ES");
    expect([t.language, t.t("saludo.hola")]).toEqual(["es-ES", "hola tú"]);
  });

  it("every key of every dictionary exists in Spanish, the root of every chain but English's", () => {
    const claves = (o: unknown, prefijo = ""): string[] =>
      o !== null && typeof o === "object"
        ? Object.entries(o).flatMap(([k, v]) => claves(v, prefijo + k + "."))
        : [prefijo.slice(0, -1)];
    const es = new Set(claves(DICCIONARIOS.es?.translation));
    for (const codigo of CODIGOS) {
      const faltan = claves(DICCIONARIOS[codigo]?.translation).filter((k) => k !== "" && !es.has(k));
      expect(faltan, codigo).toEqual([]);
    }
  });
});
