// The core's change notices enter the page once, here, and go out on an in-page bus to the list, the thread and
// the desktop notices. A notice carries identifiers only; the message and its row are read from the store.

import type { BaseDatos } from "./base";
import { filaConTransicion, type FilaLista } from "./conversacionesLista";
import { leerMensaje, type Mensaje } from "./mensajes";
import type { Escuchar } from "./nucleo";

export const EVENTO_TRANSPORTE = "dulvo://transporte";

export type EventoBus =
  | {
      readonly tipo: "mensaje_nuevo";
      readonly conversacionId: string;
      readonly mensaje: Mensaje;
      readonly fila: FilaLista;
      readonly transicion: number;
    }
  | { readonly tipo: "delivery_status_update"; readonly conversacionId: string; readonly mensaje: Mensaje };

export type Oyente = (evento: EventoBus) => void;

interface Aviso {
  readonly conversacionId: string;
  readonly mensajeId: string;
  readonly nuevo: boolean;
}

/** A notice's identifiers, or null for anything that is not a new or changed message. */
export function leerAviso(carga: unknown): Aviso | null {
  if (typeof carga !== "object" || carga === null || Array.isArray(carga)) return null;
  const c = carga as Record<string, unknown>;
  const conversacionId = c["conversacionId"];
  const mensajeId = c["mensajeId"];
  if (typeof conversacionId !== "string" || conversacionId === "") return null;
  if (typeof mensajeId !== "string" || mensajeId === "") return null;
  const clase = c["clase"];
  if (clase !== undefined && clase !== null && clase !== "actualizado") return null;
  return { conversacionId, mensajeId, nuevo: clase === undefined || clase === null };
}

/** The bus and its connection to the core. One per page. */
export function crearBusMensajes(baseMigrada: () => Promise<BaseDatos>, escuchar: Escuchar) {
  const oyentes = new Set<Oyente>();

  function publicar(evento: EventoBus): void {
    for (const oyente of [...oyentes]) {
      try {
        oyente(evento);
      } catch {
        // one broken listener must not keep the others from hearing
      }
    }
  }

  async function atender(aviso: Aviso): Promise<void> {
    const base = await baseMigrada();
    const mensaje = await leerMensaje(base, aviso.conversacionId, aviso.mensajeId);
    if (!mensaje) return;
    if (!aviso.nuevo) {
      publicar({ tipo: "delivery_status_update", conversacionId: aviso.conversacionId, mensaje });
      return;
    }
    const fila = await filaConTransicion(base, aviso.conversacionId, mensaje.orden);
    if (!fila) return;
    const { transicion, ...resto } = fila;
    publicar({ tipo: "mensaje_nuevo", conversacionId: aviso.conversacionId, mensaje, fila: resto, transicion });
  }

  return {
    suscribirMensajes(oyente: Oyente): () => void {
      oyentes.add(oyente);
      return () => {
        oyentes.delete(oyente);
      };
    },

    /** Starts listening once the store is migrated; the function it yields stops, even before listening began. */
    conectarEntrada(): () => void {
      let parado = false;
      let dejar: (() => void) | null = null;
      void (async () => {
        try {
          await baseMigrada();
          if (parado) return;
          const quitar = await escuchar(EVENTO_TRANSPORTE, (carga) => {
            const aviso = leerAviso(carga);
            if (aviso) atender(aviso).catch(() => undefined);
          });
          if (parado) quitar();
          else dejar = quitar;
        } catch {
          // without the listener the views still read on their own; nothing to tell the core
        }
      })();
      return () => {
        parado = true;
        dejar?.();
        dejar = null;
      };
    },
  };
}
