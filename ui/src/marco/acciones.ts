// The named actions: one handler per name, filled by whoever owns the action. The keyboard, the native menu and
// the settings window reach an action only through here.

export type NombreAccion =
  | "preferencias"
  | "ayuda"
  | "buscar"
  | "buscarActualizaciones"
  | "agrandar"
  | "achicar"
  | "tamanoReal"
  | "feedback"
  | "ajustesCorreo";

export interface RegistroAcciones {
  /** Makes `manejador` the action's handler; the returned function removes it if it is still the one registered. */
  registrar(nombre: NombreAccion, manejador: () => void): () => void;
  tiene(nombre: NombreAccion): boolean;
  /** Runs the handler if there is one, and says whether it did. */
  invocar(nombre: NombreAccion): boolean;
}

export function crearRegistroAcciones(): RegistroAcciones {
  const manejadores = new Map<NombreAccion, () => void>();
  return {
    registrar(nombre, manejador) {
      manejadores.set(nombre, manejador);
      return () => {
        if (manejadores.get(nombre) === manejador) manejadores.delete(nombre);
      };
    },
    tiene: (nombre) => manejadores.has(nombre),
    invocar(nombre) {
      const manejador = manejadores.get(nombre);
      if (!manejador) return false;
      manejador();
      return true;
    },
  };
}
