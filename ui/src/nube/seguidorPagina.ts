// The page's one cloud port and its follower. The port is built once per page from the page's ports: the AI-general
// switch and the first live agent come from the store, replies from the store-aware command or the test bench, and
// the session token from the signed-in cloud session. The follower runs for the institution this installation was
// provisioned with, while the inbox area shows it; its notices and unread total go to whoever listens (the desktop notices).

import { crearArchivoLocal } from "../datos/archivoLocal";
import { motorLinkedInDe } from "../datos/linkedin/puerto";
import { crearIaGlobal } from "../datos/conversacionesAcciones";
import { servicioProbarDe } from "../datos/probar";
import type { Puertos } from "../datos/puertos";
import type { EventoNube } from "./bloquesSse";
import { responderNube } from "./clienteBandeja";
import type { DependenciasDecision } from "./decision";
import { crearEnvios, type Envios } from "./envios";
import { conLinkedIn, esClaveLinkedIn, responderLinkedIn } from "./linkedinBandeja";
import type { OpcionesEnvioNube } from "./enviosResponder";
import type { Almacen } from "./provision";
import { crearPuertoNube, type PuertoNube } from "./puertoNube";
import { SeguidorNube, type AvisoNube } from "./seguidorNube";
import { leerToken } from "./sesion";
import { enviarTikTokDePagina, ranuraTikTok } from "./tiktokComentariosPagina";

const porPagina = new WeakMap<Puertos, PuertoNube>();

export function almacenDePagina(): Almacen | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** What the page's automatic replies decide by: the AI-general switch, the first live agent and its reply. */
function decisionDePagina(puertos: Puertos): DependenciasDecision {
  const iaGlobal = async () => crearIaGlobal(await puertos.baseMigrada()).leer();
  return {
    invocar: puertos.invocar,
    iaGeneral: async () => {
      try {
        return (await iaGlobal())?.encendida ?? null;
      } catch {
        return null;
      }
    },
    agente: async () => {
      const e = await iaGlobal();
      return e ? { id: e.agenteId, ai_enabled: e.encendida ? 1 : 0 } : null;
    },
    probar: (pedido) => servicioProbarDe(puertos).probar(pedido),
  };
}

/** The page's cloud port, made on first use. */
export function puertoNubeDe(puertos: Puertos): PuertoNube {
  let p = porPagina.get(puertos);
  if (!p) {
    p = crearPuertoNube({
      ...decisionDePagina(puertos),
      token: () => leerToken({ base: puertos.baseMigrada }),
      almacen: almacenDePagina(),
      archivoLocal: {
        reabrirPorCliente: async (canal, stableId, mensajeId, unixEpoch) =>
          crearArchivoLocal(await puertos.baseMigrada()).reabrirPorCliente(canal, stableId, mensajeId, unixEpoch),
      },
    });
    porPagina.set(puertos, p);
  }
  return p;
}

type OyenteNube = { readonly aviso: (a: AvisoNube) => void; readonly noLeidos: (n: number) => void };
const oyentes = new Set<OyenteNube>();

/** Listens to the page follower's notices and unread total; answers the function that stops listening. */
export function escucharSeguidor(oyente: OyenteNube): () => void {
  oyentes.add(oyente);
  return () => oyentes.delete(oyente);
}

/**
 * Starts the cloud follower of one institution for whoever shows the cloud inbox; its notices and unread total reach
 * the page's listeners. Answers the follower and the function that stops it.
 */
export function iniciarSeguidorDePagina(
  puertos: Puertos,
  institucion: string,
  otroEvento?: (e: EventoNube) => void,
): { readonly seguidor: SeguidorNube; readonly detener: () => void } {
  const seguidor = new SeguidorNube({
    puerto: puertoNubeDe(puertos),
    institucion,
    ...(otroEvento ? { otroEvento } : {}),
    avisar: (a) => oyentes.forEach((o) => o.aviso(a)),
    almacen: almacenDePagina(),
    registrarFallo: puertos.registrarFallo,
    tiktok: ranuraTikTok(puertos, decisionDePagina(puertos), almacenDePagina()),
    linkedin: (p) => conLinkedIn(p, motorLinkedInDe(puertos)),
  });
  let noLeidos = -1;
  const dejar = seguidor.alCambiar(() => {
    if (seguidor.noLeidos === noLeidos) return;
    noLeidos = seguidor.noLeidos;
    oyentes.forEach((o) => o.noLeidos(noLeidos));
  });
  seguidor.iniciar();
  return {
    seguidor,
    detener: () => {
      dejar();
      seguidor.detener();
    },
  };
}

const enviosPorPagina = new WeakMap<Puertos, Envios>();

/** The page's one memory of team-reply intentions: two of them would not see each other's open sends. */
export function enviosDePagina(puertos: Puertos): Envios {
  let e = enviosPorPagina.get(puertos);
  if (!e) {
    e = crearEnvios({
      base: puertos.baseMigrada,
      alFallar: (detalle) => puertos.registrarFallo("inbox_nube_envios", detalle),
    });
    enviosPorPagina.set(puertos, e);
  }
  return e;
}

/** A team reply through the signed-in session; a TikTok comment reply goes through the page's TikTok adapter. */
export const enviarDePagina =
  (puertos: Puertos) => (institucion: string, conversacion: string, contenido: string, o: OpcionesEnvioNube) =>
    esClaveLinkedIn(conversacion)
      ? responderLinkedIn(motorLinkedInDe(puertos), conversacion, contenido, o)
      : o.canal === "tiktok_comment"
        ? enviarTikTokDePagina(puertos, puertoNubeDe(puertos), decisionDePagina(puertos).agente, almacenDePagina())(
            institucion,
            conversacion,
            contenido,
            o,
          )
        : responderNube(institucion, conversacion, contenido, {
            ...o,
            token: () => leerToken({ base: puertos.baseMigrada }),
          });
