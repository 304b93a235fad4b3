// The keyboard shortcuts: one listener on the window turns a few keys into named actions. Off macOS the modifier is
// Control (without Command); Alt disables every combination.

import type { NombreAccion, RegistroAcciones } from "./acciones";

export interface Tecla {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

export interface AjustesTeclado {
  /** macOS: Command is the modifier. */
  readonly mac: boolean;
  /** The native menu's accelerators take the Command combinations; only F1 is left to the listener. */
  readonly menuNativo: boolean;
}

export function accionDeTecla(t: Tecla, ajustes: AjustesTeclado): NombreAccion | null {
  if (t.altKey) return null;
  if (t.key === "F1" && !t.ctrlKey && !t.metaKey && !t.shiftKey) return "ayuda";
  if (ajustes.menuNativo) return null;
  const modificador = ajustes.mac ? t.metaKey && !t.ctrlKey : t.ctrlKey && !t.metaKey;
  if (!modificador) return null;
  if (t.key === "=" || t.key === "+") return "agrandar";
  if (t.shiftKey) return null;
  switch (t.key.toLowerCase()) {
    case "f":
      return "buscar";
    case ",":
      return "preferencias";
    case "-":
      return "achicar";
    case "0":
      return "tamanoReal";
    default:
      return null;
  }
}

/** Installs the listener; a key a screen has already handled is left alone. Returns the way to remove it. */
export function instalarTeclado(ventana: Window, acciones: RegistroAcciones, ajustes: AjustesTeclado): () => void {
  const alPulsar = (e: KeyboardEvent): void => {
    if (e.defaultPrevented) return;
    const accion = accionDeTecla(e, ajustes);
    if (accion === null || !acciones.tiene(accion)) return;
    e.preventDefault();
    acciones.invocar(accion);
  };
  ventana.addEventListener("keydown", alPulsar);
  return () => ventana.removeEventListener("keydown", alPulsar);
}
