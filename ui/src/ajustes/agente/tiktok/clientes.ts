// The page's TikTok drafts and publishing clients for one institution, over the maker's cloud settings.

import type { Puertos } from "../../../datos/puertos";
import { AJUSTES_HOSPEDADO } from "../../../nube/cuenta";
import { ORIGENES } from "../../../nube/origenes";
import { ajustesPeticion, leerToken } from "../../../nube/sesion";
import { crearClienteBorradores } from "./borradores";
import { crearClientePublicacion } from "./publicacion";
import type { ClientesTikTok } from "./SeccionTikTok";

export function clientesTikTokDe(puertos: Puertos): ClientesTikTok {
  const entorno = { base: puertos.baseMigrada };
  const publicacion = crearClientePublicacion(ajustesPeticion(entorno, ORIGENES.bandeja));
  return (institucion) => ({
    publicacion,
    borradores: crearClienteBorradores({
      institucionActual: () => institucion,
      token: () => leerToken(entorno),
      hospedado: { base: AJUSTES_HOSPEDADO.base, clave: AJUSTES_HOSPEDADO.clave },
      bandeja: ORIGENES.bandeja,
      api: ORIGENES.api,
      publicacion,
    }),
  });
}
