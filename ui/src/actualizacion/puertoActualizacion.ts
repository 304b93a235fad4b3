// The update gate's port over the shell: the updater's plug-in commands with their progress event, the aptitude
// of this copy, the restart and the way out to the manual installer.

import type { Invocar } from "../datos/nucleo";
import type { Escuchar } from "../marco/Marco";
import {
  LIMITE_COMPROBAR_MS,
  type Aptitud,
  type Comprobacion,
  type EventoDescarga,
  type PuertoActualizacion,
} from "./puerta";

export const EVENTO_PROGRESO = "dulvo://actualizacion-progreso";

/** Outside the application's window there is nothing to update: every check answers "current". */
export function crearPuertoActualizacion(invocar: Invocar | null, escuchar: Escuchar | null): PuertoActualizacion {
  return {
    comprobar() {
      if (!invocar) return Promise.resolve("current");
      return new Promise<Comprobacion>((resolver) => {
        const reloj = setTimeout(() => resolver("unavailable"), LIMITE_COMPROBAR_MS);
        invocar("plugin:updater|check").then(
          (r) => {
            clearTimeout(reloj);
            const version = (r as { version?: unknown } | null)?.version;
            resolver(r === null ? "current" : typeof version === "string" ? { version } : "unavailable");
          },
          () => {
            clearTimeout(reloj);
            resolver("unavailable");
          },
        );
      });
    },
    async aptitud(): Promise<Aptitud> {
      if (!invocar) return { integradaPosible: true, motivo: "ok" };
      try {
        const r = (await invocar("dulvo_actualizacion_aptitud")) as Partial<Aptitud> | null;
        return { integradaPosible: r?.integradaPosible !== false, motivo: String(r?.motivo ?? "desconocida") };
      } catch {
        return { integradaPosible: true, motivo: "desconocida" };
      }
    },
    async instalar(alEvento) {
      if (!invocar) throw new Error("sin shell");
      const dejar = escuchar ? await escuchar(EVENTO_PROGRESO, (c) => alEvento(c as EventoDescarga)) : null;
      try {
        await invocar("plugin:updater|download_and_install");
      } finally {
        dejar?.();
      }
    },
    async reiniciar() {
      if (invocar) await invocar("plugin:process|restart");
    },
  };
}

/** Opens an address outside the application: the shell's open command inside it, a new browser window elsewhere. */
export function abrirAfuera(invocar: Invocar | null, direccion: string): void {
  if (invocar) {
    invocar("plugin:shell|open", { path: direccion }).catch(() => undefined);
    return;
  }
  window.open(direccion, "_blank", "noopener,noreferrer");
}
