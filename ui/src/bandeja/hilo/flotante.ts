// A small panel over the thread (a bubble's menu, the quick reaction bar): it takes the focus when it opens and
// closes on a press or a scroll outside it and on a resize of the window.

import { useEffect, useRef, type RefObject } from "react";

export function useFlotante(caja: RefObject<HTMLElement | null>, alCerrar: () => void): void {
  // The latest closer, so that a parent's new function on each render neither re-focuses nor re-listens.
  const cerrar = useRef(alCerrar);
  useEffect(() => {
    cerrar.current = alCerrar;
  });
  useEffect(() => {
    caja.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const fuera = (e: Event) => {
      if (!caja.current?.contains(e.target as Node)) cerrar.current();
    };
    const redimensionar = () => cerrar.current();
    window.addEventListener("mousedown", fuera, true);
    window.addEventListener("scroll", fuera, true);
    window.addEventListener("resize", redimensionar);
    return () => {
      window.removeEventListener("mousedown", fuera, true);
      window.removeEventListener("scroll", fuera, true);
      window.removeEventListener("resize", redimensionar);
    };
  }, [caja]);
}

/**
 * Moves the focus among `botones` by the key: `adelante` and `atras` step with wrapping, Home and End go to the
 * ends. True when the key was one of those.
 */
export function moverFoco(botones: readonly HTMLElement[], tecla: string, adelante: string, atras: string): boolean {
  const n = botones.length;
  const i = botones.indexOf(document.activeElement as HTMLElement);
  const destino =
    tecla === adelante
      ? (i + 1) % n
      : tecla === atras
        ? (i - 1 + n) % n
        : tecla === "Home"
          ? 0
          : tecla === "End"
            ? n - 1
            : -1;
  if (destino < 0 || n === 0) return false;
  botones[destino]?.focus();
  return true;
}
