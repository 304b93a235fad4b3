// Whether and what the agent answers to one customer message of a cloud conversation: nothing while the AI-general
// switch is off or unknown, nothing for an agent whose AI is off; otherwise the core's store-aware reply, or the
// test bench's when the core says the conversation is not the store's. The reply's skills say what to report.

import type { Invocar } from "../datos/nucleo";
import type { HabilidadPrueba, PedidoPrueba, RespuestaPrueba } from "../datos/probar";
import type { EntradaRespondedor, SalidaRespondedor } from "./automatico";

export const CODIGO_NO_COMPROBADA = "TL_TIENDA_CONVERSACION_NO_COMPROBADA";

export interface AgenteVivo {
  readonly id: string;
  readonly ai_enabled: number;
}

export interface DependenciasDecision {
  readonly invocar: Invocar;
  /** The AI-general switch; null when it is not known. */
  readonly iaGeneral: () => Promise<boolean | null>;
  /** The first live agent, or null. */
  readonly agente: () => Promise<AgenteVivo | null>;
  readonly probar: (pedido: PedidoPrueba) => Promise<RespuestaPrueba>;
}

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);

export function interesDe(habilidades: readonly HabilidadPrueba[]): unknown {
  const crm = habilidades.find((h) => h.clave === "crm" && h.permitida);
  return crm?.interes ?? null;
}

export function permisoDe(habilidades: readonly HabilidadPrueba[]): "si" | "no" | null {
  const seguimiento = habilidades.find((h) => h.clave === "seguimiento" && h.permitida);
  const par = seguimiento?.datos?.find(([clave]) => clave === "permiso");
  return par?.[1] === "si" || par?.[1] === "no" ? par[1] : null;
}

function respuestaDe(v: unknown): RespuestaPrueba {
  if (!esObjeto(v) || typeof v.texto !== "string" || typeof v.deriva !== "boolean") {
    throw new Error(CODIGO_NO_COMPROBADA);
  }
  return {
    ...(v as unknown as RespuestaPrueba),
    habilidades: Array.isArray(v.habilidades) ? (v.habilidades as HabilidadPrueba[]) : [],
  };
}

export function crearDecision(dep: DependenciasDecision): (e: EntradaRespondedor) => Promise<SalidaRespondedor | null> {
  return async (e) => {
    if ((await dep.iaGeneral()) !== true || e.conversacion.automatic !== true) return null;
    const agente = await dep.agente();
    if (!agente || agente.ai_enabled !== 1) return null;
    const canal = typeof e.conversacion.channel === "string" ? e.conversacion.channel : null;
    // A TikTok comment may be answered only through its own permission gate, which lives with its channel.
    if (canal === "tiktok_comment") return null;
    if (e.institucionId === "" || e.mensajeId === "") throw new Error(CODIGO_NO_COMPROBADA);
    const solicitud = {
      agenteId: agente.id,
      institucionId: e.institucionId,
      conversacionId: e.conversacion.id,
      mensajeId: e.mensajeId,
      canal,
    };
    const r = await dep.invocar("dulvo_tienda_nube_responder", { solicitud });
    let respuesta: RespuestaPrueba;
    let alEnviar: SalidaRespondedor["alEnviar"];
    if (esObjeto(r) && "usarPrueba" in r) {
      if (r.usarPrueba !== true) throw new Error(CODIGO_NO_COMPROBADA);
      respuesta = await dep.probar({ agenteId: agente.id, mensaje: e.mensaje, historial: e.historial, canal });
    } else {
      respuesta = respuestaDe(r);
      alEnviar = (mensajeId) => dep.invocar("dulvo_tienda_nube_presentado", { solicitud: { ...solicitud, mensajeId } });
    }
    return {
      ...respuesta,
      interes: interesDe(respuesta.habilidades),
      permiso: permisoDe(respuesta.habilidades),
      agenteId: agente.id,
      ...(alEnviar ? { alEnviar } : {}),
    };
  };
}
