// The tray's status: the first state that applies, in a fixed order, and the texts the core puts in the tray.

import type { TFunction } from "i18next";

import type { EstadoPaso } from "./avance";
import type { EstadoVivo } from "./canal";

export type EstadoBandeja = "apagada" | "sinConfigurar" | "revisando" | "sinWhatsapp" | "contestando" | "sinIa";

/** The AI-global switch: unknown (null) until first read, "sinAgente" without an agent, else whether it is on. */
export type InterruptorIa = boolean | "sinAgente" | null;

export type LuzIa = "conectada" | "buscando" | "desconectada";

/** The channel as the tray counts it. */
export function canalDeBandeja(canales: EstadoPaso, vivo: EstadoVivo): EstadoPaso {
  if (canales === "no_se_sabe") return "no_se_sabe";
  return canales === "hecho" && vivo !== "desvinculado" ? "hecho" : "pendiente";
}

export function estadoBandeja(interruptor: InterruptorIa, canal: EstadoPaso, ia: LuzIa): EstadoBandeja {
  if (interruptor === false) return "apagada";
  if (interruptor === "sinAgente") return "sinConfigurar";
  if (interruptor === null || canal === "no_se_sabe") return "revisando";
  if (ia === "conectada") return canal === "hecho" ? "contestando" : "sinWhatsapp";
  if (ia === "buscando") return "revisando";
  return "sinIa";
}

export function argumentosBandeja(estado: EstadoBandeja, t: TFunction) {
  const texto = t(`escritorio.bandeja.estado.${estado}`);
  return {
    textos: {
      titulo: t("escritorio.bandeja.titulo", { estado: texto }),
      estado: texto,
      abrir: t("escritorio.bandeja.abrir"),
      salir: t("escritorio.bandeja.salir"),
    },
    contestando: estado === "contestando",
  };
}
