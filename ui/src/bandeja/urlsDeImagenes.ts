// Picture addresses for images read from the sealed store. The ones of a previous list are released once the new
// ones are ready (so nothing blinks), and all of them when the view goes away.

import { useEffect, useRef, useState } from "react";

export interface FuenteImagen {
  readonly clave: string;
  readonly mime: string;
  /** Null, or a failure, leaves that image out: its cell shows empty. */
  readonly leer: () => Promise<Uint8Array | null>;
}

const soltar = (urls: ReadonlyMap<string, string>) => urls.forEach((u) => URL.revokeObjectURL(u));

/** `fuentes` must keep its identity while the list is the same; null reads nothing. */
export function useUrlsDeImagenes(fuentes: readonly FuenteImagen[] | null): ReadonlyMap<string, string> {
  const [urls, setUrls] = useState<ReadonlyMap<string, string>>(new Map());
  const mostradas = useRef<ReadonlyMap<string, string>>(new Map());

  useEffect(() => {
    if (!fuentes) return;
    let vigente = true;
    const leer = async (f: FuenteImagen): Promise<[string, string] | null> => {
      const bytes = await f.leer().catch(() => null);
      if (!bytes || !vigente) return null;
      return [f.clave, URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: f.mime }))];
    };
    void Promise.all(fuentes.map(leer)).then((pares) => {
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
  }, [fuentes]);

  useEffect(() => () => soltar(mostradas.current), []);
  return urls;
}
