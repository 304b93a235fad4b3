import { describe, expect, it } from "vitest";

import {
  HILO_VACIO,
  reducirHilo,
  TOPE_MENSAJES,
  TOPE_PENDIENTES,
  type AccionHilo,
  type EstadoHilo,
} from "./estadoHilo";
import { mensaje, pagina } from "./prueba/mensaje";

const correr = (acciones: AccionHilo[], desde: EstadoHilo = HILO_VACIO) => acciones.reduce(reducirHilo, desde);
const ids = (e: EstadoHilo) => e.mensajes.map((m) => m.id);

describe("the thread's messages", () => {
  it("shows a message announced while the first page loads exactly once, after the page", () => {
    const e = correr([
      { t: "abrir" },
      { t: "agregar", mensaje: mensaje(21) },
      { t: "agregar", mensaje: mensaje(20) },
      { t: "agregar", mensaje: mensaje(21) },
      { t: "primera", pagina: pagina(1, 20, false) },
    ]);
    expect(ids(e).slice(-3)).toEqual(["m19", "m20", "m21"]);
    expect(ids(e)).toHaveLength(21);
    expect(e.bufer).toBeNull();
  });

  it("after 380 loaded messages a burst of 30 leaves the newest 400 with older ones marked as existing", () => {
    let e = correr([{ t: "abrir" }, { t: "primera", pagina: pagina(1, 20, false) }]);
    e = correr(
      Array.from({ length: 360 }, (_, i) => ({ t: "agregar", mensaje: mensaje(21 + i) })),
      e,
    );
    expect(e.mensajes).toHaveLength(380);
    expect(e.hayMas).toBe(false);
    const generacion = e.generacionMas;
    e = correr(
      Array.from({ length: 30 }, (_, i) => ({ t: "agregar", mensaje: mensaje(381 + i) })),
      e,
    );
    expect(e.mensajes).toHaveLength(TOPE_MENSAJES);
    expect(ids(e)[0]).toBe("m11");
    expect(ids(e).at(-1)).toBe("m410");
    expect(e.hayMas).toBe(true);
    expect(e.ancla).toBe(11);
    // A running older-page read is cancelled: its answer is dropped.
    expect(e.generacionMas).toBeGreaterThan(generacion);
    const tarde = reducirHilo(e, { t: "mas", pagina: pagina(1, 10, false), generacion });
    expect(tarde).toBe(e);
  });

  it("applies an update of a message that is not loaded when that message is later loaded", () => {
    let e = correr([{ t: "abrir" }, { t: "primera", pagina: pagina(21, 40, true) }]);
    e = reducirHilo(e, { t: "actualizar", mensaje: mensaje(5, { deliveryStatus: "read", content: "editado" }) });
    e = reducirHilo(e, { t: "masInicio" });
    e = reducirHilo(e, { t: "mas", pagina: pagina(1, 20, false), generacion: e.generacionMas });
    const quinto = e.mensajes.find((m) => m.id === "m5")!;
    expect(quinto.deliveryStatus).toBe("read");
    expect(quinto.content).toBe("editado");
    expect(ids(e)).toHaveLength(40);
    expect(e.hayMas).toBe(false);
  });

  it("keeps the 1,000 most recently written pending updates", () => {
    let e = correr([{ t: "abrir" }]);
    e = reducirHilo(e, { t: "actualizar", mensaje: mensaje(0, { content: "primero" }) });
    for (let n = 1; n <= TOPE_PENDIENTES; n++) {
      e = reducirHilo(e, { t: "actualizar", mensaje: mensaje(n, { content: "x" }) });
      // Writing the first one again keeps it as recent.
      if (n === 500) e = reducirHilo(e, { t: "actualizar", mensaje: mensaje(0, { content: "primero otra vez" }) });
    }
    expect(e.pendientes.size).toBe(TOPE_PENDIENTES);
    expect(e.pendientes.get("m0")?.content).toBe("primero otra vez");
    expect(e.pendientes.has("m1")).toBe(false);
  });

  it("prepends only older messages not loaded yet, and a failed read keeps what is loaded", () => {
    let e = correr([{ t: "abrir" }, { t: "primera", pagina: pagina(11, 30, true) }]);
    e = reducirHilo(e, { t: "mas", pagina: pagina(1, 12, false), generacion: e.generacionMas });
    expect(ids(e).slice(0, 3)).toEqual(["m1", "m2", "m3"]);
    expect(new Set(ids(e)).size).toBe(30);
    e = reducirHilo(e, { t: "falloLeer" });
    expect(e.error).toBe("leer");
    expect(e.mensajes).toHaveLength(30);
  });

  it("changes only the outbox row or the reactions of one message", () => {
    let e = correr([{ t: "abrir" }, { t: "primera", pagina: pagina(1, 3, false) }]);
    const reacciones = [{ emoji: "👍", propia: true, estado: "pendiente", motivo: null } as const];
    e = reducirHilo(e, { t: "reacciones", id: "m2", reacciones });
    expect(e.mensajes[1]!.reacciones).toEqual(reacciones);
    expect(e.pendientes.get("m2")).toEqual({ reacciones });
    expect(e.mensajes[0]!.reacciones).toEqual([]);
  });
});
