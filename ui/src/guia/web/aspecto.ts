// The widget's look as the test bench borrows it, read once per screen.

import { useEffect, useState } from "react";

import type { AspectoWidget, LecturaAspecto } from "./puertoWeb";

export type EstadoAspecto = LecturaAspecto | { readonly estado: "leyendo" };

/** Without a reader there is no widget to borrow from. */
export function useAspectoWidget(leer: (() => Promise<LecturaAspecto>) | undefined): EstadoAspecto {
  const [estado, setEstado] = useState<EstadoAspecto>(leer ? { estado: "leyendo" } : { estado: "sinWidget" });
  useEffect(() => {
    if (!leer) return;
    let vivo = true;
    leer().then(
      (r) => vivo && setEstado(r),
      (e: unknown) => vivo && setEstado({ estado: "fallo", motivo: e instanceof Error ? e.message : String(e) }),
    );
    return () => {
      vivo = false;
    };
  }, [leer]);
  return estado;
}

export function aspectoLeido(e: EstadoAspecto): AspectoWidget | null {
  return e.estado === "configurada" ? e.aspecto : null;
}
