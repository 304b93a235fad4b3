// The Meta and social-connection ports the channels step hands to its windows, built over the store's cloud session
// and the shell's URL opener.

import type { BaseDatos } from "../../datos/base";
import { leerCuenta } from "../../nube/cuenta";
import { crearPuertoMeta, type PuertoMeta } from "../../nube/meta";
import { ORIGENES } from "../../nube/origenes";
import type { Almacen } from "../../nube/provision";
import { crearPuertoSocial, type PuertoSocial } from "../../nube/redes";
import { abridorDelShell } from "../../nube/redesAutorizacion";
import { ajustesPeticion } from "../../nube/sesion";

export interface PuertosNubeGuia {
  readonly meta: PuertoMeta;
  readonly social: PuertoSocial;
}

export function crearPuertosNubeGuia(
  base: () => Promise<BaseDatos>,
  invocar: Parameters<typeof abridorDelShell>[0],
  /** Where the provision is cached; the browser storage when not given. */
  almacen?: Almacen | null,
): PuertosNubeGuia {
  const entorno = { base };
  const ajustes = ajustesPeticion(entorno);
  const abrir = abridorDelShell(invocar);
  return {
    meta: crearPuertoMeta({
      ajustes,
      bandeja: ORIGENES.bandeja,
      // Only a verified account has a cloud identity the pages can be linked to.
      usuario: async () => {
        const c = await leerCuenta(await base());
        return c?.verificadoEn ? c.remotoId : null;
      },
      almacen,
      abrir,
    }),
    social: crearPuertoSocial({ ajustes, bandeja: ajustesPeticion(entorno, ORIGENES.bandeja), almacen, abrir }),
  };
}
