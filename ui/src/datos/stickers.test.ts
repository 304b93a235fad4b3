import { describe, expect, it } from "vitest";

import {
  CLAVE_PESTANA,
  motivoRechazoSticker,
  nombreDeArchivoSticker,
  pestanaRecordada,
  recientes,
  type Sticker,
} from "./stickers";

describe("validating a sticker", () => {
  it.each([
    {
      caso: "a WebP of exactly 512,000 bytes",
      s: { nombre: "gato", mime: "image/webp", tamano: 512_000 },
      motivo: null,
    },
    { caso: "a WebP of 512,001 bytes", s: { nombre: "gato", mime: "image/webp", tamano: 512_001 }, motivo: "tamano" },
    // A ".webp" name whose reported type is another image.
    { caso: "a PNG named .webp", s: { nombre: "gato", mime: "image/png", tamano: 10 }, motivo: "tipo" },
    { caso: "an empty file", s: { nombre: "gato", mime: "image/webp", tamano: 0 }, motivo: "vacio" },
    { caso: "a blank name", s: { nombre: "  ", mime: "image/webp", tamano: 10 }, motivo: "nombre_vacio" },
    {
      caso: "a name of 41 characters",
      s: { nombre: "g".repeat(41), mime: "image/webp", tamano: 10 },
      motivo: "nombre_largo",
    },
    { caso: "a name of 40 emoji", s: { nombre: "🐱".repeat(40), mime: "image/webp", tamano: 10 }, motivo: null },
    // The first failing rule wins.
    { caso: "an empty PNG", s: { nombre: "gato", mime: "image/png", tamano: 0 }, motivo: "vacio" },
    { caso: "a big PNG", s: { nombre: "gato", mime: "image/png", tamano: 600_000 }, motivo: "tipo" },
  ])("gives $motivo for $caso", ({ s, motivo }) => {
    expect(motivoRechazoSticker(s)).toBe(motivo);
  });
});

describe("a sticker's name from its file", () => {
  it.each([
    ["gato.feliz.webp", "gato.feliz"],
    ["gato", "gato"],
    [".webp", ""],
    ["x".repeat(50) + ".webp", "x".repeat(40)],
  ])("of %j is %j", (archivo, nombre) => {
    expect(nombreDeArchivoSticker(archivo)).toBe(nombre);
  });
});

describe("recent stickers", () => {
  const sticker = (i: number, usadoAt: string | null): Sticker => ({
    id: "s" + i,
    nombre: "n" + i,
    archivo: `s${i}.webp`,
    mime: "image/webp",
    bytes: 1,
    usadoAt,
  });

  it("are the sent ones, most recent first, at most eight", () => {
    const lista = [
      sticker(0, null),
      ...Array.from({ length: 9 }, (_, i) => sticker(i + 1, `2026-12-17T10:0${i}:00.000Z`)),
    ];
    expect(recientes(lista).map((s) => s.id)).toEqual(["s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"]);
  });
});

describe("the picker's remembered tab", () => {
  const almacen = (v: string | null) => ({ getItem: (k: string) => (k === CLAVE_PESTANA ? v : null) });
  it.each([
    ["mios", "mios"],
    ["stickers", "stickers"],
    ["otra", "emojis"],
    [null, "emojis"],
  ])("stored as %j opens %j", (guardado, pestana) => {
    expect(pestanaRecordada(almacen(guardado))).toBe(pestana);
  });

  it("opens on the emojis when the storage refuses to be read", () => {
    const roto = {
      getItem: () => {
        throw new Error("SecurityError");
      },
    };
    expect(pestanaRecordada(roto)).toBe("emojis");
  });
});
