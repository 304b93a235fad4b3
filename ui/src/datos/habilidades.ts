// An agent's skills: what the core teaches the model and carries out for it. Each skill row carries a revision
// that every change advances, so two screens saving the same skill cannot overwrite each other unnoticed.

import type { BaseDatos } from "./base";
import { leerCalendario, MOTIVO_ILEGIBLE, type DescripcionCalendario } from "./calendario";
import { leerObjeto } from "./lecturasConfig";
import type { Escuchar } from "../marco/Marco";
import type { Invocar } from "./nucleo";

export const CLAVES_HABILIDAD = ["agenda", "ecommerce", "crm", "seguimiento"] as const;
export type ClaveHabilidad = (typeof CLAVES_HABILIDAD)[number];

export const MAXIMO_INSTRUCCIONES = 20_000;

export interface Habilidad {
  readonly enabled: boolean;
  readonly instructions: string;
  readonly settings: { readonly [clave: string]: unknown };
  readonly revision: number;
}

export type Habilidades = Record<ClaveHabilidad, Habilidad>;

export interface CambioHabilidad {
  readonly enabled: unknown;
  readonly instructions: unknown;
  readonly settings: unknown;
}

/** Someone else saved the skill since it was read: the screen reloads it. */
export class ConflictoHabilidad extends Error {
  constructor(readonly clave: string) {
    super(`la habilidad «${clave}» cambió desde que se leyó`);
    this.name = "ConflictoHabilidad";
  }
}

/** A cloud call's failure, as the cloud request function yields it. */
export interface FalloNube {
  readonly ok: false;
  readonly clase: string;
  readonly motivo: string;
}

/** The cloud request function's result: an answer, or a failure. */
export type ResultadoNube =
  { readonly respuesta: { readonly estado: number; readonly texto: string; readonly cuerpo: unknown } } | FalloNube;

export type PedirNube = (metodo: "GET", ruta: string) => Promise<ResultadoNube>;

export type ConexionTienda =
  | { readonly ok: true; readonly conectado: false }
  | { readonly ok: true; readonly conectado: true; readonly proveedor: string }
  | FalloNube;

export interface EnlaceCrm {
  estado(): Promise<unknown>;
  generarCodigo(): Promise<unknown>;
  cancelarCodigo(): Promise<unknown>;
  aprobar(aceptar: boolean): Promise<unknown>;
  desemparejar(): Promise<unknown>;
  /** Calls `alCambiar` for each link event; the yielded function stops listening, also before it has started. */
  escuchar(alCambiar: () => void): () => void;
}

export interface PuertoHabilidades {
  leer(agenteId: string): Promise<Habilidades>;
  guardar(agenteId: string, clave: string, revisionEsperada: unknown, valor: CambioHabilidad): Promise<Habilidades>;
  calendarios(): Promise<DescripcionCalendario | FalloNube>;
  tienda(): Promise<ConexionTienda>;
  ventas(): Promise<unknown>;
  readonly enlaceCrm: EnlaceCrm;
}

export interface OpcionesHabilidades {
  readonly base: () => Promise<BaseDatos>;
  readonly invocar: Invocar;
  readonly escuchar: Escuchar | null;
  readonly pedirNube: PedirNube;
  readonly tienda: () => Promise<ConexionTienda>;
  readonly ventas: () => Promise<unknown>;
  readonly ahora?: () => string;
}

function sinHabilidad(): Habilidad {
  return { enabled: false, instructions: "", settings: {}, revision: 0 };
}

function esClave(clave: unknown): clave is ClaveHabilidad {
  return typeof clave === "string" && (CLAVES_HABILIDAD as readonly string[]).includes(clave);
}

async function leerTodas(base: BaseDatos, agenteId: string): Promise<Habilidades> {
  const filas = await base.select(
    "SELECT clave, enabled, instructions, settings, revision FROM dulvo_agente_habilidades WHERE agente_id = ?",
    [agenteId],
  );
  const todas = Object.fromEntries(CLAVES_HABILIDAD.map((c) => [c, sinHabilidad()])) as Habilidades;
  for (const f of filas) {
    const clave = f["clave"];
    if (!esClave(clave)) continue;
    todas[clave] = {
      enabled: f["enabled"] === 1,
      instructions: typeof f["instructions"] === "string" ? f["instructions"] : "",
      settings: leerObjeto(f["settings"]),
      revision: Number(f["revision"]),
    };
  }
  return todas;
}

/** The change checked, or the refusal's text. */
function validar(clave: unknown, revision: unknown, valor: CambioHabilidad): string | null {
  if (!esClave(clave)) return `habilidad desconocida: ${String(clave)}`;
  if (typeof revision !== "number" || !Number.isInteger(revision) || revision < 0) return "versión esperada inválida";
  if (typeof valor.enabled !== "boolean") return "estado de la habilidad inválido";
  if (typeof valor.instructions !== "string" || valor.instructions.length > MAXIMO_INSTRUCCIONES) {
    return "instrucciones inválidas o demasiado largas";
  }
  const s = valor.settings;
  if (typeof s !== "object" || s === null || Array.isArray(s)) return "ajustes inválidos";
  return null;
}

export function crearPuertoHabilidades(opciones: OpcionesHabilidades): PuertoHabilidades {
  const ahora = opciones.ahora ?? (() => new Date().toISOString());
  const { invocar } = opciones;
  return {
    leer: async (agenteId) => leerTodas(await opciones.base(), agenteId),

    async guardar(agenteId, clave, revisionEsperada, valor) {
      const refusal = validar(clave, revisionEsperada, valor);
      if (refusal) throw new Error(refusal);
      const base = await opciones.base();
      const enabled = valor.enabled ? 1 : 0;
      const settings = JSON.stringify(valor.settings);
      const hecho =
        revisionEsperada === 0
          ? await base.execute(
              "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, " +
                "updated_at) VALUES (?, ?, ?, ?, ?, 1, ?) ON CONFLICT (agente_id, clave) DO NOTHING",
              [agenteId, clave, enabled, valor.instructions as string, settings, ahora()],
            )
          : await base.execute(
              "UPDATE dulvo_agente_habilidades SET enabled = ?, instructions = ?, settings = ?, revision = revision + 1, " +
                "updated_at = ? WHERE agente_id = ? AND clave = ? AND revision = ?",
              [enabled, valor.instructions as string, settings, ahora(), agenteId, clave, revisionEsperada as number],
            );
      if (hecho.rowsAffected !== 1) throw new ConflictoHabilidad(clave);
      return leerTodas(base, agenteId);
    },

    async calendarios() {
      const r = await opciones.pedirNube("GET", "/dulvo/v1/agenda");
      if (!("respuesta" in r)) return r;
      const cuerpo = r.respuesta.cuerpo as { data?: unknown } | null;
      const leido = leerCalendario(typeof cuerpo === "object" && cuerpo !== null ? cuerpo.data : undefined);
      return leido ?? { ok: false, clase: "inesperado", motivo: MOTIVO_ILEGIBLE };
    },

    tienda: () => opciones.tienda(),
    ventas: () => opciones.ventas(),

    enlaceCrm: {
      estado: () => invocar("dulvo_crm_enlace_estado"),
      generarCodigo: () => invocar("dulvo_crm_enlace_generar_codigo"),
      cancelarCodigo: () => invocar("dulvo_crm_enlace_cancelar_codigo"),
      aprobar: (aceptar) => invocar("dulvo_crm_enlace_aprobar", { aceptar }),
      desemparejar: () => invocar("dulvo_crm_enlace_desemparejar"),
      escuchar(alCambiar) {
        const escuchar = opciones.escuchar;
        if (!escuchar) return () => undefined;
        let detenido = false;
        let dejar: (() => void) | null = null;
        escuchar("dulvo-crm-enlace", () => {
          if (!detenido) alCambiar();
        }).then(
          (f) => {
            if (detenido) f();
            else dejar = f;
          },
          () => undefined,
        );
        return () => {
          detenido = true;
          dejar?.();
          dejar = null;
        };
      },
    },
  };
}
