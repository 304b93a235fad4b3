import { describe, expect, it } from "vitest";

import { causaMicrofono, crearGrabacion, textoReloj, type AdaptadorMicrofono } from "./grabacion";

// A microphone whose stop the test may hold open, and a clock the test moves.
function mundo(bytes = new Uint8Array([1, 2, 3])) {
  let ahora = 1_000;
  let nivel = 0.5;
  let soltarStop: (() => void) | null = null;
  let retenerStop = false;
  const llamadas: string[] = [];
  const adaptador: AdaptadorMicrofono = {
    start: () => void llamadas.push("start"),
    pause: () => void llamadas.push("pause"),
    resume: () => void llamadas.push("resume"),
    cancel: () => void llamadas.push("cancel"),
    stop: () => {
      llamadas.push("stop");
      if (!retenerStop) return Promise.resolve(bytes);
      return new Promise((resolver) => (soltarStop = () => resolver(bytes)));
    },
    nivel: () => nivel,
  };
  const grabacion = crearGrabacion(adaptador, () => ahora);
  return {
    grabacion,
    llamadas,
    avanzar: (ms: number) => void (ahora += ms),
    ponerNivel: (n: number) => void (nivel = n),
    retenerStop: () => void (retenerStop = true),
    soltarStop: () => soltarStop?.(),
  };
}

describe("a voice-note recording", () => {
  it.each([
    { caso: "1.2 s", ms: 1_200, segundos: 2 },
    { caso: "exactly 700 ms", ms: 700, segundos: 1 },
    { caso: "5:00", ms: 300_000, segundos: 300 },
    { caso: "a clock that ran past 5:00", ms: 301_500, segundos: 300 },
  ])("of $caso yields its bytes with $segundos seconds", async ({ ms, segundos }) => {
    const m = mundo();
    await m.grabacion.empezar();
    m.avanzar(ms);
    expect(await m.grabacion.terminar()).toEqual({ bytes: new Uint8Array([1, 2, 3]), segundos });
    expect(m.grabacion.estado()).toBe("inactivo");
  });

  it.each([
    { caso: "0.5 s", ms: 500, bytes: new Uint8Array([1]) },
    { caso: "699 ms", ms: 699, bytes: new Uint8Array([1]) },
    { caso: "no bytes", ms: 2_000, bytes: new Uint8Array() },
  ])("of $caso yields nothing", async ({ ms, bytes }) => {
    const m = mundo(bytes);
    await m.grabacion.empezar();
    m.avanzar(ms);
    expect(await m.grabacion.terminar()).toBeNull();
    expect(m.grabacion.estado()).toBe("inactivo");
  });

  it("does not count a pause on its clock, and refuses a second start", async () => {
    const m = mundo();
    await m.grabacion.empezar();
    await expect(m.grabacion.empezar()).rejects.toThrow("ya hay una grabación en curso");
    m.avanzar(400);
    await m.grabacion.pausar();
    m.avanzar(60_000);
    expect(m.grabacion.milisegundos()).toBe(400);
    await m.grabacion.seguir();
    m.avanzar(800);
    expect(textoReloj(m.grabacion.milisegundos())).toBe("0:01");
    expect(await m.grabacion.terminar()).toMatchObject({ segundos: 2 });
    expect(m.llamadas).toEqual(["start", "pause", "resume", "stop"]);
  });

  it("cancelled while the microphone stops, yields nothing and stays cancelled", async () => {
    const m = mundo();
    await m.grabacion.empezar();
    m.avanzar(3_000);
    m.retenerStop();
    const nota = m.grabacion.terminar();
    await m.grabacion.cancelar();
    m.soltarStop();
    expect(await nota).toBeNull();
    expect(m.grabacion.estado()).toBe("inactivo");
    expect(m.grabacion.milisegundos()).toBe(0);
  });

  it.each([
    { nivel: 0.4, esperado: 0.4 },
    { nivel: 1.7, esperado: 1 },
    { nivel: -0.2, esperado: 0 },
    { nivel: NaN, esperado: 0 },
    { nivel: Infinity, esperado: 0 },
  ])("reads a level of $nivel as $esperado while recording, and 0 while paused", async ({ nivel, esperado }) => {
    const m = mundo();
    m.ponerNivel(nivel);
    expect(m.grabacion.nivel()).toBe(0);
    await m.grabacion.empezar();
    expect(m.grabacion.nivel()).toBe(esperado);
    await m.grabacion.pausar();
    expect(m.grabacion.nivel()).toBe(0);
  });
});

describe("the cause of a refused microphone", () => {
  it.each([
    ["NotAllowedError", "sin_permiso"],
    ["SecurityError", "sin_permiso"],
    ["NotFoundError", "sin_microfono"],
    ["OverconstrainedError", "sin_microfono"],
    ["NotReadableError", "otro"],
  ])("%s is %s", (nombre, causa) => {
    expect(causaMicrofono(new DOMException("x", nombre))).toBe(causa);
  });

  it("is otro for something that is not an error", () => {
    expect(causaMicrofono("texto")).toBe("otro");
    expect(causaMicrofono(null)).toBe("otro");
  });
});

describe("the recording clock", () => {
  it.each([
    [0, "0:00"],
    [59_999, "0:59"],
    [299_999, "4:59"],
    [300_000, "5:00"],
  ])("%i ms reads %s", (ms, texto) => {
    expect(textoReloj(ms)).toBe(texto);
  });
});
