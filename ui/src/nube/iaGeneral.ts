// The AI-general switch as the inbox header and the cloud responder share it: every read and change through this
// wrapper tells its listeners the value it learnt, so the header, the bands and the responder never disagree.

import type { EstadoIa } from "../datos/conversacionesAcciones";

/** On, off, no agent at all, or unknown after a failed read. */
export type ValorIaGeneral = boolean | "sinAgente" | null;

export interface PuertoIaGeneral {
  readonly leer: () => Promise<EstadoIa | null>;
  readonly cambiar: (encendida: boolean) => Promise<EstadoIa>;
}

export interface PuertoIaGeneralEnvuelto extends PuertoIaGeneral {
  /** Returns the function that stops listening. */
  readonly suscribir: (oyente: (v: ValorIaGeneral) => void) => () => void;
}

const valorDe = (e: EstadoIa | null): ValorIaGeneral => (e === null ? "sinAgente" : e.encendida);

export function envolverIaGeneral(puerto: PuertoIaGeneral): PuertoIaGeneralEnvuelto {
  const oyentes = new Set<(v: ValorIaGeneral) => void>();
  const avisar = (v: ValorIaGeneral) => {
    for (const o of [...oyentes]) {
      try {
        o(v);
      } catch {
        // One listener's fault must not keep the others from hearing the switch.
      }
    }
  };
  return {
    leer: async () => {
      let e: EstadoIa | null;
      try {
        e = await puerto.leer();
      } catch (fallo) {
        avisar(null);
        throw fallo;
      }
      avisar(valorDe(e));
      return e;
    },
    // A failed change leaves the switch as it was, so there is nothing new to tell.
    cambiar: async (encendida) => {
      const e = await puerto.cambiar(encendida);
      avisar(valorDe(e));
      return e;
    },
    suscribir: (oyente) => {
      oyentes.add(oyente);
      return () => void oyentes.delete(oyente);
    },
  };
}
