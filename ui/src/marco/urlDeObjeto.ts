// Object URLs for bytes shown on screen: made once per value and released when the value changes or the view goes.

import { useEffect, useMemo } from "react";

export interface BytesConTipo {
  readonly bytes: Uint8Array | readonly number[];
  readonly mime: string;
}

/** The object URL of `datos` while it is shown; null for null. */
export function useUrlDeObjeto(datos: BytesConTipo | null): string | null {
  const url = useMemo(() => {
    if (!datos) return null;
    const bytes = datos.bytes instanceof Uint8Array ? datos.bytes : Uint8Array.from(datos.bytes);
    return URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: datos.mime }));
  }, [datos]);
  useEffect(
    () => () => {
      if (url !== null) URL.revokeObjectURL(url);
    },
    [url],
  );
  return url;
}
