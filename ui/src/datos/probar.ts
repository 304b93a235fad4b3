// The agent test bench's service: one test reply through the core's reply pipeline, nothing sent or stored. Shared
// by the whole page (the test screens, the cloud responder and the drafting of posts all go through it), so that
// the failure reports left pending by one caller are sent by the next.

import type { BaseDatos } from "./base";
import { textoDeFallo, type Invocar, type ValorJson } from "./nucleo";

export const CODIGOS_PUBLICOS = [
  "TL_PRUEBA_IA_NO_LISTA",
  "TL_PRUEBA_IA_SIN_RESPUESTA",
  "TL_PRUEBA_RESPUESTA_VACIA",
  "TL_PRUEBA_AGENTE_NO_DISPONIBLE",
  "TL_PRUEBA_PREPARACION",
  "TL_PRUEBA_CANCELADA",
] as const;
export type CodigoPublico = (typeof CODIGOS_PUBLICOS)[number];

export const CLAVE_RECHAZOS_PENDIENTES = "tirsa-dulvo:probar-rechazos-pendientes:v1";
export const TOPE_RECHAZOS_PENDIENTES = 10;

/** One earlier turn of a test conversation as the core takes it. */
export interface TurnoHistorial {
  readonly del_negocio: boolean;
  readonly texto: string;
}

/** One skill request of a test reply. */
export interface HabilidadPrueba {
  readonly clave: string;
  readonly nombre?: string;
  readonly permitida: boolean;
  readonly datos?: readonly (readonly [string, string])[];
  readonly interes?: unknown;
  readonly reservaria?: string | null;
  readonly duracion?: number | null;
  readonly pedido?: string | null;
  readonly enlace?: boolean;
  readonly oportunidad?: string | null;
}

/** The fields of a test answer that the interface reads; the core sends more. */
export interface RespuestaPrueba {
  readonly texto: string;
  readonly cerebro?: unknown;
  readonly documentos: number;
  readonly deriva: boolean;
  readonly avisa_al_cliente: boolean;
  readonly motivo: string;
  readonly habilidades: readonly HabilidadPrueba[];
}

export interface PedidoPrueba {
  readonly agenteId: string;
  readonly mensaje: string;
  readonly historial: readonly TurnoHistorial[];
  readonly canal?: string | null;
  readonly solicitudId?: string;
}

export interface ServicioProbar {
  /** Runs one test reply; fails with a public code, or with the raw text when its report could not be made. */
  readonly probar: (pedido: PedidoPrueba) => Promise<RespuestaPrueba>;
  /** Flags the running test with that id; true when one was found. */
  readonly cancelar: (solicitudId: string) => Promise<boolean>;
}

type AlmacenTexto = Pick<Storage, "getItem" | "setItem">;

export interface DependenciasProbar {
  readonly invocar: Invocar;
  readonly base: () => Promise<BaseDatos>;
  readonly almacen?: AlmacenTexto | null;
  readonly ahora?: () => number;
  readonly aleatorio?: () => number;
  readonly nuevoId?: () => string;
}

/** The public code that a failure text is, exactly, once trimmed and without a leading "Error:"; else null. */
export function codigoPublico(texto: string): CodigoPublico | null {
  let t = texto.trim();
  if (t.startsWith("Error:")) t = t.slice("Error:".length).trim();
  return (CODIGOS_PUBLICOS as readonly string[]).includes(t) ? (t as CodigoPublico) : null;
}

const CLAVES_ERROR: Partial<Record<CodigoPublico, string>> = {
  TL_PRUEBA_IA_NO_LISTA: "probar.errores.iaNoLista",
  TL_PRUEBA_IA_SIN_RESPUESTA: "probar.errores.iaSinRespuesta",
  TL_PRUEBA_RESPUESTA_VACIA: "probar.errores.respuestaVacia",
  TL_PRUEBA_AGENTE_NO_DISPONIBLE: "probar.errores.agenteNoDisponible",
  TL_PRUEBA_CANCELADA: "probar.errores.cancelada",
};

/** The message key for a failure text; anything that is not a known code reads as a preparation failure. */
export function claveDeError(texto: string): string {
  const codigo = codigoPublico(texto);
  return (codigo && CLAVES_ERROR[codigo]) ?? "probar.errores.preparacion";
}

interface Pendiente {
  readonly id: string;
}

function leerPendientes(almacen: AlmacenTexto | null): Pendiente[] {
  try {
    const v: unknown = JSON.parse(almacen?.getItem(CLAVE_RECHAZOS_PENDIENTES) ?? "[]");
    if (!Array.isArray(v)) return [];
    return v.filter(
      (e): e is Pendiente => typeof e === "object" && e !== null && typeof (e as { id?: unknown }).id === "string",
    );
  } catch {
    return [];
  }
}

function guardarPendientes(almacen: AlmacenTexto | null, lista: readonly Pendiente[]): void {
  try {
    almacen?.setItem(
      CLAVE_RECHAZOS_PENDIENTES,
      JSON.stringify(lista.slice(-TOPE_RECHAZOS_PENDIENTES).map((p) => ({ id: p.id }))),
    );
  } catch {
    // a full or refused storage loses only the note that a report is owed
  }
}

function quitarPendiente(almacen: AlmacenTexto | null, id: string): void {
  guardarPendientes(
    almacen,
    leerPendientes(almacen).filter((p) => p.id !== id),
  );
}

// The core answers the result as JSON text; a bridge that already parsed it hands over the object.
function aRespuesta(crudo: unknown): RespuestaPrueba {
  const valor: unknown = typeof crudo === "string" ? JSON.parse(crudo) : crudo;
  const o = (typeof valor === "object" && valor !== null ? valor : {}) as Record<string, unknown>;
  return {
    ...o,
    texto: typeof o.texto === "string" ? o.texto : "",
    documentos: typeof o.documentos === "number" ? o.documentos : 0,
    deriva: o.deriva === true,
    avisa_al_cliente: o.avisa_al_cliente === true,
    motivo: typeof o.motivo === "string" ? o.motivo : "",
    habilidades: Array.isArray(o.habilidades) ? (o.habilidades as HabilidadPrueba[]) : [],
  };
}

export function crearServicioProbar(dep: DependenciasProbar): ServicioProbar {
  const almacen = dep.almacen === undefined ? (globalThis.localStorage ?? null) : dep.almacen;
  const ahora = dep.ahora ?? Date.now;
  const aleatorio = dep.aleatorio ?? Math.random;
  const nuevoId = dep.nuevoId ?? (() => globalThis.crypto.randomUUID());

  async function motorDe(agenteId: string): Promise<string | null> {
    const base = await dep.base();
    const filas = await base.select<{ cli: string | null; cli_elegido: number | null }>(
      "SELECT cli, cli_elegido FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL",
      [agenteId],
    );
    const fila = filas[0];
    return fila && fila.cli_elegido === 1 && fila.cli ? fila.cli : null;
  }

  // Oldest first; the first failure stops the round so that the order survives to the next one.
  async function enviarPendientes(): Promise<void> {
    for (const p of leerPendientes(almacen)) {
      try {
        await dep.invocar("dulvo_probar_registrar_rechazo", { detalle: `rechazo desconocido pendiente ${p.id}` });
      } catch {
        return;
      }
      quitarPendiente(almacen, p.id);
    }
  }

  async function clasificar(texto: string): Promise<string> {
    if (codigoPublico(texto)) return texto;
    const id = `${ahora()}-${aleatorio().toString(36).slice(2)}`;
    guardarPendientes(almacen, [...leerPendientes(almacen), { id }]);
    try {
      const codigo = await dep.invocar("dulvo_probar_registrar_rechazo", { detalle: texto });
      quitarPendiente(almacen, id);
      return typeof codigo === "string" && codigo !== "" ? codigo : texto;
    } catch {
      return texto;
    }
  }

  async function probar(pedido: PedidoPrueba): Promise<RespuestaPrueba> {
    let motor: string | null = null;
    try {
      motor = await motorDe(pedido.agenteId);
    } catch {
      // without the engine only the health report is skipped; the core says itself whether the agent exists
    }
    await enviarPendientes();
    const informar = async (termino: boolean) => {
      if (motor === null) return;
      try {
        await dep.invocar("dulvo_estado_ia_registrar_prueba", { cli: motor, termino });
      } catch {
        // the health record is a side note; the test's own outcome stands
      }
    };
    let respuesta: unknown;
    try {
      respuesta = await dep.invocar("dulvo_probar_agente", {
        agenteId: pedido.agenteId,
        mensaje: pedido.mensaje,
        historial: pedido.historial as unknown as ValorJson,
        canal: pedido.canal ?? null,
        solicitudId: pedido.solicitudId ?? nuevoId(),
      });
    } catch (fallo) {
      const texto = await clasificar(textoDeFallo(fallo));
      await informar(false);
      throw new Error(texto, { cause: fallo });
    }
    await informar(true);
    return aRespuesta(respuesta);
  }

  return {
    probar,
    cancelar: async (solicitudId) => (await dep.invocar("dulvo_probar_cancelar", { solicitudId })) === true,
  };
}

const porPagina = new WeakMap<object, ServicioProbar>();

/** The page's one service over its ports, made on first use. */
export function servicioProbarDe(puertos: {
  readonly invocar: Invocar;
  readonly baseMigrada: () => Promise<BaseDatos>;
}): ServicioProbar {
  let s = porPagina.get(puertos);
  if (!s) {
    s = crearServicioProbar({ invocar: puertos.invocar, base: puertos.baseMigrada });
    porPagina.set(puertos, s);
  }
  return s;
}
