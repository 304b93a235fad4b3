import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

import { lineasDelCatalogo, modulo } from "../../../scripts/catalogo-emoji.mjs";

import { banderaDe, buscarEmojis, catalogo, ORDEN, REGIONES } from "./catalogo";
import { chipsDe, emojiAEscribir, inicialDe } from "./Reacciones";
import { almacenLocal, conReciente, TOPE_RECIENTES } from "./recientes";

describe("the emoji catalogue", () => {
  const cat = catalogo("es");

  it("holds the eight categories in order, and the flags after the seven fixed ones", () => {
    expect(cat.map((c) => c.id)).toEqual(ORDEN);
    const banderas = cat.find((c) => c.id === "banderas")!.emojis;
    expect(banderas).toHaveLength(7 + 258);
    expect(REGIONES).toHaveLength(258);
    expect(banderas[7]!.emoji).toBe("🇦🇨");
    expect(banderaDe("CR")).toBe("🇨🇷");
    expect(banderas.find((b) => b.emoji === "🇨🇷")!.palabras).toEqual(
      expect.arrayContaining(["bandera", "cr", "costa rica"]),
    );
  });

  it.each([
    ["corazon", "❤️"],
    ["CORAZÓN", "❤️"],
    ["  Corazón rojo ", "❤️"],
    ["❤️", "❤️"],
    ["gracias", "🙏"],
    ["alemania", "🇩🇪"],
    ["germany", "🇩🇪"],
    ["thumbs up", "👍"],
    ["pulgar", "👍"],
  ])("searching %j finds %s", (texto, emoji) => {
    expect(buscarEmojis(cat, texto)).toContain(emoji);
  });

  it("is the table the data set gives, so an upgrade of the data cannot go unnoticed", () => {
    const datos = (ruta: string): unknown =>
      JSON.parse(readFileSync(new URL(`../../../node_modules/emojibase-data/${ruta}`, import.meta.url), "utf8"));
    const esperado = modulo(
      lineasDelCatalogo(datos("es/data.json"), datos("en/compact.json"), datos("es/messages.json")),
    );
    expect(readFileSync(new URL("./lineas.ts", import.meta.url), "utf8")).toBe(esperado);
  });

  it("finds nothing for a word no emoji has, and lists each emoji once", () => {
    expect(buscarEmojis(cat, "zzzqqq")).toEqual([]);
    // Newer than the colour font Debian ships: it would show as an empty box.
    expect(buscarEmojis(cat, "ojeras")).not.toContain("\u{1FAE9}");
    const todos = buscarEmojis(cat, "bandera");
    expect(new Set(todos).size).toBe(todos.length);
  });
});

describe("recent emojis", () => {
  it("a 25th recent emoji pushes out the oldest one, and a repeated one moves to the front", () => {
    let lista: string[] = [];
    for (let i = 0; i < TOPE_RECIENTES + 1; i++) lista = conReciente(lista, String(i));
    expect(lista).toHaveLength(TOPE_RECIENTES);
    expect(lista[0]).toBe("24");
    expect(lista).not.toContain("0");
    expect(conReciente(lista, "10").slice(0, 2)).toEqual(["10", "24"]);
  });

  it.each([
    ["not JSON", "{", []],
    ["not a list", '{"a":1}', []],
    ["non-text entries", '["👍", 3, null, "❤️"]', ["👍", "❤️"]],
  ])("reads %s as %j", (_caso, guardado, esperado) => {
    const almacen = new Map([["dulvo.emojis.recientes", guardado]]);
    const r = almacenLocal({ getItem: (k) => almacen.get(k) ?? null, setItem: (k, v) => void almacen.set(k, v) });
    expect(r.leer()).toEqual(esperado);
  });
});

describe("reactions", () => {
  const propia = (emoji: string, estado: "puesta" | "fallida" | "pendiente") =>
    ({ emoji, propia: true, estado, motivo: null }) as const;

  it.each([
    ["👍", propia("👍", "puesta"), ""],
    ["👍", propia("👍", "fallida"), "👍"],
    ["👍", propia("👍", "pendiente"), "👍"],
    ["❤️", propia("👍", "puesta"), "❤️"],
    ["👍", undefined, "👍"],
  ])("choosing %s over %j writes %j", (elegido, actual, escrito) => {
    expect(emojiAEscribir(elegido, actual)).toBe(escrito);
  });

  it("gives one chip per emoji in order of first appearance, with the owner's reaction on its chip", () => {
    const chips = chipsDe([
      { emoji: "👍", propia: false, estado: "puesta", motivo: null },
      { emoji: "❤️", propia: true, estado: "fallida", motivo: "canal_caido" },
    ]);
    expect(chips.map((c) => [c.emoji, c.cuenta, c.propia?.estado ?? null])).toEqual([
      ["👍", 1, null],
      ["❤️", 1, "fallida"],
    ]);
    expect(inicialDe("+50688887777")).toBe("5");
    expect(inicialDe("ávila")).toBe("Á");
    expect(inicialDe("¿?")).toBe("?");
  });
});
