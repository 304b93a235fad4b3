// Placement and closing of the list's floating panels (a row's menu, the filter panel): where the panel goes
// relative to its button or the pointer, and the outside events that close it.

import { useEffect, type RefObject } from "react";

export interface Rect {
  readonly top: number;
  readonly bottom: number;
  readonly left: number;
  readonly right: number;
}

const MARGEN = 8;
const SEPARACION = 6;

/**
 * A menu under its button with the right edges aligned, flipped above when there is no room below but enough above,
 * and kept inside the window.
 */
export function posicionMenu(
  boton: Rect,
  menu: { ancho: number; alto: number },
  ventana: { ancho: number; alto: number },
): { top: number; left: number } {
  let top = boton.bottom + SEPARACION;
  if (top + menu.alto > ventana.alto - MARGEN && boton.top - SEPARACION - menu.alto >= MARGEN) {
    top = boton.top - SEPARACION - menu.alto;
  }
  const left = boton.right - menu.ancho;
  return {
    top: Math.max(MARGEN, Math.min(top, ventana.alto - MARGEN - menu.alto)),
    left: Math.max(MARGEN, Math.min(left, ventana.ancho - MARGEN - menu.ancho)),
  };
}

/** A menu opened at the pointer, kept inside the window. */
export function posicionEnPunto(
  x: number,
  y: number,
  menu: { ancho: number; alto: number },
  ventana: { ancho: number; alto: number },
): { top: number; left: number } {
  return {
    top: Math.max(MARGEN, Math.min(y, ventana.alto - MARGEN - menu.alto)),
    left: Math.max(MARGEN, Math.min(x, ventana.ancho - MARGEN - menu.ancho)),
  };
}

/** The filter panel: 8 px under its button, left-aligned with it, at most 416 px wide and 16 px inside the window. */
export function posicionFiltros(boton: Rect, anchoVentana: number): { top: number; left: number; width: number } {
  const width = Math.min(416, anchoVentana - 32);
  const left = Math.max(16, Math.min(boton.left, anchoVentana - 16 - width));
  return { top: boton.bottom + 8, left, width };
}

/** Calls `cerrar` on a press outside `dentro` (and outside `tambien`), and on a scroll outside or a resize if asked. */
export function useCierreFuera(
  abierto: boolean,
  dentro: RefObject<HTMLElement | null>,
  cerrar: () => void,
  opciones: { tambien?: RefObject<HTMLElement | null>; conScroll?: boolean; conResize?: boolean } = {},
): void {
  const { tambien, conScroll, conResize } = opciones;
  useEffect(() => {
    if (!abierto) return;
    const fuera = (e: Event) => {
      const t = e.target as Node | null;
      if (t && (dentro.current?.contains(t) || tambien?.current?.contains(t))) return;
      cerrar();
    };
    const alCambiarTamano = () => cerrar();
    document.addEventListener("mousedown", fuera, true);
    if (conScroll) document.addEventListener("scroll", fuera, true);
    if (conResize) window.addEventListener("resize", alCambiarTamano);
    return () => {
      document.removeEventListener("mousedown", fuera, true);
      document.removeEventListener("scroll", fuera, true);
      window.removeEventListener("resize", alCambiarTamano);
    };
  }, [abierto, dentro, tambien, cerrar, conScroll, conResize]);
}

/** Moves the focus among `elementos` with the arrow keys, Home and End; true when the key was taken. */
export function moverFoco(
  elementos: readonly HTMLElement[],
  tecla: string,
  { vertical = true, envolver = true }: { vertical?: boolean; envolver?: boolean } = {},
): boolean {
  const atras = vertical ? "ArrowUp" : "ArrowLeft";
  const adelante = vertical ? "ArrowDown" : "ArrowRight";
  const n = elementos.length;
  if (![atras, adelante, "Home", "End"].includes(tecla) || n === 0) return false;
  const activo = document.activeElement;
  const i = elementos.findIndex((e) => e === activo || (activo !== null && e.contains(activo)));
  let j: number;
  if (tecla === "Home") j = 0;
  else if (tecla === "End") j = n - 1;
  else if (i < 0) j = tecla === adelante ? 0 : n - 1;
  else {
    j = i + (tecla === adelante ? 1 : -1);
    j = envolver ? (j + n) % n : Math.max(0, Math.min(n - 1, j));
  }
  elementos[j]?.focus();
  return true;
}
