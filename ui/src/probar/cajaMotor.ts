// What the engine box above the test chat says about the agent's engine, and what it offers.

import { listo, NOMBRE_MOTOR, type EstadoSeleccion, type Motor } from "../guia/motorIa";

export type AccionCaja = "rescatar" | "comprobar" | null;

export interface VistaCaja {
  readonly clave: string;
  readonly valores: Record<string, string>;
  readonly accion: AccionCaja;
  /** The retry's label key, when there is a retry. */
  readonly etiqueta: string | null;
  readonly nota: string | null;
}

/** `sel` is the interface's engine state; it speaks of `motor` only when it names it. */
export function vistaCaja(motor: Motor, sel: EstadoSeleccion, rescatando: boolean): VistaCaja {
  const valores = { motor: NOMBRE_MOTOR[motor] };
  const quieta = (clave: string): VistaCaja => ({ clave, valores, accion: null, etiqueta: null, nota: null });
  if (rescatando) return quieta("activacion.motor.rescatando");
  if (sel.cli !== motor || sel.fase === "sin_medir" || sel.fase === "comprobando") {
    return quieta("probar.estadoIa.leyendo");
  }
  if (listo(sel)) return quieta("probar.estadoIa.lista");
  const m = sel.medicion;
  if (sel.fase === "error" || !m) {
    return {
      clave: "probar.estadoIa.noMedida",
      valores,
      accion: "comprobar",
      etiqueta: "comun.reintentar",
      nota: null,
    };
  }
  if (m.sinCupo) {
    return {
      clave: "ia.guia.estados.sin_cupo",
      valores,
      accion: "rescatar",
      etiqueta: "ia.guia.probarRespuesta",
      nota: "ia.guia.pruebaCupo",
    };
  }
  if (m.estado === "disponible") {
    return {
      clave: "probar.estadoIa.recuperando",
      valores,
      accion: "rescatar",
      etiqueta: "comun.reintentar",
      nota: null,
    };
  }
  return {
    clave: `ia.guia.estados.${m.estado}`,
    valores,
    accion: "comprobar",
    etiqueta: "comun.reintentar",
    nota: null,
  };
}
