// The page's one LinkedIn engine over its ports, and `puertoLinkedIn`, the part of it the agent's screens use.

import { tomarConversacionNube } from "../../nube/clienteBandeja";
import { ORIGENES } from "../../nube/origenes";
import { provisionar } from "../../nube/provision";
import { ajustesPeticion, leerToken, peticionNube } from "../../nube/sesion";
import { servicioProbarDe } from "../probar";
import type { Puertos } from "../puertos";
import { DEJAR_PASAR } from "./cliente";
import { crearMotorLinkedIn, type MotorLinkedIn } from "./motor";

export type PuertoLinkedIn = Pick<MotorLinkedIn, "leer" | "guardar" | "quitar" | "publicar" | "borradores" | "aprobar">;

const porPagina = new WeakMap<Puertos, MotorLinkedIn>();

export function motorLinkedInDe(puertos: Puertos): MotorLinkedIn {
  let m = porPagina.get(puertos);
  if (!m) {
    const entorno = { base: puertos.baseMigrada };
    const bandeja = ajustesPeticion(entorno, ORIGENES.bandeja);
    m = crearMotorLinkedIn({
      base: puertos.baseMigrada,
      provision: () => provisionar(ajustesPeticion(entorno)),
      peticion: (metodo, ruta, cuerpo) => peticionNube(bandeja, metodo, ruta, cuerpo, DEJAR_PASAR),
      iaEncendida: async (agenteId) => {
        const base = await puertos.baseMigrada();
        const filas = await base.select(
          "SELECT 1 AS si FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL AND is_active = 1 AND ai_enabled = 1",
          [agenteId],
        );
        return filas.length === 1;
      },
      comentario: (agenteId, mensaje, historial) =>
        servicioProbarDe(puertos).probar({ agenteId, mensaje, historial, canal: "linkedin_comment" }),
      publicacion: (agenteId, tema, solicitudId) =>
        puertos.invocar("dulvo_linkedin_redactar", { agenteId, tema, solicitudId }),
      control: async (ctx, conversacion, automatico) => {
        const r = await tomarConversacionNube(ctx.institucionId, conversacion, automatico, () => leerToken(entorno));
        return !r.error;
      },
    });
    porPagina.set(puertos, m);
  }
  return m;
}

export function puertoLinkedInDe(puertos: Puertos): PuertoLinkedIn {
  const m = motorLinkedInDe(puertos);
  return {
    leer: (a) => m.leer(a),
    guardar: (a, id, ajustes) => m.guardar(a, id, ajustes),
    quitar: (a, id) => m.quitar(a, id),
    publicar: (a, id, tema) => m.publicar(a, id, tema),
    borradores: (a) => m.borradores(a),
    aprobar: (a, id) => m.aprobar(a, id),
  };
}
