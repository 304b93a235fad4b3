// A modal dialog of the guide: it traps the focus, closes on Escape (and on the backdrop when allowed), and gives the
// focus back to where it was when it goes away.

import { useEffect, useRef, type ReactNode } from "react";

import { useUltimo } from "./ultimo";

const ENFOCABLES = 'button:not([disabled]), input:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

export interface PropsDialogo {
  readonly titulo: string;
  readonly alCerrar: () => void;
  /** Whether a click on the backdrop closes it. */
  readonly cierraConFondo: boolean;
  readonly children?: ReactNode;
  readonly clase?: string;
}

export function Dialogo({ titulo, alCerrar, cierraConFondo, children, clase }: PropsDialogo) {
  const caja = useRef<HTMLDivElement>(null);
  const cerrar = useUltimo(alCerrar);

  useEffect(() => {
    const previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const primero = caja.current?.querySelector<HTMLElement>("[autofocus], " + ENFOCABLES);
    (primero ?? caja.current)?.focus();
    return () => previo?.focus();
  }, []);

  const alTeclear = (e: React.KeyboardEvent): void => {
    if (e.key === "Escape") {
      e.stopPropagation();
      cerrar.current();
      return;
    }
    if (e.key !== "Tab" || !caja.current) return;
    const todos = [...caja.current.querySelectorAll<HTMLElement>(ENFOCABLES)];
    if (todos.length === 0) return;
    const primero = todos[0]!;
    const ultimo = todos[todos.length - 1]!;
    if (e.shiftKey && document.activeElement === primero) {
      e.preventDefault();
      ultimo.focus();
    } else if (!e.shiftKey && document.activeElement === ultimo) {
      e.preventDefault();
      primero.focus();
    }
  };

  return (
    <div
      className="guia-fondo"
      onMouseDown={(e) => {
        if (cierraConFondo && e.target === e.currentTarget) cerrar.current();
      }}
    >
      <div
        ref={caja}
        className={"guia-dialogo" + (clase ? " " + clase : "")}
        role="dialog"
        aria-modal="true"
        aria-label={titulo}
        tabIndex={-1}
        onKeyDown={alTeclear}
      >
        {children}
      </div>
    </div>
  );
}
