import { describe, expect, it } from "vitest";

import type { Atajo } from "../../datos/atajos";
import { coincideEnDialogo, pegarAtajo, rotuloAnunciado, sugerenciasDe, tokenBarra } from "./sugerencias";

const atajo = (id: string, comando: string, nombre: string | null, cuerpo = "texto de " + id): Atajo => ({
  id,
  atajo: comando,
  cuerpo,
  nombre,
  imagenPath: null,
  imagenMime: null,
  imagenSha256: null,
});

const LISTA = [
  atajo("a1", "hola", "Saludo inicial"),
  atajo("a2", "precio", null, "El envío cuesta 5"),
  atajo("a3", "horario", "Horas de atención"),
];

describe("the slash token before the cursor", () => {
  it.each([
    { caso: "a token at the end", texto: "buenas /HÓ", cursor: null, token: { inicio: 7, consulta: "HÓ" } },
    { caso: "a lone slash", texto: "/", cursor: 1, token: { inicio: 0, consulta: "" } },
    { caso: "the cursor inside a token", texto: "/hola mundo", cursor: 3, token: { inicio: 0, consulta: "ho" } },
    { caso: "a slash inside a word", texto: "y/o", cursor: null, token: null },
    { caso: "the cursor after a space", texto: "/hola ", cursor: 6, token: null },
    { caso: "the cursor before the slash", texto: "/hola", cursor: 0, token: null },
    { caso: "a token after a line break", texto: "hola\n/pre", cursor: null, token: { inicio: 5, consulta: "pre" } },
  ])("for $caso", ({ texto, cursor, token }) => {
    expect(tokenBarra(texto, cursor)).toEqual(token);
  });
});

describe("matching shortcuts", () => {
  it.each([
    { consulta: "", ids: ["a1", "a2", "a3"] },
    { consulta: "HÓ", ids: ["a1", "a3"] },
    // By name, without accents.
    { consulta: "atencion", ids: ["a3"] },
    // The suggestions do not look in the text.
    { consulta: "envio", ids: [] },
  ])("$consulta gives $ids", ({ consulta, ids }) => {
    expect(sugerenciasDe(LISTA, consulta).map((a) => a.id)).toEqual(ids);
  });

  it("in the dialog also finds the text", () => {
    expect(LISTA.filter((a) => coincideEnDialogo(a, "ENVÍO")).map((a) => a.id)).toEqual(["a2"]);
    expect(LISTA.filter((a) => coincideEnDialogo(a, "")).length).toBe(3);
  });
});

describe("pasting a chosen shortcut", () => {
  it.each([
    {
      caso: "the token at the end",
      texto: "Hola! /pre",
      cursor: null,
      resultado: { texto: "Hola! El envío cuesta 5", cursor: 23 },
    },
    {
      caso: "the cursor inside the token, taking the characters after it",
      texto: "a /prxyz b",
      cursor: 5,
      resultado: { texto: "a El envío cuesta 5 b", cursor: 19 },
    },
    { caso: "no token", texto: "hola", cursor: 4, resultado: null },
  ])("replaces $caso", ({ texto, cursor, resultado }) => {
    expect(pegarAtajo(texto, cursor, "El envío cuesta 5")).toEqual(resultado);
  });
});

describe("the announced shortcut", () => {
  it("is the name with its command, or the command alone", () => {
    expect(rotuloAnunciado(LISTA[0]!)).toBe("Saludo inicial (/hola)");
    expect(rotuloAnunciado(LISTA[1]!)).toBe("/precio");
  });
});
