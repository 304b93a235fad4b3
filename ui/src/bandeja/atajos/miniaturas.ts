// The thumbnails of the shortcuts that carry an image.

import { useMemo } from "react";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { useUrlsDeImagenes } from "../urlsDeImagenes";

export function useMiniaturas(puerto: Pick<PuertoAtajos, "leerImagen">, lista: readonly Atajo[]) {
  const fuentes = useMemo(
    () =>
      lista.flatMap((a) =>
        a.imagenPath !== null && a.imagenMime !== null
          ? [{ clave: a.id, mime: a.imagenMime, leer: () => puerto.leerImagen(a) }]
          : [],
      ),
    [puerto, lista],
  );
  return useUrlsDeImagenes(fuentes);
}
