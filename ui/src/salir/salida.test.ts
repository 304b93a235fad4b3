import { describe, expect, it } from "vitest";

import { ControladorSalida, LIMITE_BORRADORES_MS, type PuertoSalida } from "./salida";

function puerto(cambios: Partial<PuertoSalida> = {}) {
  const llamadas: string[] = [];
  const p: PuertoSalida = {
    confirmar: () => {
      llamadas.push("confirmar");
      return Promise.resolve(null);
    },
    cancelar: () => {
      llamadas.push("cancelar");
      return Promise.reject(new Error("sin núcleo"));
    },
    asentarBorradores: (ms) => {
      llamadas.push(`asentar ${ms}`);
      return Promise.resolve(true);
    },
    ...cambios,
  };
  return { p, llamadas };
}

describe("the quit confirmation", () => {
  it("settles the drafts, then confirms", async () => {
    const { p, llamadas } = puerto();
    const c = new ControladorSalida(p);
    c.pedido();
    const salir = c.salir();
    expect(c.estado().estado).toBe("saliendo");
    // Staying is not possible while quitting.
    c.seguir();
    await salir;
    expect(llamadas).toEqual([`asentar ${LIMITE_BORRADORES_MS}`, "confirmar"]);
  });

  it("warns about a draft that could not be written; a second press quits without settling again", async () => {
    const { p, llamadas } = puerto({
      asentarBorradores: () => {
        llamadas.push("asentar");
        return Promise.resolve(false);
      },
    });
    const c = new ControladorSalida(p);
    c.pedido();
    await c.salir();
    expect(c.estado()).toEqual({ estado: "abierto", avisoBorrador: true });
    expect(llamadas).toEqual(["asentar"]);
    await c.salir();
    expect(llamadas).toEqual(["asentar", "confirmar"]);
  });

  it("stays open when the confirm call fails, and staying cancels and forgets the warning", async () => {
    const { p, llamadas } = puerto({
      confirmar: () => Promise.reject(new Error("fallo")),
      asentarBorradores: () => Promise.reject(new Error("borradores")),
    });
    const c = new ControladorSalida(p);
    c.pedido();
    await c.salir();
    expect(c.estado()).toEqual({ estado: "abierto", avisoBorrador: true });
    await c.salir();
    expect(c.estado().estado).toBe("abierto");
    c.seguir();
    expect(c.estado()).toEqual({ estado: "cerrado", avisoBorrador: false });
    expect(llamadas).toEqual(["cancelar"]);
  });
});
