// What the update gate offers the other screens: the check-now request (the help centre's button) and the stumble
// signal (the WhatsApp linking window, when its state enters a failure).

import { createContext, useContext } from "react";

import type { RespuestaComprobar } from "./puerta";

export interface ServiciosActualizacion {
  comprobarAhora(): Promise<RespuestaComprobar>;
  tropiezo(): void;
}

export const ContextoActualizacion = createContext<ServiciosActualizacion | null>(null);

/** null outside the gate, where a screen hides what needs it. */
export function useActualizacion(): ServiciosActualizacion | null {
  return useContext(ContextoActualizacion);
}
