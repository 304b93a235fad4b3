// The image of a chosen shortcut, loaded into the composer's attachment. Each choice is a new turn, so a slow read
// of an earlier shortcut never attaches over a later one; while an image is pending the composer does not send.

import type { Atajo } from "../../datos/atajos";

export interface ImagenPendiente {
  readonly atajo: Atajo;
  /** The shortcut's name, or its command with "/". */
  readonly nombre: string;
  readonly estado: "cargando" | "fallo";
}

export interface EntornoCargador {
  readonly admiteAdjuntos: () => boolean;
  /** Null when this composer's port cannot read shortcut images. */
  readonly leerImagen: ((a: Atajo) => Promise<Uint8Array | null>) | null;
  readonly quitarAdjunto: () => void;
  readonly adjuntar: (a: { readonly mime: string; readonly bytes: Uint8Array }) => void;
  /** The pending image changed (null: none). */
  readonly alCambiar: (pendiente: ImagenPendiente | null) => void;
  /** The channel notice: true shows "this channel takes no attachments". */
  readonly alAvisarCanal: (mostrar: boolean) => void;
}

export interface CargadorImagenAtajo {
  /** Resolves once the image of this choice is attached, failed or no longer wanted. */
  elegir(atajo: Atajo): Promise<void>;
  reintentar(): Promise<void>;
  /** Drops the pending image (for "Enviar sin la imagen", "Descartar" and another conversation). */
  soltar(): void;
  pendiente(): ImagenPendiente | null;
}

export function crearCargadorImagenAtajo(entorno: EntornoCargador): CargadorImagenAtajo {
  let turno = 0;
  let pendiente: ImagenPendiente | null = null;
  const poner = (p: ImagenPendiente | null) => {
    pendiente = p;
    entorno.alCambiar(p);
  };

  async function cargar(atajo: Atajo, propio: number): Promise<void> {
    const nombre = atajo.nombre ?? "/" + atajo.atajo;
    const leer = entorno.leerImagen;
    if (!leer) {
      poner({ atajo, nombre, estado: "fallo" });
      return;
    }
    poner({ atajo, nombre, estado: "cargando" });
    const bytes = await leer(atajo).catch(() => null);
    if (propio !== turno) return;
    if (!bytes || !atajo.imagenMime) {
      poner({ atajo, nombre, estado: "fallo" });
      return;
    }
    poner(null);
    entorno.adjuntar({ mime: atajo.imagenMime, bytes });
  }

  return {
    elegir: async (atajo) => {
      const propio = ++turno;
      poner(null);
      entorno.alAvisarCanal(false);
      if (!atajo.imagenPath) return;
      entorno.quitarAdjunto();
      if (!entorno.admiteAdjuntos()) {
        entorno.alAvisarCanal(true);
        return;
      }
      await cargar(atajo, propio);
    },
    reintentar: async () => {
      if (!pendiente || pendiente.estado !== "fallo" || !entorno.leerImagen) return;
      await cargar(pendiente.atajo, ++turno);
    },
    soltar: () => {
      turno++;
      poner(null);
    },
    pendiente: () => pendiente,
  };
}
