// The forward selection of the open conversation: started from a message, at most 30 messages, and the summary of
// the last forward. Another conversation starts from nothing.

import { useCallback, useState } from "react";

import type { Tally } from "../../datos/reenvio";
import type { Mensaje } from "../../datos/mensajes";
import { TOPE_MENSAJES } from "./textos";

interface Estado {
  readonly conversacionId: string | null;
  readonly activo: boolean;
  readonly seleccion: ReadonlySet<string>;
  readonly limite: boolean;
  readonly dialogo: boolean;
  readonly resultado: Tally | null;
}

const VACIO: Omit<Estado, "conversacionId"> = {
  activo: false,
  seleccion: new Set(),
  limite: false,
  dialogo: false,
  resultado: null,
};

export interface SeleccionReenvio {
  readonly activo: boolean;
  readonly seleccion: ReadonlySet<string>;
  /** A message past the limit was refused; cleared by unselecting one. */
  readonly limite: boolean;
  readonly dialogo: boolean;
  readonly resultado: Tally | null;
  readonly iniciar: (m: Mensaje) => void;
  readonly alternar: (id: string) => void;
  readonly salir: () => void;
  readonly abrirDialogo: () => void;
  readonly cerrarDialogo: () => void;
  /** A done forward: its summary shows and the selection ends. */
  readonly terminar: (r: Tally) => void;
}

export function useSeleccionReenvio(conversacionId: string | null): SeleccionReenvio {
  const [guardado, setGuardado] = useState<Estado>({ conversacionId, ...VACIO });
  const s = guardado.conversacionId === conversacionId ? guardado : { conversacionId, ...VACIO };

  const cambiar = useCallback(
    (f: (e: Estado) => Estado) =>
      setGuardado((previo) => f(previo.conversacionId === conversacionId ? previo : { conversacionId, ...VACIO })),
    [conversacionId],
  );

  const iniciar = useCallback(
    (m: Mensaje) => cambiar((e) => ({ ...e, ...VACIO, activo: true, seleccion: new Set([m.id]) })),
    [cambiar],
  );
  const alternar = useCallback(
    (id: string) =>
      cambiar((e) => {
        if (!e.activo) return e;
        if (e.seleccion.has(id)) {
          const seleccion = new Set(e.seleccion);
          seleccion.delete(id);
          return { ...e, seleccion, limite: false };
        }
        if (e.seleccion.size >= TOPE_MENSAJES) return { ...e, limite: true };
        return { ...e, seleccion: new Set(e.seleccion).add(id) };
      }),
    [cambiar],
  );
  const salir = useCallback(
    () => cambiar((e) => ({ ...e, activo: false, seleccion: new Set(), limite: false, dialogo: false })),
    [cambiar],
  );
  const abrirDialogo = useCallback(
    () => cambiar((e) => (e.activo && e.seleccion.size > 0 ? { ...e, dialogo: true } : e)),
    [cambiar],
  );
  const cerrarDialogo = useCallback(() => cambiar((e) => ({ ...e, dialogo: false })), [cambiar]);
  const terminar = useCallback((resultado: Tally) => cambiar((e) => ({ ...e, ...VACIO, resultado })), [cambiar]);

  return {
    activo: s.activo,
    seleccion: s.seleccion,
    limite: s.limite,
    dialogo: s.dialogo,
    resultado: s.resultado,
    iniciar,
    alternar,
    salir,
    abrirDialogo,
    cerrarDialogo,
    terminar,
  };
}
