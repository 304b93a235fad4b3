// The live stream against a scripted fetch under the fake clock: each attempt is answered by the next entry of a
// script, and a stream stays open until the test writes to it or closes it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { EventoNube } from "./bloquesSse";
import { suscribir } from "./nubeSse";

const INST = "inst 1";

interface Flujo {
  escribir(texto: string): void;
  cerrar(): void;
}

type Guion = { estado: number } | { flujo: (f: Flujo) => void } | "colgar";

interface Llamada {
  readonly url: string;
  readonly encabezados: Record<string, string>;
  readonly en: number;
}

let guion: Guion[];
let llamadas: Llamada[];
let flujos: Flujo[];
let eventos: EventoNube[];
let estados: boolean[];
let vivoEn: number;
let parar: (() => void) | null;

function responder(url: string, init: RequestInit): Promise<Response> {
  llamadas.push({ url, encabezados: init.headers as Record<string, string>, en: Date.now() });
  const paso = guion.shift() ?? { estado: 503 };
  const senal = init.signal!;
  if (paso === "colgar") {
    return new Promise((_, fallar) => senal.addEventListener("abort", () => fallar(new Error("abortado"))));
  }
  if ("estado" in paso) return Promise.resolve(new Response("no", { status: paso.estado }));
  const codificar = new TextEncoder();
  const cuerpo = new ReadableStream<Uint8Array>({
    start(control) {
      const f: Flujo = {
        escribir: (t) => control.enqueue(codificar.encode(t)),
        cerrar: () => control.close(),
      };
      senal.addEventListener("abort", () => control.error(new Error("abortado")));
      flujos.push(f);
      paso.flujo(f);
    },
  });
  return Promise.resolve(new Response(cuerpo, { status: 200 }));
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  guion = [];
  llamadas = [];
  flujos = [];
  eventos = [];
  estados = [];
  parar = null;
  vi.stubGlobal("fetch", vi.fn(responder));
});

afterEach(() => {
  parar?.();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const empezar = (token: () => Promise<string | null> = () => Promise.resolve("tok")) => {
  parar = suscribir(
    INST,
    (e) => eventos.push(e),
    (v) => {
      estados.push(v);
      if (v) vivoEn = Date.now();
    },
    token,
    "https://bandeja.prueba",
  );
};

/** Runs the clock until the given number of attempts were made. */
async function hastaIntentos(n: number): Promise<void> {
  for (let i = 0; i < 2000 && llamadas.length < n; i++) await vi.advanceTimersByTimeAsync(500);
  expect(llamadas.length).toBe(n);
}

const esperas = () => llamadas.slice(1).map((l, i) => l.en - llamadas[i]!.en);

const mensaje = (content: string) =>
  `data: ${JSON.stringify({ type: "new_message", data: { id: "c1", content, role: "user", institution_id: INST } })}`;

describe("the live stream", () => {
  it("sends the headers without a JSON body type and delivers a block split across chunks once", async () => {
    let flujo: Flujo | undefined;
    guion = [{ flujo: (f) => (flujo = f) }];
    empezar();
    await hastaIntentos(1);
    expect(llamadas[0]!.url).toBe("https://bandeja.prueba/sse?institutionId=inst%201");
    expect(llamadas[0]!.encabezados).toMatchObject({
      Accept: "text/event-stream",
      Authorization: "Bearer tok",
      dolvar_institution_id: INST,
      "dolvar-institution-id": INST,
    });
    expect(llamadas[0]!.encabezados).not.toHaveProperty("Content-Type");
    await vi.waitFor(() => expect(estados).toEqual([true]));
    const texto = `: latido\n\nevent: x\n${mensaje("hola")}\r\n\r\n`;
    flujo!.escribir(texto.slice(0, 40));
    flujo!.escribir(texto.slice(40, -1));
    await vi.advanceTimersByTimeAsync(0);
    expect(eventos).toEqual([]);
    flujo!.escribir(texto.slice(-1));
    await vi.waitFor(() => expect(eventos).toHaveLength(1));
    expect(eventos[0]!.data).toMatchObject({ content: "hola" });
  });

  it("keeps reading after a handler throws", async () => {
    guion = [{ flujo: (f) => f.escribir(`${mensaje("a")}\n\n${mensaje("b")}\n\n`) }];
    let vistos = 0;
    parar = suscribir(
      INST,
      () => {
        vistos += 1;
        throw new Error("del consumidor");
      },
      () => undefined,
      () => Promise.resolve("tok"),
      "https://bandeja.prueba",
    );
    await vi.waitFor(() => expect(vistos).toBe(2));
  });

  it.each([
    ["server failures", 503, [1000, 2000, 4000, 8000, 16000, 30000, 30000]],
    ["refusals", 401, [1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000]],
    ["forbidden", 403, [1000, 2000, 4000, 8000, 16000, 32000]],
  ])("waits for reconnection after %s", async (_, estado, esperadas) => {
    guion = Array.from({ length: esperadas.length + 1 }, () => ({ estado }));
    empezar();
    await hastaIntentos(esperadas.length + 1);
    expect(esperas()).toEqual(esperadas);
    expect(estados.every((v) => !v)).toBe(true);
  });

  it("counts a missing session as a refusal and sends nothing", async () => {
    empezar(() => Promise.resolve(null));
    for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(60_000);
    expect(llamadas).toEqual([]);
    // Waits 1+2+4+8+16+32+64+128 s = 255 s before the ninth attempt; by 360 s at least eight have failed.
    expect(estados.length).toBeGreaterThanOrEqual(8);
  });

  it.each([
    ["10 s live resets the waits", 10_000, 1000],
    ["a shorter life does not", 9_999, 8000],
  ])("%s", async (_, vida, espera) => {
    guion = [{ estado: 503 }, { estado: 503 }, { estado: 503 }, { flujo: () => undefined }, { estado: 503 }];
    empezar();
    await hastaIntentos(4);
    await vi.waitFor(() => expect(estados.at(-1)).toBe(true));
    await vi.advanceTimersByTimeAsync(vivoEn + vida - Date.now());
    const caida = Date.now();
    flujos[0]!.cerrar();
    await hastaIntentos(5);
    expect(llamadas[4]!.en - caida).toBe(espera);
  });

  it("ends an attempt whose head does not arrive in 15 s and one whose block passes the ceiling", async () => {
    guion = ["colgar", { flujo: (f) => f.escribir("data: " + "x".repeat(1_000_001)) }, { flujo: () => undefined }];
    empezar();
    await hastaIntentos(1);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(llamadas).toHaveLength(1);
    await hastaIntentos(2);
    expect(llamadas[1]!.en).toBe(16_000);
    await hastaIntentos(3);
    expect(esperas()).toEqual([16_000, 2000]);
    expect(eventos).toEqual([]);
  });

  it("stops: no reconnection and no state change after the stop", async () => {
    guion = [{ flujo: () => undefined }];
    empezar();
    await vi.waitFor(() => expect(estados).toEqual([true]));
    parar!();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(llamadas).toHaveLength(1);
    expect(estados).toEqual([true]);
  });
});
