// The cloud-inbox client and the live stream against the fake cloud over real TLS: the fake speaks the inbox's
// wire, so these cases hold the two sides to the same paths, headers and answers.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { EventoNube } from "./bloquesSse";
import type * as Cliente from "./clienteBandeja";
import type * as Sse from "./nubeSse";
import { arrancarNubeFalsa, fetchEnFlujo, type NubeFalsa } from "./prueba/nubeFalsa";

const INST = "inst-1";
let nube: NubeFalsa;
let cliente: typeof Cliente;
let sse: typeof Sse;
let token: () => Promise<string | null>;

beforeAll(async () => {
  nube = await arrancarNubeFalsa();
  vi.doMock("./origenes", () => ({ ORIGENES: nube.origenes }));
  cliente = await import("./clienteBandeja");
  sse = await import("./nubeSse");
}, 30_000);

afterAll(async () => {
  vi.unstubAllGlobals();
  await nube.detener();
});

beforeEach(async () => {
  await nube.control("POST", "/reiniciar");
  const s = await nube.control<{ access_token: string }>("POST", "/sesion", { sub: "u-1" });
  token = () => Promise.resolve(s.access_token);
  vi.stubGlobal("fetch", nube.fetch);
});

const fila = (id: string, epoch: number, extra: object = {}) => ({
  name: `Cliente ${id}`,
  channel: "web",
  automatic: true,
  institution_id: INST,
  unix_epoch: epoch,
  ...extra,
});

describe("the inbox routes", () => {
  it("lists the institution's conversations newest first, page by page, and pages messages from the newest", async () => {
    const conversaciones = Object.fromEntries(
      Array.from({ length: 23 }, (_, i) => [`c${i}`, fila(`c${i}`, 1_000 + i)]),
    );
    const mensajes = { c5: Array.from({ length: 25 }, (_, i) => ({ _id: `x${i}`, content: `t${i}`, role: "user" })) };
    await nube.control("POST", "/bandeja", {
      conversaciones: { ...conversaciones, ajena: fila("ajena", 9_999, { institution_id: "otra" }) },
      mensajes,
    });
    const p0 = await cliente.listarConversacionesNube(INST, { pagina: 0 }, token);
    const p1 = await cliente.listarConversacionesNube(INST, { pagina: 1 }, token);
    expect(p0.data).toMatchObject({ total_count: 23, total_pages: 2, page_number: 0 });
    expect(p0.data.items.map((f) => f.id).slice(0, 2)).toEqual(["c22", "c21"]);
    expect(p1.data.items.map((f) => f.id)).toEqual(["c2", "c1", "c0"]);
    const m0 = await cliente.leerMensajesNube(INST, "c5", token, 0);
    const m1 = await cliente.leerMensajesNube(INST, "c5", token, 1);
    expect(m0.data.messages.map((m) => m._id)).toEqual(Array.from({ length: 20 }, (_, i) => `x${i + 5}`));
    expect(m1.data.messages.map((m) => m._id)).toEqual(["x0", "x1", "x2", "x3", "x4"]);
    expect(m0.data).toMatchObject({ total_count: 25, total_pages: 2 });
  });

  it("stores a reply, takes and marks the conversation seen", async () => {
    await nube.control("POST", "/bandeja", { conversaciones: { c1: fila("c1", 10, { unread_count: 2 }) } });
    const r = await cliente.responderNube(INST, "c1", "hola", { token });
    expect(r).toMatchObject({ error: false, data: { id: expect.stringMatching(/^m-/) } });
    expect((await cliente.tomarConversacionNube(INST, "c1", false, token)).error).toBe(false);
    expect((await cliente.marcarVistaNube(INST, "c1", true, token)).error).toBe(false);
    const e = await nube.control<{ conversaciones: Record<string, Record<string, unknown>> }>("GET", "/bandeja/estado");
    expect(e.conversaciones.c1).toMatchObject({ automatic: false, seen: true, unread_count: 0 });
    expect(e.conversaciones.c1?.last_message_preview).toBe("hola");
  });

  it.each([
    ["enviado", { error: false, envio: { estado_envio: "enviado", reintento_permitido: false } }],
    ["no_enviado", { error: true, envio: { estado_envio: "no_enviado", reintento_permitido: true } }],
    ["ninguno", { error: true, message: "sin_confirmar", envio: { estado_envio: "sin_confirmar" } }],
  ])("answers a keyed reply as %s", async (envio, esperado) => {
    await nube.control("POST", "/bandeja", { conversaciones: { c1: fila("c1", 10) }, envio });
    expect(await cliente.responderNube(INST, "c1", "hola", { token, llave: "k-1" })).toMatchObject(esperado);
  });

  it.each([
    [false, 2],
    [true, 1],
  ])("with de-duplication %s, stores a repeated key %i time(s)", async (deduplicar, veces) => {
    await nube.control("POST", "/bandeja", { conversaciones: { c1: fila("c1", 10) }, deduplicar });
    const primera = await cliente.responderNube(INST, "c1", "hola", { token, llave: "k-1" });
    const segunda = await cliente.responderNube(INST, "c1", "hola", { token, llave: "k-1" });
    expect(segunda).toMatchObject({ error: false, envio: { client_message_id: "k-1", estado_envio: "enviado" } });
    if (deduplicar) expect(segunda.data).toEqual(primera.data);
    const e = await nube.control<{ mensajes: Record<string, unknown[]> }>("GET", "/bandeja/estado");
    expect(e.mensajes.c1).toHaveLength(veces);
  });

  it("refuses a request without the client key's session", async () => {
    const r = await cliente.listarConversacionesNube(INST, {}, () => Promise.resolve("desconocido"));
    expect(r).toMatchObject({ error: true, estadoHttp: 401 });
  });
});

describe("the live stream", () => {
  const abiertos = () => nube.control<{ abiertos: number; conexiones: number }>("GET", "/sse/abiertos");
  async function hasta(condicion: () => Promise<boolean>) {
    // A positive condition polled over the control port; vitest's own timeout bounds it.
    while (!(await condicion())) await new Promise((r) => setImmediate(r));
  }

  it("delivers a block split across writes once and comes back after the fake closes the stream", async () => {
    vi.stubGlobal("fetch", fetchEnFlujo(nube.ca));
    const eventos: EventoNube[] = [];
    const vivos: boolean[] = [];
    let llegado: () => void = () => undefined;
    const parar = sse.suscribir(
      INST,
      (e) => {
        eventos.push(e);
        llegado();
      },
      (v) => vivos.push(v),
      token,
    );
    try {
      await hasta(async () => (await abiertos()).abiertos === 1);
      const evento = { type: "new_message", data: { id: "c1", content: "hola", role: "user", institution_id: INST } };
      const llegada = new Promise<void>((r) => (llegado = r));
      await nube.control("POST", "/sse/evento", { evento, partes: 3, comentarios: true });
      await llegada;
      expect(eventos).toEqual([evento]);
      expect((await nube.control<{ cerrados: number }>("POST", "/sse/cerrar")).cerrados).toBe(1);
      await hasta(async () => (await abiertos()).conexiones === 2 && (await abiertos()).abiertos === 1);
      expect(vivos).toEqual([true, false, true]);
    } finally {
      parar();
    }
  }, 20_000);
});
