// What the frame gives the screens of its areas.

import { createContext, useContext } from "react";

import type { PuertoCli } from "../guia/puertoCli";
import type { PedidoCrm } from "./crm";

export interface ServiciosMarco {
  /** The inbox registers its search handler here; a search asked for before it did runs at once. */
  readonly registrarBusqueda: (manejador: () => void) => () => void;
  /** The companion CRM's latest request to open a conversation, for the inbox. */
  readonly pedidoCrm: PedidoCrm | null;
  /** Opens the WhatsApp step of the set-up guide, to scan the code again. */
  readonly irAVincular?: () => void;
  /** Opens the engine step of the set-up guide. */
  readonly irAMotor?: () => void;
  /** Opens the settings window at the e-mail account. */
  readonly irACorreo?: () => void;
  /** The page's engine port, whose engine state the whole interface shares. */
  readonly puertoCli?: PuertoCli;
}

export const ContextoMarco = createContext<ServiciosMarco | null>(null);

export function useMarco(): ServiciosMarco | null {
  return useContext(ContextoMarco);
}
