import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { nuevoNodo, type Lienzo } from "../../../datos/lienzo";
import { crearAutoguardado, type EstadoAutoguardado } from "./autoguardado";
import { formaNormal, minutosDeEspera, type LienzoNormal } from "./forma";

function conX(base: Lienzo, x: number): Lienzo {
  const [n] = base.nodes;
  return { ...base, nodes: [{ ...n!, position: { x, y: 20 } }] };
}

// A canvas as this screen stores it: already in normal form.
const GUARDADO: Lienzo = formaNormal({
  nodes: [nuevoNodo("TaskBlock", "n1", 10, 20)],
  edges: [],
  viewport: { x: 0, y: 0, zoom: 1 },
}) as unknown as Lienzo;

// A store whose saves the test settles one by one.
function almacen() {
  const guardados: LienzoNormal[] = [];
  const abiertos: { resolver: () => void; fallar: (e: Error) => void }[] = [];
  const guardar = (n: LienzoNormal) =>
    new Promise<void>((resolver, fallar) => {
      guardados.push(n);
      abiertos.push({ resolver, fallar });
    });
  return { guardados, abiertos, guardar };
}

function helper(inicial: Lienzo, guardar: (n: LienzoNormal) => Promise<void>) {
  const estados: EstadoAutoguardado[] = [];
  const a = crearAutoguardado({ inicial, normalizar: formaNormal, guardar, alCambiarEstado: (e) => estados.push(e) });
  return { a, estados };
}

const xs = (g: LienzoNormal[]) => g.map((n) => n.nodes[0]!.position.x);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("canvas auto-save", () => {
  it("a block moved by a fraction and back saves nothing", async () => {
    const s = almacen();
    const { a } = helper(GUARDADO, s.guardar);
    a.cambiar(conX(GUARDADO, 10.3));
    a.cambiar(conX(GUARDADO, 9.8));
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.guardados).toEqual([]);
    expect(a.estado()).toBe("limpio");
  });

  it("five quick edits save once, 1,500 ms after the last, with the last value", async () => {
    const s = almacen();
    const { a, estados } = helper(GUARDADO, async (n) => void (await s.guardar(n)));
    for (const x of [11, 12, 13, 14, 15]) {
      a.cambiar(conX(GUARDADO, x));
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(s.guardados).toEqual([]);
    await vi.advanceTimersByTimeAsync(499);
    expect(s.guardados).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(xs(s.guardados)).toEqual([15]);
    s.abiertos[0]!.resolver();
    await vi.advanceTimersByTimeAsync(0);
    expect(estados).toEqual(["pendiente", "guardando", "guardado"]);
  });

  it("a save failing while a newer edit waits yields to the newer edit", async () => {
    const s = almacen();
    const { a } = helper(GUARDADO, s.guardar);
    a.cambiar(conX(GUARDADO, 11));
    await vi.advanceTimersByTimeAsync(1500);
    a.cambiar(conX(GUARDADO, 12));
    s.abiertos[0]!.fallar(new Error("disco lleno"));
    await vi.advanceTimersByTimeAsync(0);
    expect(a.estado()).toBe("pendiente");
    await vi.advanceTimersByTimeAsync(1500);
    s.abiertos[1]!.resolver();
    await vi.advanceTimersByTimeAsync(5000);
    expect(xs(s.guardados)).toEqual([11, 12]);
    expect(a.estado()).toBe("guardado");
  });

  it("a failed save with nothing newer stays pending as an error and the flush on leaving retries it", async () => {
    const s = almacen();
    const { a } = helper(GUARDADO, s.guardar);
    a.cambiar(conX(GUARDADO, 11));
    await vi.advanceTimersByTimeAsync(1500);
    s.abiertos[0]!.fallar(new Error("disco lleno"));
    await vi.advanceTimersByTimeAsync(5000);
    expect(a.estado()).toBe("error");
    expect(a.ultimoFallo()).toBe("disco lleno");
    const vaciado = a.vaciar();
    s.abiertos[1]!.resolver();
    await vaciado;
    expect(xs(s.guardados)).toEqual([11, 11]);
    expect(a.estado()).toBe("guardado");
  });

  it("edits during a save wait for it and only the latest follows", async () => {
    const s = almacen();
    const { a } = helper(GUARDADO, s.guardar);
    a.cambiar(conX(GUARDADO, 11));
    await vi.advanceTimersByTimeAsync(1500);
    a.cambiar(conX(GUARDADO, 12));
    a.cambiar(conX(GUARDADO, 13));
    const vaciado = a.vaciar();
    await vi.advanceTimersByTimeAsync(5000);
    // the first save still runs: nothing else started
    expect(xs(s.guardados)).toEqual([11]);
    s.abiertos[0]!.resolver();
    await vi.advanceTimersByTimeAsync(0);
    s.abiertos[1]!.resolver();
    await vaciado;
    expect(xs(s.guardados)).toEqual([11, 13]);
  });

  it("a stored canvas in another shape is saved once, normalised, after opening", async () => {
    const crudo = {
      nodes: [{ id: "n1", type: "Raro", position: { x: 10.6, y: 20.4 }, data: { formData: {} }, selected: true }],
      edges: [{ id: "e1", source: "n1", target: "n1" }],
      viewport: { x: 3.4, y: -2.6, zoom: 1.23456 },
    } as unknown as Lienzo;
    const guardados: LienzoNormal[] = [];
    const { a } = helper(crudo, async (n) => void guardados.push(n));
    a.cambiar(crudo);
    a.cambiar(crudo);
    await vi.advanceTimersByTimeAsync(1500);
    a.cambiar(crudo);
    await vi.advanceTimersByTimeAsync(5000);
    expect(guardados).toEqual([
      {
        nodes: [{ id: "n1", type: "Raro", position: { x: 11, y: 20 }, data: { formData: { type: "task" } } }],
        edges: [{ id: "e1", source: "n1", target: "n1", sourceHandle: null }],
        viewport: { x: 3, y: -3, zoom: 1.23 },
      },
    ]);
  });
});

describe("delay minutes", () => {
  it.each([
    ["5", 5],
    ["0", 1],
    ["-3", 1],
    ["abc", 1],
    ["", 1],
    ["1", 1],
  ])("%j stores %d", (texto, minutos) => {
    expect(minutosDeEspera(texto)).toBe(minutos);
  });
});
