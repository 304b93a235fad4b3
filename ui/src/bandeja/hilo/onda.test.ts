import { afterEach, describe, expect, it, vi } from "vitest";

import { BARRAS, barrasDe, crearColaOndas, PISO, TOPE_ONDAS, type Decodificar } from "./onda";

describe("the waveform's bars", () => {
  it.each([
    ["silence stays at the floor", new Float32Array(650), new Array(BARRAS).fill(PISO)],
    [
      "a full-scale block is a full bar",
      Float32Array.from({ length: 650 }, (_, i) => (i < 10 ? -1 : 0)),
      [1, ...new Array(BARRAS - 1).fill(PISO)],
    ],
    [
      "a peak of 0.25 rises to 0.25^0.55",
      Float32Array.from({ length: 650 }, (_, i) => (i === 12 ? 0.25 : 0)),
      [PISO, Math.pow(0.25, 0.55), ...new Array(BARRAS - 2).fill(PISO)],
    ],
    [
      "a quiet peak under the floor shows the floor",
      Float32Array.from({ length: 650 }, (_, i) => (i === 0 ? 0.01 : 0)),
      new Array(BARRAS).fill(PISO),
    ],
  ] as [string, Float32Array, number[]][])("%s", (_caso, muestras, esperado) => {
    const barras = barrasDe(muestras);
    expect(barras).toHaveLength(BARRAS);
    barras.forEach((b, i) => expect(b).toBeCloseTo(esperado[i]!, 6));
  });

  it("rounds the block length down: the samples after the last whole block do not count", () => {
    // 65 × 2 = 130 samples in blocks; the 131st, loud, is left out.
    const muestras = Float32Array.from({ length: 131 }, (_, i) => (i === 130 ? 1 : 0));
    expect(barrasDe(muestras).every((b) => b === PISO)).toBe(true);
  });

  it("takes the largest absolute sample of each block", () => {
    const muestras = Float32Array.from({ length: 65 * 4 }, (_, i) => (i % 4 === 3 ? -0.5 : 0.1));
    expect(barrasDe(muestras)[7]).toBeCloseTo(Math.pow(0.5, 0.55), 6);
  });
});

describe("the decoding queue", () => {
  afterEach(() => vi.useRealTimers());
  const bytes = async () => new ArrayBuffer(8);

  it("decodes one file at a time, and a decoding that never answers holds the queue for 3 s only", async () => {
    vi.useFakeTimers();
    const empezados: string[] = [];
    const decodificar: Decodificar = (b) => {
      const n = new Uint8Array(b)[0]!;
      empezados.push(String(n));
      return n === 1 ? new Promise(() => undefined) : Promise.resolve({ muestras: new Float32Array(65), duracion: 2 });
    };
    const cola = crearColaOndas(decodificar);
    void cola.pedir("uno", async () => Uint8Array.of(1).buffer);
    const segundo = cola.pedir("dos", async () => Uint8Array.of(2).buffer);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(empezados).toEqual(["1"]);
    await vi.advanceTimersByTimeAsync(1);
    expect((await segundo).duracion).toBe(2);
    expect(empezados).toEqual(["1", "2"]);
  });

  it("remembers a failure as a missing waveform, and without a decoder every waveform is missing", async () => {
    const fallida = crearColaOndas(async () => {
      throw new Error("no se puede");
    });
    expect(await fallida.pedir("a", bytes)).toEqual({ barras: null, duracion: null });
    expect(fallida.leida("a")).toEqual({ barras: null, duracion: null });
    expect(await crearColaOndas(null).pedir("b", bytes)).toEqual({ barras: null, duracion: null });
  });

  it("keeps the 200 most recently used waveforms", async () => {
    let veces = 0;
    const cola = crearColaOndas(async () => {
      veces++;
      return { muestras: new Float32Array(65), duracion: 1 };
    });
    for (let i = 0; i < TOPE_ONDAS; i++) await cola.pedir(String(i), bytes);
    cola.leida("0");
    await cola.pedir("nuevo", bytes);
    expect(cola.leida("0")).toBeDefined();
    expect(cola.leida("1")).toBeUndefined();
    await cola.pedir("0", bytes);
    expect(veces).toBe(TOPE_ONDAS + 1);
  });
});
