// The guide's reader of its agent: the first agent of this computer, and its creation shared by concurrent callers.

import { useCallback, useEffect, useRef, useState } from "react";

export interface AgenteGuia {
  readonly id: string;
  readonly name: string;
  readonly context: string;
}

/** What the guide needs of the agents port. */
export interface PuertoAgenteGuia {
  readonly agente: () => Promise<AgenteGuia | null>;
  readonly asegurarAgente: (nombre?: string) => Promise<AgenteGuia>;
}

export type LecturaAgente =
  | { readonly fase: "leyendo" }
  | { readonly fase: "lista"; readonly agente: AgenteGuia | null }
  | { readonly fase: "fallo"; readonly detalle: string };

export interface LectorAgente {
  readonly lectura: LecturaAgente;
  /** Reads again; a silent read keeps the current phase unless it was a failure. */
  readonly releer: (silencioso?: boolean) => void;
  /** The agent, created with `nombre` when none exists; concurrent calls share one creation. */
  readonly asegurar: (nombre: string) => Promise<AgenteGuia>;
}

const sinRegistro = (): void => undefined;

/** A failed read is shown with a safe text only; its own text goes to `registrarFallo`. */
export function useLectorAgente(
  puerto: PuertoAgenteGuia,
  registrarFallo: (clase: string, detalle: unknown) => void = sinRegistro,
): LectorAgente {
  const [lectura, setLectura] = useState<LecturaAgente>({ fase: "leyendo" });
  const numero = useRef(0);
  const creando = useRef<Promise<AgenteGuia> | null>(null);

  const leer = useCallback(() => {
    const mio = ++numero.current;
    puerto.agente().then(
      (agente) => {
        if (mio === numero.current) setLectura({ fase: "lista", agente });
      },
      (e: unknown) => {
        registrarFallo("activacion_agente_leer", e);
        if (mio === numero.current) setLectura({ fase: "fallo", detalle: String(e) });
      },
    );
  }, [puerto, registrarFallo]);

  const releer = useCallback(
    (silencioso = false) => {
      setLectura((l) => (silencioso && l.fase !== "fallo" ? l : { fase: "leyendo" }));
      leer();
    },
    [leer],
  );

  useEffect(() => leer(), [leer]);

  const asegurar = useCallback(
    (nombre: string) => {
      if (lectura.fase === "lista" && lectura.agente) return Promise.resolve(lectura.agente);
      if (!creando.current) {
        creando.current = puerto.asegurarAgente(nombre).then(
          (agente) => {
            creando.current = null;
            ++numero.current;
            setLectura({ fase: "lista", agente });
            return agente;
          },
          (e: unknown) => {
            creando.current = null;
            throw e;
          },
        );
      }
      return creando.current;
    },
    [puerto, lectura],
  );

  return { lectura, releer, asegurar };
}
