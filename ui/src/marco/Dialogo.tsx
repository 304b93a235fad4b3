// A modal dialog: it holds the focus while open, closes on Escape and on its backdrop unless busy, and gives the
// focus back to where it was when it goes away.

import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode } from "react";

import "./dialogo.css";

const ENFOCABLES =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface PropsDialogo {
  readonly titulo: string;
  /** An alert dialog asks the owner to decide something before going on. */
  readonly alerta?: boolean;
  /** While busy, Escape and the backdrop do nothing. */
  readonly ocupado?: boolean;
  /** A dialog opened from another dialog. */
  readonly anidado?: boolean;
  readonly alCerrar: () => void;
  readonly children?: ReactNode;
  readonly className?: string;
}

/** The element marked `data-foco-inicial` gets the focus first, else the first one that can take it. */
export function Dialogo({ titulo, alerta, ocupado, anidado, alCerrar, children, className }: PropsDialogo) {
  const idTitulo = useId();
  const caja = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = caja.current;
    const inicial = el?.querySelector<HTMLElement>("[data-foco-inicial]") ?? el?.querySelector<HTMLElement>(ENFOCABLES);
    (inicial ?? el)?.focus();
    return () => {
      if (previo?.isConnected) previo.focus();
    };
  }, []);

  function teclas(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key === "Escape") {
      e.stopPropagation();
      if (!ocupado) alCerrar();
      return;
    }
    if (e.key !== "Tab" || !caja.current) return;
    const enfocables = [...caja.current.querySelectorAll<HTMLElement>(ENFOCABLES)];
    const primero = enfocables[0];
    const ultimo = enfocables[enfocables.length - 1];
    if (!primero || !ultimo) {
      e.preventDefault();
      return;
    }
    if (e.shiftKey && document.activeElement === primero) {
      e.preventDefault();
      ultimo.focus();
    } else if (!e.shiftKey && document.activeElement === ultimo) {
      e.preventDefault();
      primero.focus();
    }
  }

  return (
    <div
      className="dialogo-fondo"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !ocupado) alCerrar();
      }}
    >
      <div
        ref={caja}
        className={className ? `dialogo ${className}` : "dialogo"}
        role={alerta ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-labelledby={idTitulo}
        aria-busy={ocupado ? true : undefined}
        data-dialogo-anidado={anidado ? "" : undefined}
        tabIndex={-1}
        onKeyDown={teclas}
      >
        <h2 id={idTitulo} className="dialogo-titulo">
          {titulo}
        </h2>
        {children}
      </div>
    </div>
  );
}
