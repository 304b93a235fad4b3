// The page's one TikTok adapter, built over the store's cloud session and the cached provision, and the follower's
// TikTok slot that uses it. The panels take the same adapter (`adaptadorTikTokDe`), so that the session, the reply
// memories and the seen marks are one per page.

import type { BaseDatos, Transaccion } from "../datos/base";
import type { Puertos } from "../datos/puertos";
import type { DependenciasDecision } from "./decision";
import type { OpcionesEnvioNube, RespuestaEnvio } from "./enviosResponder";
import { ORIGENES } from "./origenes";
import { institucionLocal, provisionLocal, type Almacen } from "./provision";
import type { PuertoSeguidor } from "./seguidorNube";
import { ajustesPeticion, leerToken } from "./sesion";
import { leerCanalTikTok } from "./tiktokCanal";
import { crearAdaptadorTikTok, type AdaptadorTikTok, type PuertoPlano } from "./tiktokComentariosAdaptador";
import { permisoTikTok } from "./tiktokComentariosPermiso";
import { conTikTok } from "./tiktokComentariosSeguidor";

const porPagina = new WeakMap<Puertos, AdaptadorTikTok>();

/** The page's TikTok adapter over the plain cloud-inbox functions, made on first use. */
export function adaptadorTikTokDe(puertos: Puertos, plano: PuertoPlano, almacen: Almacen | null): AdaptadorTikTok {
  let a = porPagina.get(puertos);
  if (!a) {
    const entorno = { base: puertos.baseMigrada };
    a = crearAdaptadorTikTok(plano, {
      ajustes: ajustesPeticion(entorno, ORIGENES.bandeja),
      provision: () => provisionLocal(almacen),
      institucionLocal: () => institucionLocal(almacen),
      token: () => leerToken(entorno),
    });
    porPagina.set(puertos, a);
  }
  return a;
}

// The store is opened when the gate first reads it.
function lecturaDiferida(base: () => Promise<BaseDatos>): Pick<Transaccion, "select"> {
  return { select: async (sql, params) => (await base()).select(sql, params) };
}

/** The gate's reads: the store, the cached provision and the agent's TikTok channel as the cloud reports it. */
function puertaDe(puertos: Puertos, almacen: Almacen | null) {
  const ajustes = ajustesPeticion({ base: puertos.baseMigrada }, ORIGENES.bandeja);
  return {
    base: lecturaDiferida(puertos.baseMigrada),
    provision: () => provisionLocal(almacen),
    leerCanal: (configuracion: string, institucion: string) => leerCanalTikTok(ajustes, configuracion, institucion),
  };
}

/**
 * The follower's TikTok slot: the AI switch, the agent and the agent's reply are the page's own decision
 * dependencies; the gate reads the store and asks the cloud for the agent's TikTok channel.
 */
export function ranuraTikTok(
  puertos: Puertos,
  decision: Pick<DependenciasDecision, "iaGeneral" | "agente" | "probar">,
  almacen: Almacen | null,
): (puerto: PuertoSeguidor) => PuertoSeguidor {
  return (puerto) => {
    const gate = puertaDe(puertos, almacen);
    return conTikTok(puerto, {
      adaptador: adaptadorTikTokDe(puertos, puerto, almacen),
      iaGeneral: decision.iaGeneral,
      agente: decision.agente,
      permitido: (agenteId, fila, institucionId) =>
        permisoTikTok(gate, agenteId, { conversacion: fila, institucionId }, false),
      redactar: decision.probar,
    });
  };
}

/**
 * An operator's reply in a TikTok comment conversation, through the page's adapter: the gate is asked for a person
 * (the agent's own TikTok settings do not bind the operator) just before the request.
 */
export function enviarTikTokDePagina(
  puertos: Puertos,
  plano: PuertoPlano,
  agente: DependenciasDecision["agente"],
  almacen: Almacen | null,
) {
  return (institucion: string, conversacion: string, texto: string, o: OpcionesEnvioNube): Promise<RespuestaEnvio> => {
    const a = adaptadorTikTokDe(puertos, plano, almacen);
    return a.responderHumanoTikTok(institucion, conversacion, texto, {
      llave: o.llave,
      ...(o.comentarioId ? { comentarioId: o.comentarioId } : {}),
      permitido: async () => {
        const fila = a.conversacionTikTok(conversacion);
        if (!fila) return false;
        // A person is not bound by the agent's own TikTok settings, so a page without a live agent may still answer.
        const agenteLocal = await agente().catch(() => null);
        const entrada = { conversacion: fila, institucionId: institucion };
        return permisoTikTok(puertaDe(puertos, almacen), agenteLocal?.id ?? "", entrada, true);
      },
    });
  };
}
