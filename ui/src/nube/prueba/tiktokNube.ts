// The fake cloud with a signed-in session and a provision whose ids are UUIDs, as the TikTok comment tests need.

import type { Base } from "../../datos/base";
import { SUPABASE_PUBLICABLE } from "../cuenta";
import { provisionar, type Provision } from "../provision";
import { acceder, type AjustesPeticion } from "../sesion";
import type { EventoNube } from "../bloquesSse";
import type { PaginaLista, PuertoSeguidor } from "../seguidorNube";
import type { ComentarioTikTok } from "../tiktokComentarios";
import type { NubeFalsa } from "./nubeFalsa";

export interface TikTokPreparado {
  /** The cloud inbox's request settings. */
  readonly ajustes: AjustesPeticion;
  readonly provision: Provision;
  readonly token: () => Promise<string | null>;
}

export async function prepararTikTok(nube: NubeFalsa, base: Base): Promise<TikTokPreparado> {
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  const acceso: AjustesPeticion["acceso"] = (f) => acceder(entorno, f);
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
  await nube.control("POST", "/tiktok/provision", { sub: "u-1" });
  const p = await provisionar({ base: nube.origenes.api, techoMs: 15_000, acceso }, null);
  if (!p.ok) throw new Error(p.motivo);
  return {
    ajustes: { base: nube.origenes.bandeja, techoMs: 15_000, acceso },
    provision: { institutionId: p.institutionId, configurationId: p.configurationId, snippet: p.snippet },
    token: () => Promise.resolve(s.access_token),
  };
}

export const sembrarComentarios = async (nube: NubeFalsa, ...comentarios: Record<string, unknown>[]) =>
  (await nube.control<{ comments: ComentarioTikTok[] }>("POST", "/tiktok/comentarios", { comentarios })).comments;

/** The bodies of the reply POSTs the fake received, in order. */
export const posteosTikTok = async (nube: NubeFalsa): Promise<unknown[]> =>
  (await nube.registro())
    .filter((p) => p.metodo === "POST" && p.ruta.endsWith("/reply"))
    .map((p) => JSON.parse(p.cuerpo) as unknown);

/**
 * The follower's plain port with an empty list: only the TikTok slot has rows. The live stream's handler goes to
 * `alSuscribir`, so that a test can play plain events.
 */
export function puertoPlanoVacio(alSuscribir: (alEvento: (e: EventoNube) => void) => void): PuertoSeguidor {
  return {
    listar: () =>
      Promise.resolve({
        error: false,
        message: "Success",
        data: { items: [], total_count: 0, total_pages: 0, page_number: 0, page_size: 20 } satisfies PaginaLista,
      }),
    mensajes: () => Promise.reject(new Error("plain messages")),
    marcarVista: () => Promise.resolve({ error: false, data: { message: "" }, message: "Success" }),
    tomar: () => Promise.resolve({ error: false, data: { message: "" }, message: "Success" }),
    suscribir: (_i, alEvento) => {
      alSuscribir(alEvento);
      return () => undefined;
    },
    automatizar: () => Promise.reject(new Error("plain responder")),
    anotarNegativa: () => Promise.resolve({ ok: true }),
    reintentarTraspasos: () => Promise.resolve([]),
  };
}
