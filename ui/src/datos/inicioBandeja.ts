// What the inbox's first-run hint needs to know: whether there is an agent and a conversation yet, and whether the
// WhatsApp channel has a saved sign-in.

import type { BaseDatos } from "./base";
import { conLimite, LIMITE_ESTADO_CANAL_MS } from "./limite";
import type { Invocar } from "./nucleo";

export type Transporte = "vinculado" | "desvinculado" | "desconocido";

export function crearOnboarding(base: BaseDatos, invocar: Invocar) {
  return {
    arranque: async (): Promise<{ agentes: number; conversaciones: number }> => {
      const [f] = await base.select(
        "SELECT (SELECT count(*) FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1) AS agentes," +
          " (SELECT count(*) FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id" +
          " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL) AS conversaciones",
      );
      return { agentes: Number(f?.["agentes"] ?? 0), conversaciones: Number(f?.["conversaciones"] ?? 0) };
    },
    transporte: () => transporte(invocar),
  };
}

/** Whether the WhatsApp channel has a saved sign-in; unknown when the core does not say so within the limit. */
export async function transporte(invocar: Invocar): Promise<Transporte> {
  const r = await conLimite(invocar("dulvo_transporte_estado"), LIMITE_ESTADO_CANAL_MS);
  const guardada = (r as { sesionGuardada?: unknown } | null)?.sesionGuardada;
  return typeof guardada === "boolean" ? (guardada ? "vinculado" : "desvinculado") : "desconocido";
}
