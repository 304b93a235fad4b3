// An agent's list as its latest read left it: an answer that arrives after a newer read started, or after the
// section closed, is dropped, so a slow first read never overwrites what an upload's reread brought.

import { useCallback, useEffect, useRef, useState } from "react";

export interface FuenteLista<T> {
  listar(agenteId: string): Promise<readonly T[]>;
}

export function useListaVigente<T>(
  fuente: FuenteLista<T>,
  agenteId: string,
  clase: string,
  registrarFallo: (clase: string, detalle: unknown) => void,
) {
  const [lista, setLista] = useState<readonly T[] | null>(null);
  const [falloLectura, setFalloLectura] = useState(false);
  const vuelta = useRef(0);

  const leer = useCallback(() => {
    const mia = ++vuelta.current;
    fuente.listar(agenteId).then(
      (filas) => {
        if (mia !== vuelta.current) return;
        setLista(filas);
        setFalloLectura(false);
      },
      (fallo: unknown) => {
        if (mia !== vuelta.current) return;
        registrarFallo(clase, fallo);
        setFalloLectura(true);
      },
    );
  }, [fuente, agenteId, clase, registrarFallo]);

  useEffect(() => {
    leer();
    const v = vuelta;
    return () => {
      v.current++;
    };
  }, [leer]);

  return { lista, falloLectura, leer };
}
