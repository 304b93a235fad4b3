// The browser and the shell as the start-up reaches them: storage that never throws, the computer's colour scheme,
// the preferred languages and the shell's command bridge (present only inside the application's window).

import type { Invocar } from "./datos/nucleo";
import type { Escuchar } from "./marco/Marco";
import type { Almacen, EsquemaSistema } from "./theme/tema";

type ApiDelShell = {
  readonly invoke: (comando: string, args?: unknown) => Promise<unknown>;
  readonly listen: (evento: string, manejador: (e: { payload: unknown }) => void) => Promise<() => void>;
};

declare global {
  interface Window {
    readonly __TIRSA_DULVO__?: ApiDelShell;
  }
}

/** localStorage, where any failure (storage off, quota, privacy settings) reads as absent and writes as nothing. */
export function almacenDelNavegador(): Almacen {
  const intentar = <T>(f: (s: Storage) => T, si_falla: T): T => {
    try {
      return f(window.localStorage);
    } catch {
      return si_falla;
    }
  };
  return {
    leer: (clave) => intentar((s) => s.getItem(clave), null),
    escribir: (clave, valor) => intentar((s) => s.setItem(clave, valor), undefined),
    quitar: (clave) => intentar((s) => s.removeItem(clave), undefined),
  };
}

const CONSULTA_OSCURO = "(prefers-color-scheme: dark)";

function consultaOscuro(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(CONSULTA_OSCURO) : null;
  } catch {
    return null;
  }
}

export function esquemaDelSistema(): EsquemaSistema {
  return {
    oscuro: () => consultaOscuro()?.matches ?? false,
    seguir: (alCambiar) => {
      const consulta = consultaOscuro();
      if (!consulta) return () => undefined;
      consulta.addEventListener("change", alCambiar);
      return () => consulta.removeEventListener("change", alCambiar);
    },
  };
}

/** The browser's preferred languages: its list, or its one language when there is no list. */
export function idiomasPreferidos(): readonly string[] {
  const lista = navigator.languages;
  if (lista && lista.length > 0) return lista;
  return navigator.language ? [navigator.language] : [];
}

/** The shell's command function, or null outside the application's window. */
export function puenteDelShell(): Invocar | null {
  const api = window.__TIRSA_DULVO__;
  return api ? (comando, args) => api.invoke(comando, args ?? {}) : null;
}

/** The shell's event subscription, or null outside the application's window. */
export function escuchaDelShell(): Escuchar | null {
  const api = window.__TIRSA_DULVO__;
  return api ? (evento, manejador) => api.listen(evento, (e) => manejador(e.payload)) : null;
}

/** Whether the user agent names Windows ("windows", "win32" or "win64", in any case). */
export function esWindows(agente: string = navigator.userAgent): boolean {
  return /windows|win32|win64/i.test(agente);
}

export type Sistema = "mac" | "windows" | "linux";

/**
 * The desktop the window runs on, for texts that name its parts (the close button, the menu bar or the tray).
 * A user agent that names Linux or X11 is Linux even when it also claims a Mac for the sake of old sites.
 */
export function sistemaDelEscritorio(agente: string = navigator.userAgent): Sistema {
  if (esWindows(agente)) return "windows";
  if (/linux|x11|wayland/i.test(agente)) return "linux";
  return /macintosh|mac os x/i.test(agente) ? "mac" : "linux";
}
