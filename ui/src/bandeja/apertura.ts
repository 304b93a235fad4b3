// Which conversation is open: the last one asked for wins, whatever order the store answers in.

import { useCallback, useRef, useState } from "react";

import type { Cabecera } from "../datos/conversacionesAcciones";

export type Apertura =
  | { readonly fase: "vacio" }
  | { readonly fase: "abriendo"; readonly id: string }
  | { readonly fase: "abierta"; readonly id: string; readonly conversacion: Cabecera }
  | { readonly fase: "ausente"; readonly id: string }
  | { readonly fase: "error"; readonly id: string; readonly detalle: string };

export interface PuertoApertura {
  abrir(id: string): Promise<Cabecera | null>;
  releer(id: string): Promise<Cabecera | null>;
}

export function useApertura(puerto: PuertoApertura | null) {
  const [apertura, setApertura] = useState<Apertura>({ fase: "vacio" });
  const activa = useRef<string | null>(null);

  const aplicar = useCallback((id: string, pedido: Promise<Cabecera | null>) => {
    pedido.then(
      (c) => {
        if (activa.current !== id) return;
        setApertura(c ? { fase: "abierta", id, conversacion: c } : { fase: "ausente", id });
      },
      (fallo: unknown) => {
        if (activa.current === id) setApertura({ fase: "error", id, detalle: String(fallo) });
      },
    );
  }, []);

  const abrir = useCallback(
    (id: string) => {
      if (!puerto) return;
      activa.current = id;
      setApertura({ fase: "abriendo", id });
      aplicar(id, puerto.abrir(id));
    },
    [puerto, aplicar],
  );

  const releer = useCallback(() => {
    const id = activa.current;
    if (puerto && id) aplicar(id, puerto.releer(id));
  }, [puerto, aplicar]);

  const cerrar = useCallback(() => {
    activa.current = null;
    setApertura({ fase: "vacio" });
  }, []);

  return { apertura, abrir, releer, cerrar };
}
