// A point read from what the owner types or pastes in the location search: bare coordinates or the usual map links.

import { puntoValido, redondearSeis } from "../../datos/ubicacion";

export interface Punto {
  readonly lat: number;
  readonly lng: number;
}

const NUMERO = String.raw`-?\d{1,3}(?:\.\d+)?`;
// Links written in some locales carry a decimal comma.
const NUMERO_ENLACE = String.raw`-?\d{1,3}(?:[.,]\d+)?`;
const SEP = String.raw`(?:,|%2C)`;

const FORMAS: readonly RegExp[] = [
  new RegExp(String.raw`^(${NUMERO})\s*(?:[,;]\s*|\s+)(${NUMERO})$`),
  new RegExp(
    String.raw`[?&](?:q|query|ll|daddr|destination)=(${NUMERO_ENLACE})${SEP}(${NUMERO_ENLACE})(?=$|[&#/])`,
    "i",
  ),
  new RegExp(String.raw`@(${NUMERO_ENLACE}),(${NUMERO_ENLACE})(?![\d])`),
  new RegExp(String.raw`!3d(${NUMERO_ENLACE})!4d(${NUMERO_ENLACE})`),
  new RegExp(String.raw`mlat=(${NUMERO_ENLACE})&mlon=(${NUMERO_ENLACE})`),
  new RegExp(String.raw`#map=\d{1,2}/(${NUMERO_ENLACE})/(${NUMERO_ENLACE})`),
  new RegExp(String.raw`^geo:(${NUMERO_ENLACE}),(${NUMERO_ENLACE})`, "i"),
];

const numero = (t: string) => Number(t.replace(",", "."));

/** The point the text gives, rounded to 6 decimals, or null when it gives none or an impossible one. */
export function puntoDeTexto(texto: string): Punto | null {
  const limpio = texto.trim();
  for (const forma of FORMAS) {
    const m = forma.exec(limpio);
    if (!m) continue;
    const punto = { lat: numero(m[1]!), lng: numero(m[2]!) };
    return puntoValido(punto) ? { lat: redondearSeis(punto.lat), lng: redondearSeis(punto.lng) } : null;
  }
  return null;
}
