// Picture addresses for the shortcuts that carry an image; the ones of a previous list are released once the new
// ones are ready, and all of them when the view goes away.

import { useEffect, useRef, useState } from "react";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";

const soltar = (urls: ReadonlyMap<string, string>) => urls.forEach((u) => URL.revokeObjectURL(u));

export function useMiniaturas(puerto: Pick<PuertoAtajos, "leerImagen">, lista: readonly Atajo[]) {
  const [urls, setUrls] = useState<ReadonlyMap<string, string>>(new Map());
  const mostradas = useRef<ReadonlyMap<string, string>>(new Map());

  useEffect(() => {
    let vigente = true;
    const leer = async (a: Atajo): Promise<[string, string] | null> => {
      const bytes = a.imagenMime ? await puerto.leerImagen(a).catch(() => null) : null;
      if (!bytes || !a.imagenMime || !vigente) return null;
      return [a.id, URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: a.imagenMime }))];
    };
    void Promise.all(lista.filter((a) => a.imagenPath !== null).map(leer)).then((pares) => {
      const nuevas = new Map(pares.filter((p) => p !== null));
      if (!vigente) {
        soltar(nuevas);
        return;
      }
      soltar(mostradas.current);
      mostradas.current = nuevas;
      setUrls(nuevas);
    });
    return () => {
      vigente = false;
    };
  }, [puerto, lista]);

  useEffect(() => () => soltar(mostradas.current), []);
  return urls;
}
