// The open conversation's messages: the first page with what was announced while it loaded, older pages on
// request, live additions cut to the newest 400, and changes of messages that are not loaded yet kept aside until
// they are (the 1,000 most recently written).

import type { Envio, Mensaje, PaginaTranscripto } from "../../datos/mensajes";
import type { Reaccion } from "../../datos/mensajesModelo";

export const PAGINA = 20;
export const TOPE_MENSAJES = 400;
export const TOPE_PENDIENTES = 1_000;

type Cambio = Partial<Pick<Mensaje, "content" | "editedAt" | "deliveryStatus" | "reacciones" | "envio" | "medios">>;

export interface EstadoHilo {
  readonly mensajes: readonly Mensaje[];
  readonly cargando: boolean;
  readonly cargandoMas: boolean;
  readonly hayMas: boolean;
  readonly ancla: number | null;
  readonly error: "leer" | null;
  readonly errorEnvio: "envio" | "reaccion" | null;
  /** Announced while the first page loads; null once it has arrived. */
  readonly bufer: readonly Mensaje[] | null;
  /** Insertion order is recency of the write: the first key is the one dropped. */
  readonly pendientes: ReadonlyMap<string, Cambio>;
  /** Raised whenever a running older-page read must be ignored. */
  readonly generacionMas: number;
}

export type AccionHilo =
  | { readonly t: "abrir" }
  | { readonly t: "primera"; readonly pagina: PaginaTranscripto }
  | { readonly t: "falloLeer" }
  | { readonly t: "masInicio" }
  | { readonly t: "mas"; readonly pagina: PaginaTranscripto; readonly generacion: number }
  | { readonly t: "agregar"; readonly mensaje: Mensaje }
  | { readonly t: "actualizar"; readonly mensaje: Mensaje }
  | { readonly t: "envio"; readonly id: string; readonly envio: Envio | null }
  | { readonly t: "reacciones"; readonly id: string; readonly reacciones: Reaccion[] }
  | { readonly t: "falloEnvio"; readonly clase: "envio" | "reaccion" }
  | { readonly t: "quitarError" };

export const HILO_VACIO: EstadoHilo = {
  mensajes: [],
  cargando: false,
  cargandoMas: false,
  hayMas: false,
  ancla: null,
  error: null,
  errorEnvio: null,
  bufer: null,
  pendientes: new Map(),
  generacionMas: 0,
};

function conPendiente(pendientes: ReadonlyMap<string, Cambio>, id: string, cambio: Cambio): Map<string, Cambio> {
  const nuevo = new Map(pendientes);
  const previo = nuevo.get(id);
  nuevo.delete(id);
  nuevo.set(id, { ...previo, ...cambio });
  while (nuevo.size > TOPE_PENDIENTES) nuevo.delete(nuevo.keys().next().value!);
  return nuevo;
}

function aplicar(m: Mensaje, pendientes: ReadonlyMap<string, Cambio>): Mensaje {
  const cambio = pendientes.get(m.id);
  return cambio ? { ...m, ...cambio } : m;
}

/** The newest 400, with has-more and its anchor at the first kept message when some were cut. */
function recortar(e: EstadoHilo, mensajes: readonly Mensaje[]): Partial<EstadoHilo> {
  if (mensajes.length <= TOPE_MENSAJES) return { mensajes };
  const kept = mensajes.slice(mensajes.length - TOPE_MENSAJES);
  return {
    mensajes: kept,
    hayMas: true,
    ancla: kept[0]!.orden,
    cargandoMas: false,
    generacionMas: e.generacionMas + 1,
  };
}

function reemplazar(e: EstadoHilo, id: string, f: (m: Mensaje) => Mensaje): readonly Mensaje[] {
  const i = e.mensajes.findIndex((m) => m.id === id);
  if (i < 0) return e.mensajes;
  const copia = [...e.mensajes];
  copia[i] = f(copia[i]!);
  return copia;
}

export function reducirHilo(e: EstadoHilo, a: AccionHilo): EstadoHilo {
  switch (a.t) {
    case "abrir":
      return { ...HILO_VACIO, cargando: true, bufer: [], generacionMas: e.generacionMas + 1 };
    case "primera": {
      const ids = new Set(a.pagina.mensajes.map((m) => m.id));
      const todos = [...a.pagina.mensajes, ...(e.bufer ?? []).filter((m) => !ids.has(m.id))].map((m) =>
        aplicar(m, e.pendientes),
      );
      const base = { ...e, cargando: false, bufer: null, hayMas: a.pagina.hayMasAntes, ancla: a.pagina.ancla };
      return { ...base, ...recortar(base, todos) };
    }
    case "falloLeer":
      return { ...e, cargando: false, cargandoMas: false, bufer: null, error: "leer" };
    case "masInicio":
      return { ...e, cargandoMas: true };
    case "mas": {
      if (a.generacion !== e.generacionMas) return e;
      const ids = new Set(e.mensajes.map((m) => m.id));
      const nuevos = a.pagina.mensajes.filter((m) => !ids.has(m.id)).map((m) => aplicar(m, e.pendientes));
      return {
        ...e,
        cargandoMas: false,
        mensajes: [...nuevos, ...e.mensajes],
        hayMas: a.pagina.hayMasAntes,
        ancla: a.pagina.ancla,
      };
    }
    case "agregar": {
      if (e.bufer) {
        if (e.bufer.some((m) => m.id === a.mensaje.id)) return e;
        return { ...e, bufer: [...e.bufer, a.mensaje] };
      }
      if (e.mensajes.some((m) => m.id === a.mensaje.id)) return e;
      return { ...e, ...recortar(e, [...e.mensajes, aplicar(a.mensaje, e.pendientes)]) };
    }
    case "actualizar": {
      const m = a.mensaje;
      const cambio: Cambio = {
        content: m.content,
        editedAt: m.editedAt,
        deliveryStatus: m.deliveryStatus,
        reacciones: m.reacciones,
        envio: m.envio,
        medios: m.medios,
      };
      const pendientes = conPendiente(e.pendientes, m.id, cambio);
      return { ...e, pendientes, mensajes: reemplazar(e, m.id, (v) => ({ ...v, ...cambio })) };
    }
    case "envio":
      return { ...e, mensajes: reemplazar(e, a.id, (v) => ({ ...v, envio: a.envio })) };
    case "reacciones":
      return {
        ...e,
        pendientes: conPendiente(e.pendientes, a.id, { reacciones: a.reacciones }),
        mensajes: reemplazar(e, a.id, (v) => ({ ...v, reacciones: a.reacciones })),
      };
    case "falloEnvio":
      return { ...e, errorEnvio: a.clase };
    case "quitarError":
      return { ...e, errorEnvio: null };
  }
}
