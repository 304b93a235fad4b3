// The five areas of the header, in the order of their tabs, and which of them the closed-area rule shuts.

import type { Avance } from "./avance";

export type ClaveArea = "activacion" | "operacion" | "probar" | "orvia" | "feedback";

export interface Area {
  readonly clave: ClaveArea;
  /** The tab's label key. */
  readonly etiqueta: string;
  /** Whether the area is closed while no agent is set up. */
  readonly cierraSinAgente: boolean;
}

export const AREAS: readonly Area[] = [
  { clave: "activacion", etiqueta: "nav.agentes", cierraSinAgente: false },
  { clave: "operacion", etiqueta: "nav.operacion", cierraSinAgente: true },
  { clave: "probar", etiqueta: "nav.probar", cierraSinAgente: true },
  { clave: "orvia", etiqueta: "nav.orvia", cierraSinAgente: true },
  { clave: "feedback", etiqueta: "nav.feedback", cierraSinAgente: false },
];

export const AREA_INICIAL: ClaveArea = "operacion";

/** Closed only while the agent step is known to be missing: an unknown step closes nothing. */
export function estaCerrada(area: ClaveArea, avance: Avance): boolean {
  const definida = AREAS.find((a) => a.clave === area);
  return (definida?.cierraSinAgente ?? false) && avance.agente === "pendiente";
}
