import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

const leer = (ruta: string) => readFileSync(new URL(ruta, import.meta.url), "utf8");
const TOKENS = leer("../../theme/tokens.css");
const CABECERA = leer("./cabecera.css");

/** The value of a colour token in a block of the tokens sheet (`:root` or the dark theme, which overrides it). */
function token(nombre: string, oscuro: boolean): string {
  const bloque = (selector: string) => TOKENS.slice(TOKENS.indexOf(selector)).split("}")[0]!;
  const buscar = (texto: string) => new RegExp(`${nombre}:\\s*(#[0-9a-f]{6})`, "i").exec(texto)?.[1];
  return (oscuro ? buscar(bloque('[data-theme="dark"]')) : undefined) ?? buscar(bloque(":root"))!;
}

function luminancia(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

describe("the contact's initial without a picture", () => {
  it.each([false, true])("reads white on its background at 4.5:1 or better (dark theme: %s)", (oscuro) => {
    const regla = CABECERA.slice(CABECERA.indexOf(".ficha-inicial {")).split("}")[0]!;
    expect(regla).toMatch(/color:\s*#fff;/);
    const variable = /background:\s*var\((--[a-z-]+)\)/.exec(regla)![1]!;
    const fondo = luminancia(token(variable, oscuro));
    expect((1 + 0.05) / (fondo + 0.05)).toBeGreaterThanOrEqual(4.5);
  });
});
