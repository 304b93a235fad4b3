import { describe, expect, it } from "vitest";

import { AVANCE_DESCONOCIDO } from "../marco/avance";
import { algoSabido, construirPasos, pasoInicial, pasoSiguiente, porcentaje, terminado } from "./pasos";
import { FRESCA, TODO } from "./prueba/avances";

describe("the guide's steps", () => {
  it("on a fresh installation count only the installation: 17 % and the account opens", () => {
    const pasos = construirPasos(FRESCA);
    expect(porcentaje(pasos)).toBe(17);
    expect(pasos[0]).toMatchObject({ clave: "instalacion", estado: "hecho", abrible: false });
    expect(pasoInicial(pasos, null)).toBe("cuenta");
  });

  it("give each state its detail text", () => {
    const pasos = construirPasos({ ...FRESCA, cuenta: "hecho" });
    expect(pasos.map((p) => p.detalle)).toEqual([
      "activacion.pasos.instalacion.detalle",
      "activacion.pasos.cuenta.detalleHecho",
      "activacion.pasos.canales.detallePendiente",
      "activacion.pasos.documentos.detallePendiente",
      "activacion.pasos.agente.detallePendiente",
      "activacion.pasos.motor.detalleNoSeSabe",
    ]);
  });

  it.each([
    { guardado: "documentos", abre: "documentos" },
    { guardado: "instalacion", abre: "cuenta" },
    { guardado: "otra", abre: "cuenta" },
  ])("open the stored step $guardado only when it can be opened", ({ guardado, abre }) => {
    expect(pasoInicial(construirPasos(FRESCA), guardado)).toBe(abre);
  });

  it("with everything done open nothing and say the guide is finished", () => {
    const pasos = construirPasos(TODO);
    expect(terminado(pasos)).toBe(true);
    expect(porcentaje(pasos)).toBe(100);
    expect(pasoInicial(pasos, "cuenta")).toBeNull();
  });

  it("continue to the next missing step after the open one, round to the earlier ones, never to itself", () => {
    const pasos = construirPasos({ ...FRESCA, cuenta: "hecho", documentos: "hecho" });
    expect(pasoSiguiente(pasos, "canales")).toBe("agente");
    expect(pasoSiguiente(pasos, null)).toBe("canales");
    // The last step, and the agent step whose own progress is not measured again yet: the missing channel is next.
    expect(pasoSiguiente(pasos, "motor")).toBe("canales");
    expect(pasoSiguiente(construirPasos({ ...TODO, canales: "pendiente", agente: "pendiente" }), "agente")).toBe(
      "canales",
    );
    expect(pasoSiguiente(construirPasos({ ...TODO, motor: "pendiente" }), "motor")).toBeNull();
    expect(pasoSiguiente(construirPasos(TODO), "cuenta")).toBeNull();
  });

  it("wait for something known before opening; the engine alone does not count", () => {
    expect(algoSabido(AVANCE_DESCONOCIDO)).toBe(false);
    expect(algoSabido({ ...AVANCE_DESCONOCIDO, motor: "hecho" })).toBe(false);
    expect(algoSabido({ ...AVANCE_DESCONOCIDO, agente: "pendiente" })).toBe(true);
  });
});
