// The agent form's values: read once from the store when the form opens, compared with the baseline (what is
// known to be stored) as JSON, and the two checks that keep Save from writing a state the core cannot use.

import { PRONOMBRES, type LecturaGeneral, type Pronombre } from "../../../datos/agentes";
import { diasConHorasMalas, leerObjeto, type ObjetoJson } from "../../../datos/lecturasConfig";
import { leerCm, leerDocumentos, type ValoresCm } from "../journey/cm";
import type { DocumentoGuardado } from "../journey/textoPlano";
import { traspasoDeConfig, type ValoresTraspaso } from "../traspaso/valores";

export interface ValoresFormulario {
  readonly saludo: string;
  readonly contexto: string;
  readonly journey: string;
  readonly documentos: Readonly<Record<string, DocumentoGuardado>>;
  readonly pronombre: Pronombre;
  readonly cm: ValoresCm;
  readonly traspaso: ValoresTraspaso;
  readonly seguir: boolean;
  readonly zona: string;
  readonly followUp: ObjetoJson;
}

export function valoresDeLectura(l: LecturaGeneral): ValoresFormulario {
  const c = l.config;
  const pronombre = PRONOMBRES.find((p) => p === c.pronoun_type) ?? "tú";
  return {
    saludo: c.greeting,
    contexto: l.context,
    journey: c.customer_journey,
    documentos: leerDocumentos(c.cm_instructions),
    pronombre,
    cm: leerCm(c.cm_instructions, c.greeting),
    traspaso: traspasoDeConfig(c),
    seguir: c.enable_follow_up === 1,
    zona: c.timezone,
    followUp: leerObjeto(c.follow_up),
  };
}

/** Compared as JSON: members holding undefined do not count, their order does. */
export function iguales(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface Bloqueos {
  /** Follow-ups on without a time zone: the store refuses it. */
  readonly sinZona: boolean;
  /** Business hours on with a day whose hours are missing or reversed. */
  readonly horasMalas: boolean;
}

export function bloqueos(v: ValoresFormulario): Bloqueos {
  return {
    sinZona: v.seguir && v.zona.trim() === "",
    horasMalas: v.traspaso.horario.enabled && diasConHorasMalas(v.traspaso.horario).length > 0,
  };
}

export const MAXIMO_SEGUIMIENTOS = 5;

/**
 * The stored value of a follow-up number field for what was typed: null when emptied, undefined (keep the
 * previous value) when it is not a finite number, is negative or, for the count, above the maximum.
 */
export function numeroSeguimiento(clave: string, escrito: string): number | null | undefined {
  if (escrito.trim() === "") return null;
  const n = Number(escrito);
  if (!Number.isFinite(n) || n < 0) return undefined;
  if (clave === "number_of_messages" && n > MAXIMO_SEGUIMIENTOS) return undefined;
  return n;
}
