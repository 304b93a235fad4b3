import { describe, expect, it } from "vitest";

import en from "./diccionarios/en.json";
import es from "./diccionarios/es.json";
import { clavesUsadas, tieneTexto } from "./prueba/clavesUsadas";

// The interface's own source, without tests and test support, whose keys may be missing on purpose.
const FUENTES = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../**/prueba/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("translation keys", () => {
  it.each([
    {
      caso: "a t call, whatever its namespace",
      archivo: "a.ts",
      fuente: `t("otro.cosa", { n: 1 })`,
      claves: ["otro.cosa"],
    },
    {
      caso: "a method t call with a plain template",
      archivo: "a.ts",
      fuente: "i18n.t(`inbox.vacio`)",
      claves: ["inbox.vacio"],
    },
    {
      caso: "i18nKey attributes",
      archivo: "a.tsx",
      fuente: `<><Trans i18nKey="menu.salir" /><Trans i18nKey={"menu.entrar"} /></>`,
      claves: ["menu.salir", "menu.entrar"],
    },
    {
      caso: "key constants",
      archivo: "a.ts",
      fuente: `const K = { guardar: "config.correo.guardar", lista: ["probar.titulo"] };`,
      claves: ["config.correo.guardar", "probar.titulo"],
    },
    {
      caso: "texts that are not keys",
      archivo: "a.ts",
      fuente: 'leer("tirsa_dulvo_idioma"); f("otro.espacio"); t(`config.${x}`); import y from "./tema";',
      claves: [],
    },
  ])("are found in $caso", ({ archivo, fuente, claves }) => {
    expect(clavesUsadas(archivo, fuente)).toEqual(claves);
  });

  const DICCIONARIO = { comun: { guardar: "Guardar", items_one: "{{count}} ítem", items_other: "{{count}} ítems" } };
  it.each([
    { clave: "comun.guardar", tiene: true },
    { clave: "comun.items", tiene: true },
    { clave: "comun.borrar", tiene: false },
    { clave: "comun", tiene: false },
    { clave: "comun.guardar.mas", tiene: false },
    { clave: "comun.constructor", tiene: false },
  ])("$clave has a text: $tiene", ({ clave, tiene }) => {
    expect(tieneTexto(DICCIONARIO, clave)).toBe(tiene);
  });

  // It parses the whole interface's source, which grows with every screen: more than the default five seconds on a
  // loaded two-core machine.
  it("that the source uses all have a text in Spanish and in English", { timeout: 120_000 }, () => {
    expect(Object.keys(FUENTES)).toContain("../main.tsx");
    const faltan = Object.entries(FUENTES).flatMap(([archivo, texto]) =>
      clavesUsadas(archivo, texto).flatMap((clave) =>
        Object.entries({ es, en })
          .filter(([, diccionario]) => !tieneTexto(diccionario, clave))
          .map(([idioma]) => `${idioma}: ${clave} (${archivo})`),
      ),
    );
    expect(faltan).toEqual([]);
  });
});
