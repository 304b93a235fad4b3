// Comment reactions against a scripted fetch: malformed summaries are dropped, a like counts only when confirmed.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { K7_NUBE_URL } from "./bandeja";
import { esResumenReacciones, leerReacciones, meGusta } from "./reaccionesNube";

const token = () => Promise.resolve("tok");
let urls: string[];
let contestar: () => Promise<Response>;

beforeEach(() => {
  urls = [];
  contestar = () => Promise.resolve(Response.json({}));
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string) => {
      urls.push(url);
      return contestar();
    }),
  );
});

afterEach(() => vi.unstubAllGlobals());

const bueno = { total: 3, pagina: "LIKE", conteo: { LIKE: 2, LOVE: 1 } };

describe("the reaction summary", () => {
  it.each<[string, unknown, boolean]>([
    ["a valid one", bueno, true],
    ["no page reaction", { ...bueno, pagina: null }, true],
    ["a list", [bueno], false],
    ["a negative total", { ...bueno, total: -1 }, false],
    ["a fractional count", { ...bueno, conteo: { LIKE: 1.5 } }, false],
    ["an unknown type", { ...bueno, conteo: { CLAP: 1 } }, false],
    ["an unknown page reaction", { ...bueno, pagina: "like" }, false],
    ["counts as a list", { ...bueno, conteo: [1] }, false],
  ])("%s", (_, v, valido) => {
    expect(esResumenReacciones(v)).toBe(valido);
  });
});

describe("reading reactions", () => {
  it("keeps valid summaries and known errors of comments without a summary", async () => {
    contestar = () =>
      Promise.resolve(
        Response.json({
          reacciones: { k1: bueno, k2: { total: "3" }, "": bueno },
          errores: { k1: "sin_red", k2: "sin_permiso", k3: "otro", k4: "pagina_desconectada" },
          leidas: true,
          observado_en: 1.5,
        }),
      );
    expect(await leerReacciones("inst", "c 1", token)).toEqual({
      reacciones: { k1: bueno },
      errores: { k2: "sin_permiso", k4: "pagina_desconectada" },
      leidas: true,
    });
    expect(urls).toEqual([`${K7_NUBE_URL}/chats/comments/reactions/?conversation_id=c%201`]);
  });

  it.each([
    ["no session", () => Promise.resolve(Response.json({ reacciones: { k1: bueno } })), () => Promise.resolve(null)],
    ["a failed status", () => Promise.resolve(Response.json({ reacciones: { k1: bueno } }, { status: 500 })), token],
    ["a network failure", () => Promise.reject(new Error("corte")), token],
  ])("answers the empty result on %s", async (_, respuesta, fuente) => {
    contestar = respuesta;
    expect(await leerReacciones("inst", "c1", fuente)).toEqual({ reacciones: {}, errores: {}, leidas: false });
  });
});

describe("liking a comment", () => {
  const confirmada = { confirmada: true, comment_id: "k1", me_gusta: true, reacciones: bueno, confirmado_en: 9 };
  it.each<[string, () => Promise<Response>, Record<string, unknown>]>([
    ["confirmed", () => Promise.resolve(Response.json(confirmada)), { ok: true, reacciones: bueno, confirmado_en: 9 }],
    [
      "another comment",
      () => Promise.resolve(Response.json({ ...confirmada, comment_id: "k2" })),
      { ok: false, motivo: "sin_confirmar" },
    ],
    [
      "the other value",
      () => Promise.resolve(Response.json({ ...confirmada, me_gusta: false })),
      { ok: false, motivo: "sin_confirmar" },
    ],
    [
      "refused with a reason",
      () =>
        Promise.resolve(Response.json({ comment_id: "k1", reacciones: bueno, motivo: "sin_permiso" }, { status: 403 })),
      { ok: false, motivo: "sin_permiso", reacciones: bueno },
    ],
    [
      "an unreadable body",
      () => Promise.resolve(new Response("<html>", { status: 200 })),
      { ok: false, motivo: "sin_confirmar" },
    ],
    ["a network failure", () => Promise.reject(new Error("corte")), { ok: false, motivo: "sin_red" }],
  ])("%s", async (_, respuesta, esperado) => {
    contestar = respuesta;
    const r = await meGusta("inst", "c1", "k1", true, token);
    expect(r).toEqual(esperado);
    expect(urls[0]).toBe(`${K7_NUBE_URL}/chats/comments/like/?conversation_id=c1&comment_id=k1&me_gusta=true`);
  });

  it("sends nothing without a session", async () => {
    expect(await meGusta("inst", "c1", "k1", false, () => Promise.resolve(null))).toEqual({
      ok: false,
      motivo: "sin_sesion",
      sinIntento: true,
    });
    expect(urls).toEqual([]);
  });
});
