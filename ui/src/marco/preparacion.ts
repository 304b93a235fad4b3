// Store readiness, run by the frame once per start: the schema is brought to the newest version (and the
// containers swept) before any area reads the store. A failure keeps its text on screen until the user retries.

import { useCallback, useEffect, useState } from "react";

import { textoDeFallo } from "../datos/nucleo";
import type { Puertos } from "../datos/puertos";

export type EstadoPreparacion =
  | { readonly estado: "preparando" }
  | { readonly estado: "lista" }
  | { readonly estado: "fallo"; readonly texto: string }
  /** A page without a core has no store to prepare. */
  | { readonly estado: "sin_nucleo" };

export function usePreparacion(puertos: Puertos | null): {
  readonly preparacion: EstadoPreparacion;
  readonly reintentar: () => void;
} {
  const [intento, setIntento] = useState(0);
  const [preparacion, setPreparacion] = useState<EstadoPreparacion>(
    puertos ? { estado: "preparando" } : { estado: "sin_nucleo" },
  );

  useEffect(() => {
    if (!puertos) return;
    let vigente = true;
    // Every later store use awaits the same task, so a second mount (strict mode) runs nothing twice.
    puertos.baseMigrada().then(
      () => vigente && setPreparacion({ estado: "lista" }),
      (fallo: unknown) => {
        if (!vigente) return;
        puertos.registrarFallo("marco_preparar_base", fallo);
        setPreparacion({ estado: "fallo", texto: textoDeFallo(fallo) });
      },
    );
    return () => {
      vigente = false;
    };
  }, [puertos, intento]);

  const reintentar = useCallback(() => {
    setPreparacion({ estado: "preparando" });
    setIntento((n) => n + 1);
  }, []);

  return { preparacion, reintentar };
}
