// A bubble's context menu: kept 8 px inside the window (flipping left or up), closed by Escape, a click or scroll
// outside and a resize, with the focus given back to the bubble.

import { useLayoutEffect, useRef, useState } from "react";

import { moverFoco, useFlotante } from "./flotante";

export interface ItemMenu {
  readonly clave: string;
  readonly texto: string;
  readonly accion: () => void;
}

const MARGEN = 8;

export function MenuBurbuja({
  x,
  y,
  items,
  alCerrar,
}: {
  x: number;
  y: number;
  items: readonly ItemMenu[];
  alCerrar: () => void;
}) {
  const caja = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = caja.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const left = x + r.width + MARGEN > window.innerWidth ? x - r.width : x;
    const top = y + r.height + MARGEN > window.innerHeight ? y - r.height : y;
    setPos({
      left: Math.max(MARGEN, Math.min(left, window.innerWidth - r.width - MARGEN)),
      top: Math.max(MARGEN, Math.min(top, window.innerHeight - r.height - MARGEN)),
    });
  }, [x, y]);

  useFlotante(caja, alCerrar);

  return (
    <div
      ref={caja}
      className="hilo-menu"
      role="menu"
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          alCerrar();
          return;
        }
        const botones = [...(caja.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
        if (moverFoco(botones, e.key, "ArrowDown", "ArrowUp")) e.preventDefault();
      }}
    >
      {items.map((item) => (
        <button key={item.clave} type="button" role="menuitem" className="hilo-menu-item" onClick={item.accion}>
          {item.texto}
        </button>
      ))}
    </div>
  );
}
