// The agent's ports over the page's ports: what the activation guide and the agent screens are handed.

import {
  crearPuertoAgente,
  crearPuertoCanal,
  crearPuertoGeneral,
  type PuertoAgente,
  type PuertoCanal,
  type PuertoGeneral,
} from "./agentes";
import { crearPuertoDocumentos, type PuertoDocumentos } from "./documentos";
import type { Puertos } from "./puertos";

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
