// The agent's ports over the page's ports: what the activation guide and the agent screens are handed.

import {
  crearPuertoAgente,
  crearPuertoCanal,
  crearPuertoGeneral,
  type PuertoAgente,
  type PuertoCanal,
  type PuertoGeneral,
} from "./agentes";
import { crearPuertoArchivosAgente, type PuertoArchivosAgente } from "./archivosAgente";
import { crearPuertoDocumentos, type PuertoDocumentos } from "./documentos";
import { crearPuertoFuentePrecios, type PuertoFuentePrecios } from "./fuentePrecios";
import { crearPuertoHabilidades, type PuertoHabilidades } from "./habilidades";
import type { Escuchar } from "./nucleo";
import type { Puertos } from "./puertos";
import { leerCuenta } from "../nube/cuenta";
import { ajustesPeticion, peticionNube } from "../nube/sesion";
import { conexionTienda, ventasDeCuenta } from "../nube/tienda";

export function puertoDocumentosDe(puertos: Puertos): PuertoDocumentos {
  return crearPuertoDocumentos({ base: puertos.baseMigrada, contenedor: puertos.contenedor("documentos") });
}

/** `nombrePredeterminado` gives the default agent name in the interface's current language. */
export function puertoAgenteDe(puertos: Puertos, nombrePredeterminado: () => string): PuertoAgente {
  return crearPuertoAgente({
    base: puertos.baseMigrada,
    documentos: puertoDocumentosDe(puertos),
    nombrePredeterminado,
  });
}

export function puertoGeneralDe(puertos: Puertos): PuertoGeneral {
  return crearPuertoGeneral({ base: puertos.baseMigrada, pendientes: puertos.pendientes });
}

export function puertoCanalDe(puertos: Puertos): PuertoCanal {
  return crearPuertoCanal({ base: puertos.baseMigrada });
}

export function puertoArchivosAgenteDe(puertos: Puertos): PuertoArchivosAgente {
  return crearPuertoArchivosAgente({ base: puertos.baseMigrada, contenedor: puertos.contenedor("enviables") });
}

function lectoresTienda(puertos: Puertos): Pick<PuertoHabilidades, "tienda" | "ventas"> {
  const ajustes = ajustesPeticion({ base: puertos.baseMigrada });
  const leer = async () => leerCuenta(await puertos.baseMigrada());
  return { tienda: () => conexionTienda(leer, ajustes), ventas: () => ventasDeCuenta(leer, ajustes) };
}

export function puertoFuentePreciosDe(puertos: Puertos): PuertoFuentePrecios {
  return crearPuertoFuentePrecios({ base: puertos.baseMigrada, tienda: lectoresTienda(puertos).tienda });
}

/** `escuchar` carries the core's CRM link events; without it the link's state is read on demand only. */
export function puertoHabilidadesDe(puertos: Puertos, escuchar: Escuchar | null): PuertoHabilidades {
  const ajustes = ajustesPeticion({ base: puertos.baseMigrada });
  return crearPuertoHabilidades({
    base: puertos.baseMigrada,
    invocar: puertos.invocar,
    escuchar,
    pedirNube: (metodo, ruta) => peticionNube(ajustes, metodo, ruta),
    ...lectoresTienda(puertos),
  });
}
