// Which signed-in cloud account and which agent the LinkedIn engine works for. The scope names both, so that a
// switch of account or agent mid-operation is seen as a different scope and ends the operation.

import type { Fallo } from "../../nube/cuenta";
import type { BaseDatos, Transaccion } from "../base";
import { ErrorLinkedIn } from "./cliente";

export interface Contexto {
  readonly scope: string;
  readonly agenteLocal: string;
  readonly agenteRemoto: string;
  readonly institucionId: string;
}

export type ResultadoProvision =
  { readonly ok: true; readonly institutionId: string; readonly configurationId: string } | Fallo;

interface Datos {
  readonly claveCuenta: string;
  readonly agente: string;
}

async function leerDatos(tx: Transaccion): Promise<Datos | null> {
  const [c] = await tx.select<{ email: string; verificado_en: string | null; remoto_id: string | null }>(
    "SELECT email, verificado_en, remoto_id FROM dulvo_cuenta WHERE id = 'local'",
  );
  if (!c?.verificado_en || !c.remoto_id || c.email.trim() === "") return null;
  const [a] = await tx.select<{ id: string }>(
    "SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1 ORDER BY created_at, id LIMIT 1",
  );
  if (!a) return null;
  return { claveCuenta: JSON.stringify([JSON.stringify(["cuenta", c.email]), c.remoto_id]), agente: a.id };
}

const scopeDe = (d: Datos, p: { institutionId: string; configurationId: string }) =>
  JSON.stringify(["linkedin", d.claveCuenta, d.agente, p.configurationId, p.institutionId]);

export interface Contextos {
  /** The context now; asks the cloud for the provision when this account has none yet. */
  obtener(agenteLocal?: string, scope?: string): Promise<Contexto>;
  /** The current scope as seen inside `tx`, without asking the cloud; null when there is none. */
  scopeEn(tx: Transaccion): Promise<string | null>;
}

export function crearContextos(
  base: () => Promise<BaseDatos>,
  provision: () => Promise<ResultadoProvision>,
): Contextos {
  const provisiones = new Map<string, { institutionId: string; configurationId: string }>();

  async function scopeEn(tx: Transaccion): Promise<string | null> {
    const d = await leerDatos(tx);
    const p = d ? provisiones.get(d.claveCuenta) : undefined;
    return d && p ? scopeDe(d, p) : null;
  }

  async function obtener(agenteLocal?: string, scope?: string): Promise<Contexto> {
    const b = await base();
    const d = await leerDatos(b);
    if (!d) throw new ErrorLinkedIn("sin_sesion");
    let p = provisiones.get(d.claveCuenta);
    if (!p) {
      const r = await provision();
      if (!r.ok) throw new ErrorLinkedIn(r.clase);
      const despues = await leerDatos(b);
      if (!despues || despues.claveCuenta !== d.claveCuenta || despues.agente !== d.agente) {
        throw new ErrorLinkedIn("cuenta_cambio");
      }
      p = { institutionId: r.institutionId, configurationId: r.configurationId };
      provisiones.set(d.claveCuenta, p);
    }
    const ctx: Contexto = {
      scope: scopeDe(d, p),
      agenteLocal: d.agente,
      agenteRemoto: p.configurationId,
      institucionId: p.institutionId,
    };
    if (
      (agenteLocal !== undefined && agenteLocal !== ctx.agenteLocal) ||
      (scope !== undefined && scope !== ctx.scope)
    ) {
      throw new ErrorLinkedIn("cuenta_cambio");
    }
    return ctx;
  }

  return { obtener, scopeEn };
}
