// What forwarding shows: a destination's name and initial, and the summary of a forward's result.

import type { Candidato, Tally } from "../../datos/reenvio";
import { nombreVisible } from "../cabecera/nombres";

/** Messages one forward can carry, and conversations it can reach. */
export const TOPE_MENSAJES = 30;
export const TOPE_DESTINOS = 20;
/** The pause after the last key before a typed search runs. */
export const ESPERA_BUSQUEDA_MS = 400;

/** The contact's trimmed name, else the number of its WhatsApp address; null when there is neither. */
export function nombreDestino(d: Pick<Candidato, "nombre" | "jid">): string | null {
  return nombreVisible(d.nombre, d.jid, null);
}

export interface Resumen {
  readonly clave: string;
  readonly valores: Record<string, number>;
  readonly estilo: "exito" | "aviso";
}

/** Everything reached, some of it written, or nothing written at all. */
export function resumenDe(r: Tally): Resumen {
  if (r.destinosFallidos === 0 && r.destinosParciales === 0)
    return { clave: "inbox.reenvio.resultado.completo", valores: { n: r.destinosCompletos }, estilo: "exito" };
  if (r.enviados > 0)
    return {
      clave: "inbox.reenvio.resultado.parcial",
      valores: {
        completos: r.destinosCompletos,
        total: r.destinosCompletos + r.destinosParciales + r.destinosFallidos,
      },
      estilo: "exito",
    };
  return { clave: "inbox.reenvio.resultado.ninguno", valores: {}, estilo: "aviso" };
}
