// The activation progress as the frame needs it: five steps, each confirmed done, confirmed missing or unknown.
// A fact that cannot be read is unknown, never missing, so a failed read never closes an area.

import type { BaseDatos } from "../datos/base";
import { conLimite, LIMITE_ESTADO_CANAL_MS } from "../datos/limite";
import type { Invocar } from "../datos/nucleo";
import type { PaginasMeta } from "../nube/meta";

export { conLimite, LIMITE_ESTADO_CANAL_MS };

export type EstadoPaso = "hecho" | "pendiente" | "no_se_sabe";

export interface Avance {
  readonly cuenta: EstadoPaso;
  readonly canales: EstadoPaso;
  readonly documentos: EstadoPaso;
  readonly agente: EstadoPaso;
  readonly motor: EstadoPaso;
}

export const AVANCE_DESCONOCIDO: Avance = {
  cuenta: "no_se_sabe",
  canales: "no_se_sabe",
  documentos: "no_se_sabe",
  agente: "no_se_sabe",
  motor: "no_se_sabe",
};

export function pasoDe(hecho: boolean | null): EstadoPaso {
  return hecho === null ? "no_se_sabe" : hecho ? "hecho" : "pendiente";
}

async function oNull<T>(f: () => Promise<T>): Promise<T | null> {
  try {
    return await f();
  } catch {
    return null;
  }
}

/** Whether a Meta page is active on Facebook or Instagram; null when the list is unknown. Without a verified account
 *  there are no pages, so the list counts as empty. */
async function paginasActivas(
  cuentaVerificada: boolean | null,
  paginasMeta: (() => Promise<PaginasMeta>) | undefined,
): Promise<boolean | null> {
  if (cuentaVerificada === false) return false;
  if (cuentaVerificada !== true || !paginasMeta) return null;
  const r = await oNull(paginasMeta);
  if (!r?.ok) return null;
  return r.paginas.some((p) => p.activa && (p.plataforma === "facebook" || p.plataforma === "instagram"));
}

/** The channels step from the WhatsApp fact (not true) and the Meta pages. */
function conPaginaMeta(whatsapp: boolean | null, meta: boolean | null): boolean | null {
  if (meta === true) return true;
  return whatsapp === false && meta === false ? false : null;
}

/** Whether the agent's chosen engine stands measured and ready; null when there is no choice or it cannot be told. */
export type MotorListo = (agenteId: string) => Promise<boolean | null>;

/**
 * Reads the facts behind the steps, each on its own: the account, the agents, their documents, WhatsApp, the Meta
 * pages and the first agent's engine. The pages are asked of the cloud only when WhatsApp does not already settle the
 * step and the account is verified; without `paginasMeta` they stay unknown.
 */
export async function leerAvance(
  baseMigrada: () => Promise<BaseDatos>,
  invocar: Invocar,
  motorListo?: MotorListo,
  paginasMeta?: () => Promise<PaginasMeta>,
): Promise<Avance> {
  const base = await baseMigrada();
  const [cuenta, agentes, duenoCanal, sesion] = await Promise.all([
    oNull(() => base.select("SELECT verificado_en FROM dulvo_cuenta WHERE id = 'local'")),
    oNull(() => base.select("SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL ORDER BY created_at, id")),
    oNull(() =>
      base.select(
        "SELECT c.agente_id FROM dulvo_canal c JOIN dulvo_agentes a ON a.id = c.agente_id WHERE c.id = 'local'",
      ),
    ),
    conLimite(invocar("dulvo_transporte_estado"), LIMITE_ESTADO_CANAL_MS),
  ]);

  const cuentaVerificada = cuenta === null ? null : cuenta.length > 0 && cuenta[0]?.["verificado_en"] != null;
  const guardada = (sesion as { sesionGuardada?: unknown } | null)?.sesionGuardada;
  const whatsapp = duenoCanal === null || typeof guardada !== "boolean" ? null : guardada && duenoCanal.length > 0;
  const canalVinculado =
    whatsapp === true ? true : conPaginaMeta(whatsapp, await paginasActivas(cuentaVerificada, paginasMeta));
  const primero = agentes?.[0]?.["id"];
  let documentos: number | null = agentes === null ? null : 0;
  let motor: boolean | null = null;
  if (typeof primero === "string") {
    const [filas, listo] = await Promise.all([
      oNull(() =>
        base.select("SELECT COUNT(*) AS n FROM dulvo_documentos WHERE agente_id = ? AND pending_delete = 0", [primero]),
      ),
      motorListo ? oNull(() => motorListo(primero)) : Promise.resolve(null),
    ]);
    const n = filas?.[0]?.["n"];
    documentos = typeof n === "number" ? n : null;
    motor = listo;
  }

  return {
    cuenta: pasoDe(cuentaVerificada),
    canales: pasoDe(canalVinculado),
    documentos: pasoDe(documentos === null ? null : documentos > 0),
    agente: pasoDe(agentes === null ? null : agentes.length > 0),
    motor: pasoDe(motor),
  };
}
