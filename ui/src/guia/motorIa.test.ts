import { describe, expect, it } from "vitest";

import {
  accionTarjeta,
  avanceDescarga,
  estadoTarjeta,
  leerMedicion,
  luzDeIa,
  pruebaPaso,
  SIN_DESCUBRIR,
  type EstadoSeleccion,
  type Medicion,
} from "./motorIa";

const medicion = (cambios: Partial<Medicion> = {}): Medicion => ({
  cli: "claude",
  estado: "disponible",
  detalle: "",
  ruta: "/x/claude",
  version: "1",
  listo: true,
  probado: true,
  breakerAbierto: false,
  sinCupo: false,
  ...cambios,
});

const sel = (cambios: Partial<EstadoSeleccion>): EstadoSeleccion => ({
  cli: "claude",
  fase: "medido",
  medicion: medicion(),
  revision: 1,
  ...cambios,
});

describe("an engine card", () => {
  it.each([
    {
      caso: "the selected engine being checked",
      s: sel({ fase: "comprobando" }),
      d: SIN_DESCUBRIR,
      estado: "buscando",
    },
    { caso: "the selected engine whose check failed", s: sel({ fase: "error" }), d: SIN_DESCUBRIR, estado: "incierta" },
    { caso: "a ready engine", s: sel({}), d: SIN_DESCUBRIR, estado: "disponible" },
    {
      caso: "a signed-in engine not yet shown to answer",
      s: sel({ medicion: medicion({ listo: false }) }),
      d: SIN_DESCUBRIR,
      estado: "recuperando",
    },
    {
      caso: "an engine out of quota",
      s: sel({ medicion: medicion({ sinCupo: true, listo: false }) }),
      d: SIN_DESCUBRIR,
      estado: "sin_cupo",
    },
    {
      caso: "an engine discovery found missing",
      s: sel({ cli: "codex" }),
      d: { fase: "medido", instalado: false, medicion: null },
      estado: "ausente",
    },
    {
      caso: "an engine whose discovery failed",
      s: sel({ cli: "codex" }),
      d: { fase: "error", instalado: true, medicion: null },
      estado: "incierta",
    },
    { caso: "an engine not looked at yet", s: sel({ cli: "codex" }), d: SIN_DESCUBRIR, estado: "buscando" },
  ] as const)("shows $estado for $caso", ({ s, d, estado }) => {
    expect(estadoTarjeta("claude", s, d)).toBe(estado);
  });

  it.each([
    { estado: "ausente", accion: "instalador" },
    { estado: "deslogueado", accion: "sesion" },
    { estado: "vencido", accion: "sesion" },
    { estado: "buscando", accion: "ninguna" },
    { estado: "sin_cupo", accion: "revisar" },
    { estado: "incierta", accion: "revisar" },
  ] as const)("offers $accion when $estado", ({ estado, accion }) => {
    expect(accionTarjeta(estado)).toBe(accion);
  });
});

describe("the engine's answers", () => {
  it("refuse a measurement without a known state or engine", () => {
    expect(() => leerMedicion({ cli: "claude", estado: "raro" })).toThrow();
    expect(() => leerMedicion({ cli: "gemini", estado: "disponible" })).toThrow();
    expect(leerMedicion({ cli: "codex", estado: "deslogueado", listo: true })).toMatchObject({
      cli: "codex",
      estado: "deslogueado",
      listo: true,
      sinCupo: false,
    });
  });

  it("show 5,300,000 of 52,428,800 bytes as 5 of 50 MB and 10 %", () => {
    expect(avanceDescarga(5_300_000, 52_428_800)).toEqual({ hechos: 5, total: 50, porciento: 10 });
    expect(avanceDescarga(60_000_000, 52_428_800)).toEqual({ hechos: 50, total: 50, porciento: 100 });
  });

  const BUENA = { salida: { status: 0, agotado: false, abortado: false, error: null }, texto: "OK" };
  it.each([
    { caso: "a clean run with text", v: BUENA, paso: true },
    { caso: "a non-zero exit", v: { ...BUENA, salida: { ...BUENA.salida, status: 1 } }, paso: false },
    { caso: "a time-out", v: { ...BUENA, salida: { ...BUENA.salida, agotado: true } }, paso: false },
    { caso: "an abort", v: { ...BUENA, salida: { ...BUENA.salida, abortado: true } }, paso: false },
    { caso: "an error", v: { ...BUENA, salida: { ...BUENA.salida, error: "x" } }, paso: false },
    { caso: "blank text", v: { ...BUENA, texto: "  " }, paso: false },
    { caso: "no answer", v: null, paso: false },
  ])("count $caso as passed: $paso", ({ v, paso }) => {
    expect(pruebaPaso(v)).toBe(paso);
  });
});

describe("the header's AI light", () => {
  const hallado = (listo: boolean) => ({ fase: "medido" as const, instalado: true, medicion: medicion({ listo }) });
  it.each([
    [
      "before any check, with a signed-in engine found",
      sel({ fase: "sin_medir", medicion: null }),
      [hallado(true)],
      "desconectada",
    ],
    ["while the chosen engine is checked", sel({ fase: "comprobando", medicion: null }), [hallado(true)], "buscando"],
    [
      "while the engines are still searched for",
      sel({ fase: "sin_medir", medicion: null }),
      [SIN_DESCUBRIR],
      "buscando",
    ],
    ["once the check found the chosen engine ready", sel({}), [hallado(false)], "conectada"],
    [
      "when the check found it not ready",
      sel({ medicion: medicion({ listo: false }) }),
      [hallado(true)],
      "desconectada",
    ],
  ])("%s", (_caso, seleccion, descubiertos, luz) => {
    expect(luzDeIa(seleccion, descubiertos)).toBe(luz);
  });
});
