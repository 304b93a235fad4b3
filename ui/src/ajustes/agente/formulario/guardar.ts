// Save: the form's four writes in their fixed order, each only after the one before it succeeded. The baseline
// moves after each write, so a failure leaves what was written counted as stored and the rest still unsaved.

import type { PuertoGeneral } from "../../../datos/agentes";
import { escribirCm } from "../journey/cm";
import type { ValoresFormulario } from "./valores";

export type Escrituras = Pick<
  PuertoGeneral,
  "guardarContexto" | "guardarJourney" | "guardarTraspaso" | "guardarSeguimiento"
>;

export interface PasosGuardar {
  readonly agenteId: string;
  readonly puerto: Escrituras;
  /** The values being saved. */
  readonly foto: ValoresFormulario;
  /** The context known to be stored. */
  readonly contextoGuardado: string;
  /** Moves these members of the baseline to the saved ones. */
  readonly moverBase: (cambios: Partial<ValoresFormulario>) => void;
  /** The context write failed; the failure is rethrown after this. */
  readonly contextoFallo: (error: unknown) => void;
  /** The context write succeeded. */
  readonly contextoGuardo: () => void;
}

export async function guardarEnOrden(p: PasosGuardar): Promise<void> {
  const { agenteId, puerto, foto: f } = p;
  if (f.contexto !== p.contextoGuardado) {
    try {
      await puerto.guardarContexto(agenteId, f.contexto);
    } catch (e) {
      p.contextoFallo(e);
      throw e;
    }
    p.contextoGuardo();
    p.moverBase({ contexto: f.contexto });
  }
  await puerto.guardarJourney(agenteId, f.saludo, f.journey, f.pronombre, escribirCm(f.cm, f.saludo, f.documentos));
  p.moverBase({ saludo: f.saludo, journey: f.journey, documentos: f.documentos, pronombre: f.pronombre, cm: f.cm });
  await puerto.guardarTraspaso(agenteId, f.traspaso);
  p.moverBase({ traspaso: f.traspaso });
  await puerto.guardarSeguimiento(agenteId, f.seguir, f.zona, f.followUp);
  p.moverBase(f);
}
