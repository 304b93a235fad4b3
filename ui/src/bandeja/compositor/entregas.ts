// Messages handed to a conversation's thread: kept in order until the thread subscribes, so a send confirmed
// while the thread was still loading is not lost.

import type { Mensaje } from "../../datos/mensajes";

export interface Carga {
  readonly clase: "nuevo" | "actualizado";
  readonly mensaje: Mensaje;
}

type Suscriptor = (carga: Carga) => void;

export function crearEntregas() {
  const suscriptores = new Map<string, Suscriptor>();
  const colas = new Map<string, Carga[]>();
  return {
    entregar(conversacionId: string, carga: Carga): void {
      const s = suscriptores.get(conversacionId);
      if (s) s(carga);
      else colas.set(conversacionId, [...(colas.get(conversacionId) ?? []), carga]);
    },
    suscrito: (conversacionId: string): boolean => suscriptores.has(conversacionId),
    suscribir(conversacionId: string, s: Suscriptor): () => void {
      suscriptores.set(conversacionId, s);
      const cola = colas.get(conversacionId) ?? [];
      colas.delete(conversacionId);
      cola.forEach(s);
      return () => {
        if (suscriptores.get(conversacionId) === s) suscriptores.delete(conversacionId);
      };
    },
  };
}

export type Entregas = ReturnType<typeof crearEntregas>;
