import { beforeEach, describe, expect, it, vi } from "vitest";

import { MicrofonoNegado } from "./grabacion";

// The recorder library as this adapter sees it: each start opens a new source; a stop delivers the whole file
// just before it says it stopped. The adapter makes two: the opening's trial, then the note's own.
const recorders: Falso[] = [];
let falloAlEmpezar: unknown = null;
let falloAlParar: unknown = null;

class Falso {
  static siguienteArchivo: number[][] = [];
  state = "inactive";
  arranques = 0;
  reanudado = false;
  cerrado = false;
  audioContext = {
    resume: () => {
      this.reanudado = true;
      return Promise.resolve();
    },
    createAnalyser: () => ({
      fftSize: 0,
      frequencyBinCount: 4,
      getByteFrequencyData: (v: Uint8Array) => v.set([64, 64, 128, 255]),
    }),
  };
  sourceNode: { connect: (n: unknown) => void } | undefined;
  conexiones = 0;
  ondataavailable: (d: Uint8Array) => void = () => undefined;
  onstop: () => void = () => undefined;
  constructor(readonly ajustes: unknown) {
    recorders.push(this);
  }
  start() {
    if (falloAlEmpezar) return Promise.reject(falloAlEmpezar);
    this.arranques++;
    this.state = "recording";
    this.sourceNode = { connect: () => void this.conexiones++ };
    return Promise.resolve();
  }
  stop() {
    if (falloAlParar) return Promise.reject(falloAlParar);
    if (this.state === "inactive") return Promise.resolve();
    this.state = "inactive";
    return Promise.resolve().then(() => {
      this.ondataavailable(new Uint8Array(Falso.siguienteArchivo.shift() ?? []));
      this.onstop();
    });
  }
  pause() {
    this.state = "paused";
    return Promise.resolve();
  }
  resume() {
    this.state = "recording";
  }
  close() {
    this.cerrado = true;
    return Promise.resolve();
  }
}

vi.mock("opus-recorder", () => ({ default: Falso }));
vi.mock("opus-recorder/dist/encoderWorker.min.js?url", () => ({ default: "/assets/codificador-hash.js" }));

const { abrirMicrofono } = await import("./microfono");
const toma = () => recorders[1]!;
const { nivelDeFrecuencias } = await import("./nivel");

beforeEach(() => {
  recorders.length = 0;
  falloAlEmpezar = null;
  falloAlParar = null;
  Falso.siguienteArchivo = [];
});

describe("the microphone over the Opus recorder", () => {
  it("asks with the build's worker, one channel at 16 kHz as a whole file, and keeps only the note's bytes", async () => {
    Falso.siguienteArchivo = [
      [9, 9],
      [1, 2, 3],
    ];
    const m = await abrirMicrofono();
    for (const r of recorders)
      expect(r.ajustes).toEqual({
        encoderPath: "/assets/codificador-hash.js",
        numberOfChannels: 1,
        encoderSampleRate: 16_000,
        streamPages: false,
      });
    // The note is taken on a recorder that never stopped before, resumed inside the click; the trial's is closed.
    expect(recorders.map((r) => [r.arranques, r.cerrado])).toEqual([
      [1, true],
      [0, false],
    ]);
    expect(toma().reanudado).toBe(true);
    await m.start();
    expect(Array.from(await m.stop())).toEqual([1, 2, 3]);
  });

  it.each([
    { nombre: "NotAllowedError", causa: "sin_permiso" },
    { nombre: "SecurityError", causa: "sin_permiso" },
    { nombre: "NotFoundError", causa: "sin_microfono" },
    { nombre: "OverconstrainedError", causa: "sin_microfono" },
    { nombre: "AbortError", causa: "otro" },
  ])("a $nombre while opening is $causa", async ({ nombre, causa }) => {
    falloAlEmpezar = new DOMException("", nombre);
    const fallo: unknown = await abrirMicrofono().catch((e: unknown) => e);
    expect(fallo).toBeInstanceOf(MicrofonoNegado);
    expect((fallo as MicrofonoNegado).causa).toBe(causa);
    expect(recorders.map((r) => r.cerrado)).toEqual([true, true]);
  });

  it("cancel drops the bytes even when stopping fails", async () => {
    const m = await abrirMicrofono();
    await m.start();
    toma().ondataavailable(new Uint8Array([5, 5]));
    falloAlParar = new Error("parado");
    await expect(m.cancel()).rejects.toThrow("parado");
    falloAlParar = null;
    expect(Array.from(await m.stop())).toEqual([]);
  });

  it("the level is 0 before a source, and the analyser follows a new source", async () => {
    const m = await abrirMicrofono();
    toma().sourceNode = undefined;
    expect(m.nivel()).toBe(0);
    await m.start();
    expect(m.nivel()).toBeCloseTo((64 + 64 + 128 + 255) / 4 / 128);
    expect(m.nivel()).toBeCloseTo((64 + 64 + 128 + 255) / 4 / 128);
    expect(toma().conexiones).toBe(1);
    await m.stop();
    await m.start();
    m.nivel();
    expect(toma().conexiones).toBe(2);
  });

  it.each([
    { valores: [], nivel: 0 },
    { valores: [64, 64], nivel: 0.5 },
    { valores: [255, 255], nivel: 1 },
  ])("frequencies $valores give $nivel", ({ valores, nivel }) => {
    expect(nivelDeFrecuencias(new Uint8Array(valores))).toBe(nivel);
  });
});
