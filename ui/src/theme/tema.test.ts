import { readFileSync } from "node:fs";
import { runInNewContext } from "node:vm";

import { describe, expect, it } from "vitest";

import {
  CLAVE_TEMA,
  CLAVE_TEMA_ANTIGUA,
  crearControlTema,
  temaAntesDePintar,
  type Almacen,
  type EsquemaSistema,
  type Tema,
} from "./tema";

const GUION_INICIAL = readFileSync(new URL("../../public/tema-inicial.js", import.meta.url), "utf8");

type Guardado = Record<string, string>;

/** Storage over a plain record; `roto` stands for storage that is unavailable (reads nothing, keeps nothing). */
function almacen(inicial: Guardado = {}, roto = false): Almacen & { datos: Guardado } {
  const datos: Guardado = { ...inicial };
  return {
    datos,
    leer: (k) => (roto ? null : (datos[k] ?? null)),
    escribir: (k, v) => {
      if (!roto) datos[k] = v;
    },
    quitar: (k) => {
      if (!roto) delete datos[k];
    },
  };
}

function sistema(oscuro: boolean): EsquemaSistema & { cambiar(oscuro: boolean): void } {
  let actual = oscuro;
  const oyentes = new Set<() => void>();
  return {
    oscuro: () => actual,
    seguir: (f) => {
      oyentes.add(f);
      return () => oyentes.delete(f);
    },
    cambiar: (o) => {
      actual = o;
      for (const f of oyentes) f();
    },
  };
}

/** Runs the real early script against fake browser globals and answers the attribute it set. */
function correrGuionInicial(guardado: Guardado | "sin-almacen", medios: boolean | "sin-consulta"): string | undefined {
  const atributos: Record<string, string> = {};
  const localStorage =
    guardado === "sin-almacen"
      ? {
          getItem: () => {
            throw new Error("SecurityError");
          },
        }
      : { getItem: (k: string) => guardado[k] ?? null };
  const matchMedia =
    medios === "sin-consulta"
      ? () => {
          throw new Error("sin consulta");
        }
      : (q: string) => ({ matches: q === "(prefers-color-scheme: dark)" && medios });
  const documento = { documentElement: { setAttribute: (n: string, v: string) => (atributos[n] = v) } };
  runInNewContext(GUION_INICIAL, { window: { localStorage, matchMedia }, document: documento });
  return atributos["data-theme"];
}

describe("theme before the first paint", () => {
  const casos: { caso: string; guardado: Guardado | "sin-almacen"; oscuro: boolean | "sin-consulta"; tema: Tema }[] = [
    { caso: "nothing stored, light computer", guardado: {}, oscuro: false, tema: "light" },
    { caso: "nothing stored, dark computer", guardado: {}, oscuro: true, tema: "dark" },
    { caso: "a choice beats the computer", guardado: { [CLAVE_TEMA]: "light" }, oscuro: true, tema: "light" },
    { caso: "a choice that is no theme is ignored", guardado: { [CLAVE_TEMA]: "azul" }, oscuro: true, tema: "dark" },
    { caso: "the older key's dark counts", guardado: { [CLAVE_TEMA_ANTIGUA]: "dark" }, oscuro: false, tema: "dark" },
    { caso: "the older key's light does not", guardado: { [CLAVE_TEMA_ANTIGUA]: "light" }, oscuro: true, tema: "dark" },
    {
      caso: "a choice beats the older key",
      guardado: { [CLAVE_TEMA]: "light", [CLAVE_TEMA_ANTIGUA]: "dark" },
      oscuro: false,
      tema: "light",
    },
    { caso: "storage unavailable: the computer decides", guardado: "sin-almacen", oscuro: true, tema: "dark" },
    { caso: "no media query: light", guardado: {}, oscuro: "sin-consulta", tema: "light" },
  ];

  it.each(casos)("$caso → $tema, in the early script and in the module alike", ({ guardado, oscuro, tema }) => {
    expect(correrGuionInicial(guardado, oscuro)).toBe(tema);
    const a = guardado === "sin-almacen" ? almacen({}, true) : almacen(guardado);
    expect(temaAntesDePintar(a, sistema(oscuro === true))).toBe(tema);
  });
});

describe("theme in the main module", () => {
  it.each<{ caso: string; antes: Guardado; oscuro: boolean; despues: Guardado; tema: Tema }>([
    {
      caso: "a dark older key becomes the choice",
      antes: { [CLAVE_TEMA_ANTIGUA]: "dark" },
      oscuro: false,
      despues: { [CLAVE_TEMA]: "dark" },
      tema: "dark",
    },
    {
      caso: "a light older key is only removed",
      antes: { [CLAVE_TEMA_ANTIGUA]: "light" },
      oscuro: true,
      despues: {},
      tema: "dark",
    },
    {
      caso: "an existing choice stays over a dark older key",
      antes: { [CLAVE_TEMA]: "light", [CLAVE_TEMA_ANTIGUA]: "dark" },
      oscuro: true,
      despues: { [CLAVE_TEMA]: "light" },
      tema: "light",
    },
    { caso: "a dark computer with nothing stored stores nothing", antes: {}, oscuro: true, despues: {}, tema: "dark" },
  ])("$caso", ({ antes, oscuro, despues, tema }) => {
    const a = almacen(antes);
    const aplicados: Tema[] = [];
    const control = crearControlTema(a, sistema(oscuro), (t) => aplicados.push(t));
    expect(a.datos).toEqual(despues);
    expect(control.tema()).toBe(tema);
    expect(aplicados).toEqual([tema]);
  });

  it("choosing the computer's own theme forgets the choice and follows the computer again", () => {
    const a = almacen();
    const s = sistema(false);
    const aplicados: Tema[] = [];
    const control = crearControlTema(a, s, (t) => aplicados.push(t));

    expect(control.alternar()).toBe("dark");
    expect(a.datos).toEqual({ [CLAVE_TEMA]: "dark" });
    s.cambiar(false); // a stored choice is not overridden by the computer
    expect(control.tema()).toBe("dark");

    expect(control.alternar()).toBe("light");
    expect(a.datos).toEqual({});
    s.cambiar(true);
    expect(control.tema()).toBe("dark");
    expect(a.datos).toEqual({});
    expect(aplicados).toEqual(["light", "dark", "light", "dark"]);
  });

  it("without storage the theme still switches and follows the computer, storing nothing", () => {
    const a = almacen({}, true);
    const s = sistema(true);
    const control = crearControlTema(a, s, () => undefined);
    const vistos: Tema[] = [];
    control.suscribir((t) => vistos.push(t));
    expect(control.tema()).toBe("dark");
    expect(control.alternar()).toBe("light");
    s.cambiar(false);
    s.cambiar(true);
    expect(vistos).toEqual(["light", "light", "dark"]);
    control.cerrar();
    s.cambiar(false);
    expect(control.tema()).toBe("dark");
  });
});
