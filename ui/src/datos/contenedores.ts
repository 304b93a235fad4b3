// The sealed file containers, reached through the core's file commands.

import type { Invocar } from "./nucleo";

export type NombreContenedor = "documentos" | "medios" | "stickers" | "fotos" | "atajos" | "enviables";

export interface ClienteContenedor {
  /**
   * The relative paths of the container's files, in the form the rows store them. With `antesDe` (a UTC time
   * text) only the files last written before that instant.
   */
  listar(antesDe?: string): Promise<string[]>;
  borrar(ruta: string): Promise<void>;
}

export function clienteContenedor(contenedor: NombreContenedor, invocar: Invocar): ClienteContenedor {
  return {
    listar: async (antesDe) => (await invocar("dulvo_fs_listar", { contenedor, antesDe })) as string[],
    borrar: async (ruta) => {
      await invocar("dulvo_fs_borrar", { contenedor, ruta });
    },
  };
}
