import { describe, expect, it } from "vitest";

import { formaBusqueda, motivoRechazoAtajo, motivoRechazoImagenAtajo, TOPE_IMAGEN_ATAJO } from "./atajos";

describe("the search form of a shortcut's command", () => {
  it.each([
    ["  HÓLA ", "hola"],
    ["Ñandú", "nandu"],
    ["café", "cafe"],
    // The same word typed with a combining accent.
    ["cafe\u0301", "cafe"],
    ["Ünïcödé", "unicode"],
    ["precio$", "precio$"],
  ])("of %j is %j", (texto, forma) => {
    expect(formaBusqueda(texto)).toBe(forma);
  });
});

describe("validating a shortcut", () => {
  const valido = { atajo: "hola", cuerpo: "¡Hola! ¿En qué te ayudo?", nombre: "Saludo" };
  it.each([
    { caso: "a valid one", cambios: {}, motivo: null },
    { caso: "a name of 81 characters", cambios: { nombre: "n".repeat(81) }, motivo: "nombre_largo" },
    { caso: "a name of 80 characters", cambios: { nombre: "n".repeat(80) }, motivo: null },
    { caso: "no name (the port allows it)", cambios: { nombre: null }, motivo: null },
    { caso: "a blank command", cambios: { atajo: "   " }, motivo: "atajo_vacio" },
    { caso: "a command of 41 characters", cambios: { atajo: "a".repeat(41) }, motivo: "atajo_largo" },
    // Characters, not UTF-16 units: 40 emoji are 80 units.
    { caso: "a command of 40 emoji", cambios: { atajo: "😀".repeat(40) }, motivo: null },
    { caso: "a command with a space inside", cambios: { atajo: "buen dia" }, motivo: "atajo_con_espacios" },
    { caso: "a command with a tab inside", cambios: { atajo: "buen\tdia" }, motivo: "atajo_con_espacios" },
    { caso: "a command with spaces only around it", cambios: { atajo: "  hola  " }, motivo: null },
    { caso: "a blank text", cambios: { cuerpo: " \n " }, motivo: "cuerpo_vacio" },
    { caso: "a text of 2,001 characters", cambios: { cuerpo: "x".repeat(2001) }, motivo: "cuerpo_largo" },
    {
      caso: "a text of 2,000 characters and blanks around",
      cambios: { cuerpo: ` ${"x".repeat(2000)} ` },
      motivo: null,
    },
    // The first failing rule wins.
    { caso: "a long name and no command", cambios: { nombre: "n".repeat(81), atajo: "" }, motivo: "nombre_largo" },
    { caso: "no command and no text", cambios: { atajo: "", cuerpo: "" }, motivo: "atajo_vacio" },
  ])("gives $motivo for $caso", ({ cambios, motivo }) => {
    expect(motivoRechazoAtajo({ ...valido, ...cambios })).toBe(motivo);
  });
});

describe("a shortcut's image", () => {
  it.each([
    { caso: "a PNG", mime: "image/png", bytes: 1, motivo: null },
    { caso: "a WEBP of exactly 5 MiB", mime: "image/webp", bytes: TOPE_IMAGEN_ATAJO, motivo: null },
    { caso: "a JPEG one byte over 5 MiB", mime: "image/jpeg", bytes: TOPE_IMAGEN_ATAJO + 1, motivo: "tamano" },
    { caso: "an empty PNG", mime: "image/png", bytes: 0, motivo: "vacio" },
    { caso: "a GIF", mime: "image/gif", bytes: 10, motivo: "tipo" },
    { caso: "a file without a type", mime: "", bytes: 10, motivo: "tipo" },
  ])("gives $motivo for $caso", ({ mime, bytes, motivo }) => {
    expect(motivoRechazoImagenAtajo({ mime, bytes: new Uint8Array(bytes) })).toBe(motivo);
  });
});
