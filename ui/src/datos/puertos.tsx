// The data access that the application root hands to every screen. It travels in a React context, not in module
// state, so that a screen under test can be given a fake core.

import { createContext, useContext, type ReactNode } from "react";

import { crearBase, registrarFallo, type Base } from "./base";
import { crearContenedores, type ClienteContenedor, type NombreContenedor } from "./contenedores";
import { crearEscriturasPendientes, type EscriturasPendientes } from "./escriturasPendientes";
import { crearPreparacion } from "./listo";
import { MIGRACIONES } from "./migraciones";
import type { Invocar } from "./nucleo";

export interface Puertos {
  /** The core's command function. */
  readonly invocar: Invocar;
  /** The store handle once this page has migrated the schema and swept the containers. Every store port awaits it. */
  readonly baseMigrada: () => Promise<Base>;
  /** Reports an interface failure to the core's event log; never fails. */
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  /** The client of a sealed file container; one per name for the page. */
  readonly contenedor: (nombre: NombreContenedor) => ClienteContenedor;
  /** Writes that the first-steps check waits for before it measures. */
  readonly pendientes: EscriturasPendientes;
}

/**
 * The page's ports over one command function: one store handle, so one queue for all of the page's store traffic.
 * Made once per page, outside any render.
 */
export function crearPuertos(invocar: Invocar): Puertos {
  const base = crearBase(invocar);
  return {
    invocar,
    baseMigrada: crearPreparacion({ obtenerBase: () => base, lista: MIGRACIONES, invocar: () => invocar }),
    registrarFallo: (clase, detalle) => registrarFallo(invocar, clase, detalle),
    contenedor: crearContenedores(invocar),
    pendientes: crearEscriturasPendientes(),
  };
}

// undefined: no provider above the caller, a wiring fault; null: a page without a core.
const ContextoPuertos = createContext<Puertos | null | undefined>(undefined);

/** `puertos` is null outside the application's window, where there is no core to reach. */
export function ProveedorPuertos({ puertos, children }: { puertos: Puertos | null; children?: ReactNode }) {
  return <ContextoPuertos.Provider value={puertos}>{children}</ContextoPuertos.Provider>;
}

/** The ports of the nearest provider; null when the page has no core, and a screen then hides what needs one. */
export function usePuertos(): Puertos | null {
  const puertos = useContext(ContextoPuertos);
  if (puertos === undefined) throw new Error("usePuertos fuera de ProveedorPuertos");
  return puertos;
}
