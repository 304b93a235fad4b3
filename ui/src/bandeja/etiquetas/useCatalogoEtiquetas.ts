// An agent's tag catalogue for the manager: loads and changes are numbered like the conversation's tags, and the
// list reads again after every change that found the agent.

import { useCallback, useEffect, useRef, useState } from "react";

import type { CambioCatalogo, EntradaCatalogo } from "../../datos/etiquetas";
import type { PuertoTagsConversacion } from "./useEtiquetasConversacion";

export interface PuertoCatalogo {
  readonly leer: () => Promise<EntradaCatalogo[] | null>;
  readonly crear: (nombre: string, color: string | null) => Promise<CambioCatalogo>;
  readonly editar: (tagId: string, nombre: string, color: string | null) => Promise<CambioCatalogo>;
  readonly borrar: (tagId: string) => Promise<CambioCatalogo>;
}

interface Estado {
  readonly catalogo: EntradaCatalogo[] | null;
  readonly cargando: boolean;
  readonly ausente: boolean;
  readonly error: "leer" | "guardar" | null;
  readonly rechazo: string | null;
  /** The tag being changed; "nueva" while one is created. */
  readonly guardando: string | null;
}

const INICIAL: Estado = { catalogo: null, cargando: true, ausente: false, error: null, rechazo: null, guardando: null };

export function useCatalogoEtiquetas({
  puerto,
  alCambiar,
  registrarFallo,
}: {
  readonly puerto: PuertoCatalogo;
  readonly alCambiar?: () => void;
  readonly registrarFallo: (detalle: unknown) => void;
}) {
  const [s, setS] = useState<Estado>(INICIAL);
  const turno = useRef(0);
  const avisos = useRef({ alCambiar, registrarFallo });
  useEffect(() => {
    avisos.current = { alCambiar, registrarFallo };
  });

  useEffect(() => {
    const n = ++turno.current;
    puerto.leer().then(
      (catalogo) => {
        if (n === turno.current) setS((b) => ({ ...b, catalogo, cargando: false, ausente: catalogo === null }));
      },
      (fallo: unknown) => {
        avisos.current.registrarFallo(fallo);
        if (n === turno.current) setS((b) => ({ ...b, cargando: false, error: "leer" }));
      },
    );
  }, [puerto]);

  /** Resolves true when the change was done: not refused, not lost, not overtaken by a newer one. */
  const cambiar = useCallback((guardando: string, op: () => Promise<CambioCatalogo>): Promise<boolean> => {
    const n = ++turno.current;
    setS((b) => ({ ...b, guardando, rechazo: null }));
    return op().then(
      (r) => {
        if (r.estado !== "ausente") avisos.current.alCambiar?.();
        if (n !== turno.current) return false;
        setS((b) => {
          const base = { ...b, guardando: null, error: null };
          if (r.estado === "ausente") return { ...base, catalogo: null, ausente: true };
          return { ...base, catalogo: r.catalogo, rechazo: r.estado === "rechazado" ? r.motivo : null };
        });
        return r.estado === "ok";
      },
      (fallo: unknown) => {
        avisos.current.registrarFallo(fallo);
        if (n === turno.current) setS((b) => ({ ...b, guardando: null, error: "guardar" }));
        return false;
      },
    );
  }, []);

  return {
    ...s,
    crear: (nombre: string, color: string) => cambiar("nueva", () => puerto.crear(nombre, color)),
    editar: (tagId: string, nombre: string, color: string) => cambiar(tagId, () => puerto.editar(tagId, nombre, color)),
    borrar: (tagId: string) => cambiar(tagId, () => puerto.borrar(tagId)),
  };
}

/** The catalogue side of the inbox's tag port for one agent. */
export function puertoCatalogoDe(
  puertoTags: (
    agenteActual: string | null,
  ) => Promise<PuertoTagsConversacion & { readonly catalogoDeAgente?: PuertoCatalogo }>,
  agenteId: string,
): PuertoCatalogo {
  const catalogo = async () => {
    const p = (await puertoTags(agenteId)).catalogoDeAgente;
    if (!p) throw new Error("el catálogo de etiquetas del agente " + agenteId + " no está disponible");
    return p;
  };
  return {
    leer: async () => (await catalogo()).leer(),
    crear: async (nombre, color) => (await catalogo()).crear(nombre, color),
    editar: async (tagId, nombre, color) => (await catalogo()).editar(tagId, nombre, color),
    borrar: async (tagId) => (await catalogo()).borrar(tagId),
  };
}
