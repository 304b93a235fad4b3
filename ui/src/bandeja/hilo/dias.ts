// When a message happened, in the computer's zone: its display time, the day labels with their separators, and
// which bubbles are drawn together.

import { instanteDe } from "../../datos/bandejaTiempo";
import type { Mensaje } from "../../datos/mensajes";

export const AGRUPAR_MS = 10_000;

const formateadores = new Map<string, Intl.DateTimeFormat>();

/** One formatter per kind, language and zone; a zone the platform refuses falls back to UTC. */
function formateador(tipo: "dia" | "hora" | "semana" | "fecha", idioma: string, zona: string): Intl.DateTimeFormat {
  const clave = tipo + "|" + idioma + "|" + zona;
  let f = formateadores.get(clave);
  if (f) return f;
  const opciones: Intl.DateTimeFormatOptions =
    tipo === "dia"
      ? { year: "numeric", month: "2-digit", day: "2-digit" }
      : tipo === "hora"
        ? { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }
        : tipo === "semana"
          ? { weekday: "long" }
          : { year: "numeric", month: "2-digit", day: "2-digit" };
  const lengua = tipo === "dia" ? "en-CA" : idioma;
  try {
    f = new Intl.DateTimeFormat(lengua, { ...opciones, timeZone: zona });
  } catch {
    f = new Intl.DateTimeFormat(lengua, { ...opciones, timeZone: "UTC" });
  }
  formateadores.set(clave, f);
  return f;
}

/** The provider's timestamp when it reads as one, else the creation time; null without either. */
export function instanteMensaje(m: Pick<Mensaje, "providerTimestamp" | "createdAt">): number | null {
  return instanteDe(m.providerTimestamp) ?? instanteDe(m.createdAt);
}

/** The calendar day in the zone as "YYYY-MM-DD". */
export function diaEnZona(ms: number, zona: string): string {
  const partes = formateador("dia", "en-CA", zona).formatToParts(new Date(ms));
  const v = (tipo: string) => partes.find((p) => p.type === tipo)?.value ?? "";
  return `${v("year")}-${v("month")}-${v("day")}`;
}

export function horaDe(ms: number | null, idioma: string, zona: string): string | null {
  return ms === null ? null : formateador("hora", idioma, zona).format(new Date(ms));
}

function diasEntre(a: string, b: string): number {
  const ms = (d: string) => Date.UTC(Number(d.slice(0, 4)), Number(d.slice(5, 7)) - 1, Number(d.slice(8, 10)));
  return Math.round((ms(b) - ms(a)) / 86_400_000);
}

export type Etiqueta = { readonly clave: string } | { readonly texto: string };

export function etiquetaDia(ms: number | null, ahora: number, idioma: string, zona: string): Etiqueta {
  if (ms === null) return { clave: "inbox.transcripto.sinFecha" };
  const dias = diasEntre(diaEnZona(ms, zona), diaEnZona(ahora, zona));
  if (dias === 0) return { clave: "inbox.transcripto.hoy" };
  if (dias === 1) return { clave: "inbox.transcripto.ayer" };
  const fecha = new Date(ms);
  if (dias >= 2 && dias <= 5) {
    const nombre = formateador("semana", idioma, zona).format(fecha);
    return { texto: nombre.charAt(0).toLocaleUpperCase(idioma) + nombre.slice(1) };
  }
  return { texto: formateador("fecha", idioma, zona).format(fecha) };
}

export interface Renglon {
  readonly mensaje: Mensaje;
  readonly instante: number | null;
  /** "YYYY-MM-DD" in the zone, or null without a time. */
  readonly dia: string | null;
  /** The day label when a separator goes before this message. */
  readonly separador: Etiqueta | null;
  readonly agrupado: boolean;
}

function mismaEtiqueta(a: Etiqueta, b: Etiqueta): boolean {
  return "clave" in a ? "clave" in b && a.clave === b.clave : "texto" in b && a.texto === b.texto;
}

export function disponer(mensajes: readonly Mensaje[], ahora: number, idioma: string, zona: string): Renglon[] {
  const renglones: Renglon[] = [];
  let previa: { etiqueta: Etiqueta; m: Mensaje; instante: number | null } | null = null;
  for (const m of mensajes) {
    const instante = instanteMensaje(m);
    const etiqueta = etiquetaDia(instante, ahora, idioma, zona);
    const separa = !previa || !mismaEtiqueta(previa.etiqueta, etiqueta);
    const agrupado =
      !separa &&
      previa !== null &&
      previa.m.direction === m.direction &&
      previa.m.automatic === m.automatic &&
      instante !== null &&
      previa.instante !== null &&
      Math.abs(instante - previa.instante) <= AGRUPAR_MS;
    renglones.push({
      mensaje: m,
      instante,
      dia: instante === null ? null : diaEnZona(instante, zona),
      separador: separa ? etiqueta : null,
      agrupado,
    });
    previa = { etiqueta, m, instante };
  }
  return renglones;
}
