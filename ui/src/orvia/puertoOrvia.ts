// The questions to Orvia: each goes to the core with today's date in the agent's zone and the recent turns, and a
// request id that lets the panel stop it.

import type { BaseDatos } from "../datos/base";
import type { Invocar } from "../datos/nucleo";
import { zonaNormalizada } from "../datos/reportes";

export const MAXIMO_PREGUNTA = 2000;
export const TURNOS_DE_HISTORIAL = 12;

export interface Turno {
  readonly deOrvia: boolean;
  readonly texto: string;
  readonly formato: "markdown" | "html";
  readonly conDatos: boolean;
}

export interface Respuesta {
  readonly texto: string;
  readonly formato: "markdown" | "html";
  readonly conDatos: boolean;
}

export type ClaseErrorOrvia = "ocupada" | "tiempo" | "motor" | "zona" | "generico";

export interface PuertoOrvia {
  preguntar(agenteId: string, pregunta: string, historial: readonly Turno[], solicitudId: string): Promise<Respuesta>;
  cancelar(solicitudId: string): Promise<void>;
}

/** The date in `zona` as "YYYY-MM-DD". */
export function hoyEn(zona: string, ahora: Date): string {
  const partes = new Intl.DateTimeFormat("en", { timeZone: zona, year: "numeric", month: "2-digit", day: "2-digit" })
    .formatToParts(ahora)
    .reduce<Record<string, string>>((a, p) => ({ ...a, [p.type]: p.value }), {});
  return `${partes["year"] ?? ""}-${partes["month"] ?? ""}-${partes["day"] ?? ""}`;
}

/** The turns sent along with a question: the last twelve before it. */
export function historialDe(turnos: readonly Turno[]): { de_orvia: boolean; texto: string }[] {
  return turnos.slice(-TURNOS_DE_HISTORIAL).map((t) => ({ de_orvia: t.deOrvia, texto: t.texto }));
}

/** What the panel says about a failure; null for a question that was stopped, which shows nothing. */
export function claseError(fallo: unknown): ClaseErrorOrvia | null {
  const texto = fallo instanceof Error ? fallo.message : String(fallo);
  if (texto.includes("TL_ORVIA_CANCELADA")) return null;
  if (texto.includes("TL_ORVIA_OCUPADA")) return "ocupada";
  if (texto.includes("TL_ORVIA_TIEMPO_AGOTADO")) return "tiempo";
  if (texto.includes("TL_ORVIA_MOTOR_NO")) return "motor";
  if (texto.includes("TL_ORVIA_ZONA_INVALIDA")) return "zona";
  return "generico";
}

export function crearPuertoOrvia(d: {
  readonly base: () => Promise<BaseDatos>;
  readonly invocar: Invocar;
  readonly ahora: () => Date;
}): PuertoOrvia {
  return {
    async preguntar(agenteId, pregunta, historial, solicitudId) {
      const zonas = await (
        await d.base()
      ).select<{ agente_id: string; timezone: string | null }>("SELECT agente_id, timezone FROM dulvo_agente_config");
      const zona = zonaNormalizada(zonas.find((z) => z.agente_id === agenteId)?.timezone);
      const r = (await d.invocar("dulvo_orvia_preguntar", {
        agenteId,
        pregunta: [...pregunta.trim()].slice(0, MAXIMO_PREGUNTA).join(""),
        historial: historialDe(historial),
        hoy: hoyEn(zona, d.ahora()),
        zona,
        accionPedida: null,
        solicitudId,
      })) as { texto?: unknown; formato?: unknown; consultas?: unknown } | null;
      return {
        texto: typeof r?.texto === "string" ? r.texto : "",
        formato: r?.formato === "html" ? "html" : "markdown",
        conDatos: Array.isArray(r?.consultas) && r.consultas.length > 0,
      };
    },
    async cancelar(solicitudId) {
      await d.invocar("dulvo_orvia_cancelar", { solicitudId });
    },
  };
}
