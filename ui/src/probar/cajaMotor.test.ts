import { describe, expect, it } from "vitest";

import type { EstadoSeleccion, Medicion } from "../guia/motorIa";
import { vistaCaja } from "./cajaMotor";

function medido(m: Partial<Medicion>): EstadoSeleccion {
  const base: Medicion = {
    cli: "claude",
    estado: "disponible",
    detalle: "",
    ruta: "",
    version: "",
    listo: false,
    probado: false,
    breakerAbierto: false,
    sinCupo: false,
  };
  return { cli: "claude", fase: "medido", medicion: { ...base, ...m }, revision: 1 };
}

describe("engine box", () => {
  it.each<[string, EstadoSeleccion, boolean, string, string | null]>([
    ["another engine's state", { ...medido({ listo: true }), cli: "codex" }, false, "probar.estadoIa.leyendo", null],
    ["a check in progress", { ...medido({}), fase: "comprobando" }, false, "probar.estadoIa.leyendo", null],
    ["a ready engine", medido({ listo: true }), false, "probar.estadoIa.lista", null],
    [
      "a failed check",
      { cli: "claude", fase: "error", medicion: null, revision: 1 },
      false,
      "probar.estadoIa.noMedida",
      "comprobar",
    ],
    ["a used-up quota", medido({ sinCupo: true, estado: "disponible" }), false, "ia.guia.estados.sin_cupo", "rescatar"],
    [
      "a signed-in engine not yet confirmed",
      medido({ estado: "disponible" }),
      false,
      "probar.estadoIa.recuperando",
      "rescatar",
    ],
    ["a missing engine", medido({ estado: "ausente" }), false, "ia.guia.estados.ausente", "comprobar"],
    ["an expired session", medido({ estado: "vencido" }), false, "ia.guia.estados.vencido", "comprobar"],
    ["a rescue under way", medido({ sinCupo: true }), true, "activacion.motor.rescatando", null],
  ])("%s reads %s", (_caso, sel, rescatando, clave, accion) => {
    const v = vistaCaja("claude", sel, rescatando);
    expect([v.clave, v.accion]).toEqual([clave, accion]);
    expect(v.valores).toEqual({ motor: "Claude" });
  });

  it("a used-up quota offers an answer test with its note", () => {
    expect(vistaCaja("claude", medido({ sinCupo: true }), false)).toMatchObject({
      etiqueta: "ia.guia.probarRespuesta",
      nota: "ia.guia.pruebaCupo",
    });
  });
});
