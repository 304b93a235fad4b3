// The band's texts that depend on the store's records: how long the customer has waited, why the agent handed the
// chat over, and the cutoff of a hand-back of many conversations.

import type { Espera, Traspaso } from "../../datos/conversacionesAcciones";
import { inicioDelPeriodo, instanteDe } from "../../datos/bandejaTiempo";

export interface TextoClave {
  readonly clave: string;
  readonly valores?: Record<string, string | number>;
}

const MINUTO_MS = 60_000;

/** The title and the parts that follow "gestionado por un humano"; null without a waiting record. */
export function textosEspera(
  espera: Espera | null,
  ahora: number,
): { titulo: TextoClave; partes: TextoClave[] } | null {
  if (!espera) return null;
  const partes: TextoClave[] = [];
  const desde = espera.estado === "pendiente" ? instanteDe(espera.desde) : null;
  if (desde !== null) {
    // A clock behind the record's time must not show a negative wait.
    const minutos = Math.max(0, Math.floor((ahora - desde) / MINUTO_MS));
    const horas = Math.floor(minutos / 60);
    partes.push(
      horas > 0
        ? { clave: "inbox.automatico.esperaHoras", valores: { horas, minutos: minutos % 60 } }
        : { clave: "inbox.automatico.esperaMinutos", valores: { minutos } },
    );
  }
  if (espera.mensajesNuevos > 0) {
    partes.push({ clave: "inbox.automatico.mensajesNuevos", valores: { cantidad: espera.mensajesNuevos } });
  }
  return {
    titulo: { clave: espera.estado === "pendiente" ? "inbox.automatico.pendiente" : "inbox.automatico.atendida" },
    partes,
  };
}

const TIPOS: Readonly<Record<string, string>> = {
  queja: "inbox.automatico.tipos.queja",
  salud: "inbox.automatico.tipos.salud",
  otra: "inbox.automatico.tipos.otra",
};

const ORIGENES: Readonly<Record<string, string>> = {
  agente: "inbox.automatico.origenes.agente",
  validador: "inbox.automatico.origenes.validador",
  condiciones: "inbox.automatico.origenes.condiciones",
  check_response: "inbox.automatico.origenes.check_response",
};

/** The keys of the condition's type and origin, in that order; a value outside the known ones is left out. */
export function clavesCondicion(traspaso: Traspaso): string[] {
  const claves: string[] = [];
  if (Object.hasOwn(TIPOS, traspaso.tipoCondicion)) claves.push(TIPOS[traspaso.tipoCondicion]!);
  if (Object.hasOwn(ORIGENES, traspaso.origen)) claves.push(ORIGENES[traspaso.origen]!);
  return claves;
}

/** Each quote between curly quotation marks; empty when there is nothing quoted. */
export function citas(evidencia: readonly string[]): string {
  return evidencia
    .filter((e) => e !== "")
    .map((e) => `“${e}”`)
    .join(" · ");
}

export type EleccionDevolucion = "all" | "yesterday_back" | "48h_back" | "72h_back";

const HORA_MS = 3_600_000;

/** The instant before which a conversation's last interaction must fall; null gives every conversation back. */
export function corteDevolucion(eleccion: EleccionDevolucion, ahora: Date): string | null {
  switch (eleccion) {
    case "all":
      return null;
    case "yesterday_back":
      return inicioDelPeriodo(0, ahora);
    case "48h_back":
      return new Date(ahora.getTime() - 48 * HORA_MS).toISOString();
    case "72h_back":
      return new Date(ahora.getTime() - 72 * HORA_MS).toISOString();
  }
}

/** Yesterday's date, two-digit day and month and four-digit year, in the order of the interface's language. */
export function fechaAyer(ahora: Date, idioma: string): string {
  const ayer = new Date(ahora.getFullYear(), ahora.getMonth(), ahora.getDate() - 1);
  return new Intl.DateTimeFormat(idioma, { day: "2-digit", month: "2-digit", year: "numeric" }).format(ayer);
}
