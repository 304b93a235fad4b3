// The frame's start-up pieces for screen tests: storage in a map, a light computer, no shell.

import { crearRegistroAcciones } from "../acciones";
import type { PropsMarco } from "../Marco";
import { crearZoom } from "../zoom";
import { crearControlTema, type Almacen } from "../../theme/tema";

export function almacenEnMemoria(inicial: Record<string, string> = {}): Almacen & { mapa: Map<string, string> } {
  const mapa = new Map(Object.entries(inicial));
  return {
    mapa,
    leer: (c) => mapa.get(c) ?? null,
    escribir: (c, v) => void mapa.set(c, v),
    quitar: (c) => void mapa.delete(c),
  };
}

export function propsMarco(cambios: Partial<PropsMarco> = {}): PropsMarco {
  const almacen = cambios.almacen ?? almacenEnMemoria();
  return {
    almacen,
    tema: crearControlTema(almacen, { oscuro: () => false, seguir: () => () => undefined }, () => undefined),
    acciones: crearRegistroAcciones(),
    zoom: crearZoom(almacen, () => Promise.resolve()),
    escuchar: null,
    ...cambios,
  };
}
