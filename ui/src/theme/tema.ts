// The colour theme: the user's stored choice, or the computer's scheme while there is none. The early script
// public/tema-inicial.js repeats `temaAntesDePintar`; this module also migrates the older key and keeps following
// the computer while no choice is stored.

export type Tema = "light" | "dark";

/** Where the user's choice lives. */
export const CLAVE_TEMA = "tirsa-dulvo-tema-elegido";
/** The older key of the same choice: only "dark" in it counts; it is migrated and removed. */
export const CLAVE_TEMA_ANTIGUA = "tirsa-dulvo-theme";

/** Browser storage as the start-up reads it: reads give null and writes do nothing when storage is unavailable. */
export interface Almacen {
  leer(clave: string): string | null;
  escribir(clave: string, valor: string): void;
  quitar(clave: string): void;
}

/** The computer's colour scheme. */
export interface EsquemaSistema {
  /** Whether the computer asks for dark colours; false when that cannot be known. */
  oscuro(): boolean;
  /** Calls `alCambiar` on every change of the computer's scheme; returns the way to stop. */
  seguir(alCambiar: () => void): () => void;
}

function temaDe(valor: string | null): Tema | null {
  return valor === "light" || valor === "dark" ? valor : null;
}

function temaDelSistema(sistema: EsquemaSistema): Tema {
  return sistema.oscuro() ? "dark" : "light";
}

/** The decision before the first paint: the choice, else a "dark" older key, else the computer's scheme. */
export function temaAntesDePintar(almacen: Almacen, sistema: EsquemaSistema): Tema {
  const elegido = temaDe(almacen.leer(CLAVE_TEMA));
  if (elegido) return elegido;
  if (almacen.leer(CLAVE_TEMA_ANTIGUA) === "dark") return "dark";
  return temaDelSistema(sistema);
}

/** Moves a "dark" older key into the choice (unless a choice exists) and removes the older key. */
export function migrarClaveAntigua(almacen: Almacen): void {
  const antiguo = almacen.leer(CLAVE_TEMA_ANTIGUA);
  if (antiguo === null) return;
  almacen.quitar(CLAVE_TEMA_ANTIGUA);
  if (antiguo === "dark" && almacen.leer(CLAVE_TEMA) === null) almacen.escribir(CLAVE_TEMA, "dark");
}

export interface ControlTema {
  tema(): Tema;
  /** Switches to the other theme; choosing the computer's own scheme forgets the choice. */
  alternar(): Tema;
  /** Calls `alCambiar` after every change of the theme; returns the way to stop. */
  suscribir(alCambiar: (tema: Tema) => void): () => void;
  cerrar(): void;
}

/**
 * The main module's theme: migrates the older key, decides, applies at once, and from then on follows the
 * computer's scheme whenever no choice is stored.
 */
export function crearControlTema(
  almacen: Almacen,
  sistema: EsquemaSistema,
  aplicar: (tema: Tema) => void,
): ControlTema {
  migrarClaveAntigua(almacen);
  let actual: Tema = temaDe(almacen.leer(CLAVE_TEMA)) ?? temaDelSistema(sistema);
  const oyentes = new Set<(tema: Tema) => void>();
  const poner = (tema: Tema): void => {
    actual = tema;
    aplicar(tema);
    for (const oyente of [...oyentes]) oyente(tema);
  };
  aplicar(actual);
  const dejar = sistema.seguir(() => {
    if (temaDe(almacen.leer(CLAVE_TEMA)) === null) poner(temaDelSistema(sistema));
  });
  return {
    tema: () => actual,
    alternar: () => {
      const nuevo: Tema = actual === "dark" ? "light" : "dark";
      if (nuevo === temaDelSistema(sistema)) {
        almacen.quitar(CLAVE_TEMA);
      } else {
        almacen.escribir(CLAVE_TEMA, nuevo);
      }
      poner(nuevo);
      return nuevo;
    },
    suscribir: (alCambiar) => {
      oyentes.add(alCambiar);
      return () => oyentes.delete(alCambiar);
    },
    cerrar: dejar,
  };
}
