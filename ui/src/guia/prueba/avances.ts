// Activation progress records the guide's tests start from.

import type { Avance } from "../../marco/avance";

/** A fresh installation: nothing done, the engine unknown. */
export const FRESCA: Avance = {
  cuenta: "pendiente",
  canales: "pendiente",
  documentos: "pendiente",
  agente: "pendiente",
  motor: "no_se_sabe",
};

export const TODO: Avance = { cuenta: "hecho", canales: "hecho", documentos: "hecho", agente: "hecho", motor: "hecho" };
