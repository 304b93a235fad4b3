// A bubble's view of one attachment in the shared cache: acquired while the bubble is drawn, released after.

import { useCallback, useRef, useSyncExternalStore } from "react";

import type { Adjunto } from "../../datos/mensajes";
import { claveAdjunto, type CacheArchivos, type Entrada, type Resultado } from "./cacheArchivos";

export interface VistaAdjunto {
  readonly resultado: Resultado | null;
  /** A reader exists and the file is being read. */
  readonly cargando: boolean;
}

export function useAdjunto(cache: CacheArchivos | null, adjunto: Adjunto | null): VistaAdjunto {
  const clave = adjunto ? claveAdjunto(adjunto) : null;
  const propia = useRef<Entrada | null>(null);
  const suscribir = useCallback(
    (avisar: () => void) => {
      if (!cache || !adjunto) return () => undefined;
      const e = cache.adquirir(adjunto);
      propia.current = e;
      e.oyentes.add(avisar);
      avisar();
      return () => {
        e.oyentes.delete(avisar);
        cache.soltar(e);
      };
    },
    // The key stands for the attachment: a new object for the same file keeps its entry.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [cache, clave],
  );
  const leer = () =>
    (cache && clave ? cache.consultar(clave)?.resultado : null) ??
    (propia.current?.clave === clave ? propia.current?.resultado : null) ??
    null;
  const resultado = useSyncExternalStore(suscribir, leer);
  return { resultado, cargando: adjunto !== null && resultado === null };
}
