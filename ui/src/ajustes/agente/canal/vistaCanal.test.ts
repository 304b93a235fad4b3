import { describe, expect, it } from "vitest";

import type { DuenoCanal } from "../../../datos/agentes";
import { vistaCanal } from "./vistaCanal";

const dueno = (d: Partial<DuenoCanal>): DuenoCanal => ({
  agenteId: "a1",
  nombre: "Ana",
  disponible: true,
  vinculadoEn: "2026-12-16T07:00:00.000Z",
  pendienteId: null,
  pendienteNombre: null,
  ...d,
});

describe("the WhatsApp assignment card for agent a1 (Ana)", () => {
  it.each([
    ["nobody holds the channel", null, "sinVinculo", "botonVincular", true],
    ["Ana holds it and nothing waits", dueno({}), "vinculado", "botonVinculado", false],
    [
      "Ana holds it and Beto waits",
      dueno({ pendienteId: "a2", pendienteNombre: "Beto" }),
      "vinculado",
      "botonCancelar",
      true,
    ],
    ["Beto holds it", dueno({ agenteId: "a2", nombre: "Beto" }), "vinculado", "botonVincular", true],
    [
      "Beto holds it paused and Ana waits",
      dueno({ agenteId: "a2", nombre: "Beto", disponible: false, pendienteId: "a1", pendienteNombre: "Ana" }),
      "vinculadoDetenido",
      "botonPedido",
      false,
    ],
    [
      "an agent that no longer exists holds it",
      dueno({ agenteId: "a9", nombre: null, disponible: false }),
      "agenteInexistente",
      "botonVincular",
      true,
    ],
  ])("%s", (_, d, linea, boton, vincula) => {
    const v = vistaCanal(d, "a1", "Ana");
    expect(v.linea.clave).toBe(`admin.agente.canal.${linea}`);
    expect(v.boton).toEqual({ clave: `admin.agente.canal.${boton}`, valores: { nombre: "Ana" }, vincula });
  });

  it("names both sides of a waiting takeover, leaving a missing name to the card", () => {
    expect(vistaCanal(dueno({ pendienteId: "a2", pendienteNombre: null }), "a1", "Ana").relevo).toEqual({
      nuevo: null,
      actual: "Ana",
    });
    expect(vistaCanal(dueno({}), "a1", "Ana").relevo).toBeNull();
    expect(vistaCanal(null, "a1", "Ana").relevo).toBeNull();
  });
});
