// The agent's AI switch as the page hears it: the switch that changes it tells every open view at once, so that a
// conversation band shows the new state without reading the store again.

export interface CambioIaGeneral {
  readonly agenteId: string;
  readonly encendida: boolean;
}

type OyenteIa = (cambio: CambioIaGeneral) => void;

const oyentes = new Set<OyenteIa>();

/** Tells every listener of the page; a listener that throws does not keep the others from hearing it. */
export function difundirIaGeneral(cambio: CambioIaGeneral): void {
  for (const oyente of [...oyentes]) {
    try {
      oyente(cambio);
    } catch {
      // One broken view must not leave the other bands showing the old switch.
    }
  }
}

/** Yields the function that stops listening. */
export function escucharIaGeneral(oyente: OyenteIa): () => void {
  // A wrapper per call, so that the same function listening twice is also stopped twice.
  const propio: OyenteIa = (c) => oyente(c);
  oyentes.add(propio);
  return () => {
    oyentes.delete(propio);
  };
}

/** Waits for a change of the switch and tells the page its outcome; a change that failed tells nothing. */
export async function difundirCambio<T extends CambioIaGeneral>(cambio: Promise<T>): Promise<T> {
  const hecho = await cambio;
  difundirIaGeneral({ agenteId: hecho.agenteId, encendida: hecho.encendida });
  return hecho;
}
