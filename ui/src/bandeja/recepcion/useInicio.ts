// Reading what the first-run hint shows. A visible re-read shows "reading" first; a silent one keeps the view until
// its answer, and only while the hint may still matter. Only the newest read's answer is kept.

import { useCallback, useEffect, useRef, useState } from "react";

import type { Transporte } from "../../datos/inicioBandeja";
import { pasosInicio, type Arranque, type EstadoInicio } from "./pasos";

export interface PuertoInicio {
  readonly arranque: () => Promise<Arranque>;
  readonly transporte: () => Promise<Transporte>;
}

export interface Inicio {
  readonly estado: EstadoInicio;
  readonly revisar: () => void;
  readonly revalidar: () => void;
}

export function useInicio(puerto: PuertoInicio | null, registrarFallo: (fallo: unknown) => void): Inicio {
  const [estado, setEstado] = useState<EstadoInicio>(puerto ? { fase: "leyendo" } : { fase: "sin_puerto" });
  const actual = useRef(estado);
  useEffect(() => {
    actual.current = estado;
  }, [estado]);
  const numero = useRef(0);

  const leer = useCallback(() => {
    if (!puerto) return;
    const n = ++numero.current;
    // The link state only matters to a first run's steps: with conversations the hint never shows them, and the
    // channel is not asked.
    void puerto
      .arranque()
      .then(async (a) => {
        const t: Transporte =
          a.conversaciones === 0 ? await puerto.transporte().catch((): Transporte => "desconocido") : "desconocido";
        return [a, t] as const;
      })
      .then(
        ([a, t]) => {
          if (n === numero.current)
            setEstado({ fase: "listo", primeraVez: a.conversaciones === 0, pasos: pasosInicio(a, t) });
        },
        (fallo: unknown) => {
          registrarFallo(fallo);
          if (n === numero.current) setEstado({ fase: "fallo" });
        },
      );
  }, [puerto, registrarFallo]);

  useEffect(() => {
    leer();
  }, [leer]);

  const revisar = useCallback(() => {
    if (!puerto) return;
    setEstado({ fase: "leyendo" });
    leer();
  }, [puerto, leer]);
  const revalidar = useCallback(() => {
    const e = actual.current;
    if (e.fase === "leyendo" || e.fase === "fallo" || (e.fase === "listo" && e.primeraVez)) leer();
  }, [leer]);

  return { estado: puerto ? estado : { fase: "sin_puerto" }, revisar, revalidar };
}
