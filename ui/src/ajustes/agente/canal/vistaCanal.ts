// What the WhatsApp assignment card says and offers, from the channel's owner and the agent shown. Kept apart from
// the card so every owner situation can be checked without a screen.

import type { DuenoCanal } from "../../../datos/agentes";

export interface Texto {
  readonly clave: string;
  readonly valores?: Readonly<Record<string, string>>;
}

export interface VistaCanal {
  readonly linea: Texto;
  /** Present while another agent waits to take the channel over. */
  readonly relevo: { readonly nuevo: string | null; readonly actual: string | null } | null;
  readonly boton: Texto & { readonly vincula: boolean };
}

const C = "admin.agente.canal.";

export function vistaCanal(dueno: DuenoCanal | null, agenteId: string, agenteNombre: string): VistaCanal {
  const deEste = { nombre: agenteNombre };
  if (dueno === null) {
    return {
      linea: { clave: `${C}sinVinculo` },
      relevo: null,
      boton: { clave: `${C}botonVincular`, valores: deEste, vincula: true },
    };
  }
  const linea: Texto =
    dueno.nombre === null
      ? { clave: `${C}agenteInexistente` }
      : { clave: dueno.disponible ? `${C}vinculado` : `${C}vinculadoDetenido`, valores: { nombre: dueno.nombre } };
  const relevo = dueno.pendienteId === null ? null : { nuevo: dueno.pendienteNombre, actual: dueno.nombre };
  let boton: VistaCanal["boton"];
  if (dueno.pendienteId === agenteId) boton = { clave: `${C}botonPedido`, valores: deEste, vincula: false };
  else if (dueno.agenteId === agenteId && relevo === null)
    boton = { clave: `${C}botonVinculado`, valores: deEste, vincula: false };
  else if (dueno.agenteId === agenteId) boton = { clave: `${C}botonCancelar`, valores: deEste, vincula: true };
  else boton = { clave: `${C}botonVincular`, valores: deEste, vincula: true };
  return { linea, relevo, boton };
}
