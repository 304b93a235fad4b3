// The three steps that make conversations appear, and how the application sees each one right now.

import type { Transporte } from "../../datos/inicioBandeja";

export type EstadoPaso = "hecho" | "pendiente" | "no_se_sabe";

export interface Limite {
  readonly clave: "canal_no_oficial" | "app_abierta";
  readonly decision: "D1" | "D2";
  readonly titulo: string;
  readonly consecuencia: string;
}

export interface Paso {
  readonly clave: "agente" | "whatsapp" | "conversaciones";
  readonly titulo: string;
  readonly estado: EstadoPaso;
  readonly detalle: { readonly clave: string; readonly valores?: Record<string, number> };
  readonly limite?: Limite;
}

export interface Arranque {
  readonly agentes: number;
  readonly conversaciones: number;
}

export type EstadoInicio =
  | { readonly fase: "sin_puerto" }
  | { readonly fase: "leyendo" }
  | { readonly fase: "fallo" }
  | { readonly fase: "listo"; readonly primeraVez: boolean; readonly pasos: readonly Paso[] };

const P = "inbox.onboarding.pasos.";

export function pasosInicio(a: Arranque, transporte: Transporte): Paso[] {
  return [
    {
      clave: "agente",
      titulo: P + "agente.titulo",
      estado: a.agentes > 0 ? "hecho" : "pendiente",
      detalle:
        a.agentes === 1
          ? { clave: P + "agente.listoUno" }
          : a.agentes > 1
            ? { clave: P + "agente.listoVarios", valores: { cantidad: a.agentes } }
            : { clave: P + "agente.pendiente" },
    },
    {
      clave: "whatsapp",
      titulo: P + "whatsapp.titulo",
      estado: transporte === "vinculado" ? "hecho" : transporte === "desvinculado" ? "pendiente" : "no_se_sabe",
      detalle: {
        clave:
          P +
          (transporte === "vinculado"
            ? "whatsapp.listo"
            : transporte === "desvinculado"
              ? "whatsapp.pendiente"
              : "whatsapp.noSeSabe"),
      },
      limite: {
        clave: "canal_no_oficial",
        decision: "D1",
        titulo: "inbox.onboarding.limites.canalNoOficial.titulo",
        consecuencia: "inbox.onboarding.limites.canalNoOficial.consecuencia",
      },
    },
    {
      clave: "conversaciones",
      titulo: P + "conversaciones.titulo",
      estado: a.conversaciones > 0 ? "hecho" : "pendiente",
      detalle: { clave: P + (a.conversaciones > 0 ? "conversaciones.listo" : "conversaciones.pendiente") },
      limite: {
        clave: "app_abierta",
        decision: "D2",
        titulo: "inbox.onboarding.limites.appAbierta.titulo",
        consecuencia: "inbox.onboarding.limites.appAbierta.consecuencia",
      },
    },
  ];
}

/** A failed check always shows; otherwise only over an empty list, and once ready only the first time. */
export function muestraPista(estado: EstadoInicio, listaVacia: boolean): boolean {
  switch (estado.fase) {
    case "sin_puerto":
      return false;
    case "fallo":
      return true;
    case "leyendo":
      return listaVacia;
    case "listo":
      return estado.primeraVez && listaVacia;
  }
}
