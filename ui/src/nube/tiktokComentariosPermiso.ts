// Whether the agent (or a person) may answer a TikTok comment conversation: the cached provision must name the
// conversation's institution and agent, the agent's own TikTok settings must be on for the account and the customer
// must not have refused follow-ups (not for a person), and the cloud must still let the account read and write
// comments. Anything that cannot be checked closes the gate.

import type { Transaccion } from "../datos/base";
import type { EntradaRespondedor } from "./automatico";
import type { Provision } from "./provision";
import type { CanalTikTok } from "./tiktokCanal";

export interface DependenciasPermisoTikTok {
  readonly base: Pick<Transaccion, "select">;
  readonly provision: () => Provision | null;
  /** The agent configuration's TikTok channel as the cloud reports it. */
  readonly leerCanal: (configuracion: string, institucion: string) => Promise<CanalTikTok>;
}

const mismo = (a: unknown, b: unknown) =>
  typeof a === "string" && typeof b === "string" && a !== "" && a.toLowerCase() === b.toLowerCase();

async function ajustesLocales(
  dep: DependenciasPermisoTikTok,
  agenteId: string,
  cuenta: string,
  conversacion: string,
): Promise<boolean> {
  const [a] = await dep.base.select<{ enabled: number; mode: string; account_ids: string }>(
    "SELECT enabled, mode, account_ids FROM dulvo_agente_tiktok WHERE agente_id = ?",
    [agenteId],
  );
  if (!a || a.enabled !== 1 || (a.mode !== "comments" && a.mode !== "both")) return false;
  const cuentas: unknown = JSON.parse(a.account_ids);
  if (!Array.isArray(cuentas) || !cuentas.some((c) => mismo(c, cuenta))) return false;
  const [p] = await dep.base.select<{ permiso: number }>(
    "SELECT permiso FROM dulvo_crm_permisos_tiktok WHERE canal = 'tiktok' AND nube_conversacion_id = ?",
    [conversacion],
  );
  return p?.permiso !== 0;
}

/** The gate; `agenteId` is the local agent whose TikTok settings apply. Never throws. */
export async function permisoTikTok(
  dep: DependenciasPermisoTikTok,
  agenteId: string,
  entrada: Pick<EntradaRespondedor, "conversacion" | "institucionId">,
  paraPersona: boolean,
): Promise<boolean> {
  try {
    const c = entrada.conversacion;
    const cuenta = c.tiktok_account_id;
    const institucion = entrada.institucionId;
    if (c.channel !== "tiktok_comment" || typeof cuenta !== "string" || cuenta === "" || institucion === "") {
      return false;
    }
    const p = dep.provision();
    if (!p || !mismo(p.institutionId, institucion) || !mismo(p.configurationId, c.agent_id)) return false;
    if (!paraPersona && !(await ajustesLocales(dep, agenteId, cuenta, c.id))) return false;
    const canal = await dep.leerCanal(p.configurationId, p.institutionId);
    if (!canal.ok) return false;
    const a = canal.accounts.find((x) => mismo(x.id, cuenta));
    const comentarios = a?.capabilities.comments;
    if (!a || (a.state !== "connected" && a.state !== "expiring") || a.provider !== "business") return false;
    if (!comentarios?.available || comentarios.read !== true || comentarios.write !== true) return false;
    // The provision or the local settings may have changed while the cloud answered.
    const despues = dep.provision();
    if (!despues || despues.institutionId !== p.institutionId || despues.configurationId !== p.configurationId) {
      return false;
    }
    return paraPersona || (await ajustesLocales(dep, agenteId, cuenta, c.id));
  } catch {
    return false;
  }
}
