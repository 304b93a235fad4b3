// The follower's port with TikTok comments in it: the list, threads, seen marks, take-overs and the live stream go
// through the TikTok adapter, and a TikTok comment handed to the automatic responder is answered by the agent only
// while the AI is on, the permission gate opens and the comment is still the version the poll announced. A
// hand-over is never reported for TikTok: who controls a comment thread is the cloud's to say.

import type { PedidoPrueba, RespuestaPrueba } from "../datos/probar";
import type { ConversacionNube } from "./clienteBandeja";
import type { AgenteVivo } from "./decision";
import type { PuertoSeguidor } from "./seguidorNube";
import type { AdaptadorTikTok } from "./tiktokComentariosAdaptador";

export interface DependenciasSeguidorTikTok {
  readonly adaptador: AdaptadorTikTok;
  /** The AI-general switch; null when it is not known. */
  readonly iaGeneral: () => Promise<boolean | null>;
  /** The first live agent, or null. */
  readonly agente: () => Promise<AgenteVivo | null>;
  /** The permission gate for the agent's reply (see `permisoTikTok`). */
  readonly permitido: (agenteId: string, fila: ConversacionNube, institucion: string) => Promise<boolean>;
  /** The agent's reply to the comment. */
  readonly redactar: (pedido: PedidoPrueba) => Promise<RespuestaPrueba>;
}

export function conTikTok(puerto: PuertoSeguidor, dep: DependenciasSeguidorTikTok): PuertoSeguidor {
  const a = dep.adaptador;
  return {
    ...puerto,
    listar: (i, o) => a.listar(i, o),
    mensajes: (i, c, pagina) => a.mensajes(i, c, pagina),
    marcarVista: (i, c, vista) => a.marcarVista(i, c, vista),
    tomar: (i, c, automatic) => a.tomar(i, c, automatic),
    suscribir: (i, alEvento, alVivo) => a.suscribir(i, alEvento, alVivo),
    automatizar: async (institucion, conversacion, mensaje, fila, opciones) => {
      if (!a.esTikTok(conversacion)) return puerto.automatizar(institucion, conversacion, mensaje, fila, opciones);
      const comentario = a.comentarioTikTok(mensaje._id);
      if (!comentario) return false;
      const version = comentario.control_version;
      const actual = a.conversacionTikTok(conversacion);
      if (!actual || !a.validarComentarioTikTok(conversacion, comentario.id, version)) return false;
      if ((await dep.iaGeneral()) !== true) return false;
      const agente = await dep.agente();
      if (!agente || agente.ai_enabled !== 1) return false;
      if (!(await dep.permitido(agente.id, actual, institucion))) return false;
      const r = await dep.redactar({
        agenteId: agente.id,
        mensaje: comentario.text,
        historial: [],
        canal: "tiktok_comment",
      });
      if (r.deriva || r.texto.trim() === "") return false;
      await a.responder(institucion, conversacion, r.texto, { mensajeId: comentario.id, version });
      return false;
    },
  };
}
