// The tags of one conversation: its agent's catalogue and the tags it carries. Loads and changes are numbered and an
// answer that comes back after a newer request is dropped, so two quick toggles end in the second one's state.

import { useCallback, useEffect, useRef, useState } from "react";

import type { CambioEtiquetas, EtiquetasConversacion } from "../../datos/etiquetas";

export interface PuertoTagsConversacion {
  readonly leer: (conversacionId: string) => Promise<EtiquetasConversacion | null>;
  readonly aplicar: (conversacionId: string, tagId: string) => Promise<CambioEtiquetas>;
  readonly quitar: (conversacionId: string, tagId: string) => Promise<CambioEtiquetas>;
  readonly quitarTodas?: (conversacionId: string) => Promise<CambioEtiquetas>;
}

/** The conversation side of the inbox's tag port, which is built afresh for each call. */
export function puertoDeConversacion(
  puertoTags: (agenteActual: string | null) => Promise<PuertoTagsConversacion>,
): PuertoTagsConversacion {
  return {
    leer: async (id) => (await puertoTags(null)).leer(id),
    aplicar: async (id, tagId) => (await puertoTags(null)).aplicar(id, tagId),
    quitar: async (id, tagId) => (await puertoTags(null)).quitar(id, tagId),
    quitarTodas: async (id) => {
      const p = await puertoTags(null);
      if (!p.quitarTodas) throw new Error("quitar todas las etiquetas no está disponible");
      return p.quitarTodas(id);
    },
  };
}

export interface EstadoEtiquetas {
  readonly estado: EtiquetasConversacion | null;
  readonly cargando: boolean;
  readonly ausente: boolean;
  readonly error: "leer" | "guardar" | null;
  readonly rechazo: string | null;
  /** The tag being changed; "todas" while every tag is taken off. */
  readonly guardando: string | null;
}

const INICIAL: EstadoEtiquetas = {
  estado: null,
  cargando: true,
  ausente: false,
  error: null,
  rechazo: null,
  guardando: null,
};

interface Opciones {
  readonly puerto: PuertoTagsConversacion;
  readonly conversacionId: string;
  /** After every change that found the conversation: the list reads again. */
  readonly alCambiar?: () => void;
  readonly registrarFallo: (detalle: unknown) => void;
}

export function useEtiquetasConversacion({ puerto, conversacionId: id, alCambiar, registrarFallo }: Opciones) {
  const [s, setS] = useState<EstadoEtiquetas>(INICIAL);
  const turno = useRef(0);
  const avisos = useRef({ alCambiar, registrarFallo });
  useEffect(() => {
    avisos.current = { alCambiar, registrarFallo };
  });

  useEffect(() => {
    const n = ++turno.current;
    puerto.leer(id).then(
      (estado) => {
        if (n !== turno.current) return;
        setS((b) => ({ ...b, estado, cargando: false, ausente: estado === null, error: null }));
      },
      (fallo: unknown) => {
        avisos.current.registrarFallo(fallo);
        if (n === turno.current) setS((b) => ({ ...b, cargando: false, error: "leer" }));
      },
    );
  }, [puerto, id]);

  const cambiar = useCallback((guardando: string, op: () => Promise<CambioEtiquetas>) => {
    const n = ++turno.current;
    setS((b) => ({ ...b, guardando, rechazo: null }));
    op().then(
      (r) => {
        if (r.estado !== "ausente") avisos.current.alCambiar?.();
        if (n !== turno.current) return;
        setS((b) => {
          const base = { ...b, guardando: null, error: null };
          if (r.estado === "ausente") return { ...base, estado: null, ausente: true };
          return { ...base, estado: r.tags, rechazo: r.estado === "rechazado" ? r.motivo : null };
        });
      },
      (fallo: unknown) => {
        avisos.current.registrarFallo(fallo);
        if (n === turno.current) setS((b) => ({ ...b, guardando: null, error: "guardar" }));
      },
    );
  }, []);

  const { quitarTodas } = puerto;
  return {
    ...s,
    alternar: (tagId: string) => {
      const puesta = s.estado?.aplicados.some((a) => a.id === tagId) ?? false;
      cambiar(tagId, () => (puesta ? puerto.quitar(id, tagId) : puerto.aplicar(id, tagId)));
    },
    quitarTodas: quitarTodas ? () => cambiar("todas", () => quitarTodas(id)) : null,
  };
}
