// Writes the emoji picker's catalogue lines from the emojibase data set: Spanish names and tags, the English name,
// grouped into the picker's seven categories (the flags are built at run time from region codes). Emojis newer than
// Emoji 15.0 are left out, since Debian 12's colour emoji font stops there and they would show as empty boxes.
//
//   node scripts/catalogo-emoji.mjs     rewrites src/bandeja/emoji/lineas.ts
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const VERSION_MAXIMA = 15;

// The data set's groups and, for people and bodies, only the hands: the picker's "caras" holds faces and gestures.
const MANOS = new Set([
  "hand-fingers-open",
  "hand-fingers-partial",
  "hand-single-finger",
  "hand-fingers-closed",
  "hands",
  "hand-prop",
]);
const CATEGORIA_DE_GRUPO = {
  "smileys-emotion": "caras",
  "animals-nature": "naturaleza",
  "food-drink": "comida",
  activities: "actividades",
  "travel-places": "viajes",
  objects: "objetos",
  symbols: "simbolos",
};
export const CATEGORIAS = ["caras", "naturaleza", "comida", "actividades", "viajes", "objetos", "simbolos"];

// Lower case, accents off, one space between words: the catalogue's keyword form.
function palabras(texto) {
  return texto
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((p) => p !== "");
}

/** The catalogue's lines per category, from the Spanish and English data and the group and subgroup names. */
export function lineasDelCatalogo(datosEs, datosEn, mensajes) {
  const grupos = new Map(mensajes.groups.map((g) => [g.order, g.key]));
  const subgrupos = new Map(mensajes.subgroups.map((s) => [s.order, s.key]));
  const ingles = new Map(datosEn.map((e) => [e.hexcode, e.label]));
  const lineas = Object.fromEntries(CATEGORIAS.map((c) => [c, []]));
  const ordenados = [...datosEs].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  for (const e of ordenados) {
    if (e.version > VERSION_MAXIMA || e.group === undefined) continue;
    const grupo = grupos.get(e.group);
    const categoria =
      grupo === "people-body" ? (MANOS.has(subgrupos.get(e.subgroup)) ? "caras" : null) : CATEGORIA_DE_GRUPO[grupo];
    if (!categoria) continue;
    const claves = [...new Set([e.label, ...(e.tags ?? []), ingles.get(e.hexcode) ?? ""].flatMap(palabras))];
    // From the code points, not the data's own text, which adds a presentation selector even where the emoji needs
    // none (👍 would go out as a different reaction text from WhatsApp's); a lone character drawn as text by default
    // (❤) gets the selector that makes it an emoji.
    const sola = String.fromCodePoint(...e.hexcode.split("-").map((h) => parseInt(h, 16)));
    const emoji = [...sola].length === 1 && !/\p{Emoji_Presentation}/u.test(sola) ? sola + "\uFE0F" : sola;
    lineas[categoria].push([emoji, ...claves].join(" "));
  }
  return Object.fromEntries(CATEGORIAS.map((c) => [c, lineas[c].join("\n")]));
}

/** The TypeScript module the picker imports. */
export function modulo(lineas) {
  const cuerpo = CATEGORIAS.map((c) => `  ${c}: ${JSON.stringify(lineas[c])},`).join("\n");
  return (
    "// Made by scripts/catalogo-emoji.mjs from the emojibase data set; run it again instead of editing this file.\n" +
    'import type { IdCategoria } from "./catalogo";\n\n' +
    'export const LINEAS: Record<Exclude<IdCategoria, "banderas">, string> = {\n' +
    cuerpo +
    "\n};\n"
  );
}

function leer(ruta) {
  return JSON.parse(readFileSync(new URL(`../node_modules/emojibase-data/${ruta}`, import.meta.url), "utf8"));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const lineas = lineasDelCatalogo(leer("es/data.json"), leer("en/compact.json"), leer("es/messages.json"));
  writeFileSync(new URL("../src/bandeja/emoji/lineas.ts", import.meta.url), modulo(lineas));
  for (const c of CATEGORIAS) console.log(c, lineas[c].split("\n").length);
}
