// The emoji catalogue: eight categories, each a list of lines "emoji keyword keyword …" (Spanish words without
// accents and the English name, from the emojibase data set through scripts/catalogo-emoji.mjs), and the flags of the
// regions built from their codes with names in the interface's language, in Spanish and in English. Keywords are
// folded once, when a language's catalogue is first built.

import { LINEAS } from "./lineas";

export type IdCategoria =
  "caras" | "naturaleza" | "comida" | "actividades" | "viajes" | "objetos" | "simbolos" | "banderas";

export interface Categoria {
  readonly id: IdCategoria;
  readonly icono: string;
  readonly emojis: readonly EntradaEmoji[];
}

export interface EntradaEmoji {
  readonly emoji: string;
  readonly palabras: readonly string[];
}

const BANDERAS_FIJAS = `🏁 bandera cuadros meta carrera checkered flag
🚩 bandera triangular roja triangular flag
🎌 banderas cruzadas japon crossed flags
🏴 bandera negra black flag
🏳️ bandera blanca rendicion white flag
🏳️‍🌈 bandera arcoiris orgullo rainbow flag
🏴‍☠️ bandera pirata pirata pirate flag`;

export const REGIONES =
  "AC AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CP CR CU CV CW CX CY CZ DE DG DJ DK DM DO DZ EA EC EE EG EH ER ES ET EU FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU IC ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TA TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM UN US UY UZ VA VC VE VG VI VN VU WF WS XK YE YT ZA ZM ZW".split(
    " ",
  );

export const ICONOS: Record<IdCategoria, string> = {
  caras: "😀",
  naturaleza: "🐻",
  comida: "🍔",
  actividades: "⚽",
  viajes: "🚗",
  objetos: "💡",
  simbolos: "❤️",
  banderas: "🏁",
};

export const ORDEN: readonly IdCategoria[] = [
  "caras",
  "naturaleza",
  "comida",
  "actividades",
  "viajes",
  "objetos",
  "simbolos",
  "banderas",
];

/** Trimmed, lowercased, decomposed, without combining marks, recomposed. */
export function normalizarPalabra(texto: string): string {
  return texto.trim().toLowerCase().normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC");
}

function entradasDe(lineas: string): EntradaEmoji[] {
  return lineas
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => {
      const [emoji = "", ...palabras] = l.trim().split(/\s+/);
      return { emoji, palabras: palabras.map(normalizarPalabra) };
    });
}

/** The flag of a two-letter region: its letters as regional-indicator symbols. */
export function banderaDe(codigo: string): string {
  return String.fromCodePoint(...[...codigo.toUpperCase()].map((c) => 127462 + c.charCodeAt(0) - 65));
}

function nombreRegion(codigo: string, idioma: string): string {
  try {
    const nombre = new Intl.DisplayNames([idioma], { type: "region" }).of(codigo);
    return nombre && nombre !== codigo ? nombre : "";
  } catch {
    return "";
  }
}

const catalogos = new Map<string, Categoria[]>();

/** The catalogue of one interface language, built once. */
export function catalogo(idioma: string): Categoria[] {
  let c = catalogos.get(idioma);
  if (c) return c;
  const banderas = [
    ...entradasDe(BANDERAS_FIJAS),
    ...REGIONES.map((codigo) => ({
      emoji: banderaDe(codigo),
      palabras: [
        "bandera",
        codigo,
        nombreRegion(codigo, idioma),
        nombreRegion(codigo, "es"),
        nombreRegion(codigo, "en"),
      ]
        .filter((p) => p !== "")
        .map(normalizarPalabra),
    })),
  ];
  c = ORDEN.map((id) => ({
    id,
    icono: ICONOS[id],
    emojis: id === "banderas" ? banderas : entradasDe(LINEAS[id]),
  }));
  catalogos.set(idioma, c);
  return c;
}

/** The emojis, in catalogue order and without duplicates, equal to the text or whose keywords hold every word. */
export function buscarEmojis(categorias: readonly Categoria[], texto: string): string[] {
  const recortado = texto.trim();
  const palabras = normalizarPalabra(recortado)
    .split(/\s+/)
    .filter((p) => p !== "");
  if (palabras.length === 0) return [];
  const vistos = new Set<string>();
  for (const cat of categorias) {
    for (const e of cat.emojis) {
      if (vistos.has(e.emoji)) continue;
      const texto = e.palabras.join(" ");
      if (e.emoji === recortado || palabras.every((p) => texto.includes(p))) vistos.add(e.emoji);
    }
  }
  return [...vistos];
}
