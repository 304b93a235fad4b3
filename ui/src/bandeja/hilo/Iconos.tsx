// The thread's icons as inline drawings: the window may have no emoji font, and a drawing follows the text colour
// in both themes.

import type { ReactNode } from "react";

function Icono({ children, tamano = 16 }: { children: ReactNode; tamano?: number }) {
  return (
    <svg
      width={tamano}
      height={tamano}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const IconoLupa = () => (
  <Icono>
    <circle cx="11" cy="11" r="7" />
    <path d="m20 20-3.5-3.5" />
  </Icono>
);

export const IconoCerebro = () => (
  <Icono>
    <path d="M9 4a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 3 3h0a3 3 0 0 0 3-3V7a3 3 0 0 0-3-3z" />
    <path d="M15 4a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-3 3h0a3 3 0 0 1-3-3" />
  </Icono>
);

export const IconoRobot = () => (
  <Icono tamano={13}>
    <rect x="4" y="8" width="16" height="12" rx="3" />
    <path d="M12 4v4M9 13h.01M15 13h.01M9 17h6" />
  </Icono>
);

export const IconoPersona = () => (
  <Icono tamano={13}>
    <circle cx="12" cy="8" r="4" />
    <path d="M4 21a8 8 0 0 1 16 0" />
  </Icono>
);

export const IconoDocumento = () => (
  <Icono tamano={26}>
    <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
    <path d="M14 3v5h5M9 13h6M9 17h6" />
  </Icono>
);

export const IconoDescargar = () => (
  <Icono>
    <path d="M12 4v11m0 0-4-4m4 4 4-4M5 20h14" />
  </Icono>
);

export const IconoClip = () => (
  <Icono tamano={14}>
    <path d="m21 11-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7" />
  </Icono>
);

export const IconoMicrofono = () => (
  <Icono tamano={14}>
    <rect x="9" y="3" width="6" height="11" rx="3" />
    <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
  </Icono>
);

export const IconoReenviado = () => (
  <Icono tamano={13}>
    <path d="M15 5l6 6-6 6M21 11H9a6 6 0 0 0-6 6v2" />
  </Icono>
);

export const IconoAbajo = () => (
  <Icono tamano={20}>
    <path d="M12 5v14m0 0-6-6m6 6 6-6" />
  </Icono>
);

export const IconoArriba = () => (
  <Icono tamano={14}>
    <path d="m6 15 6-6 6 6" />
  </Icono>
);

export const IconoAbajoCorto = () => (
  <Icono tamano={14}>
    <path d="m6 9 6 6 6-6" />
  </Icono>
);

export const IconoReproducir = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
    <path d="M7 4v16l13-8z" />
  </svg>
);

export const IconoPausa = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
    <path d="M6 4h4v16H6zM14 4h4v16h-4z" />
  </svg>
);
