// The cloud-inbox client against a scripted fetch: what goes on the wire and how every answer is read.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { K7_NUBE_URL, VORPEL_API_KEY } from "./bandeja";
import {
  claveDeConsejo,
  leerMensajesNube,
  listarConversacionesNube,
  marcarVistaNube,
  responderNube,
  tomarConversacionNube,
} from "./clienteBandeja";

const INST = "inst-1";
const token = () => Promise.resolve("tok");
const sinToken = () => Promise.resolve(null);

interface Pedido {
  readonly url: string;
  readonly metodo: string;
  readonly encabezados: Record<string, string>;
  readonly cuerpo: unknown;
}

let pedidos: Pedido[];
let contestar: () => Response | Promise<Response>;

beforeEach(() => {
  pedidos = [];
  contestar = () => Response.json({});
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      pedidos.push({
        url,
        metodo: init.method ?? "GET",
        encabezados: init.headers as Record<string, string>,
        cuerpo: init.body === undefined ? undefined : JSON.parse(init.body as string),
      });
      return Promise.resolve(contestar());
    }),
  );
});

afterEach(() => vi.unstubAllGlobals());

const json = (cuerpo: unknown, status = 200, statusText = "") =>
  new Response(JSON.stringify(cuerpo), { status, statusText, headers: { "Content-Type": "application/json" } });

describe("without a session", () => {
  it("sends nothing and answers the marker, without a send outcome for a keyed reply", async () => {
    const r = await Promise.all([
      listarConversacionesNube(INST, {}, sinToken),
      leerMensajesNube(INST, "c1", sinToken),
      tomarConversacionNube(INST, "c1", false, sinToken),
      marcarVistaNube(INST, "c1", true, sinToken),
      responderNube(INST, "c1", "hola", { llave: "k1", token: sinToken }),
    ]);
    expect(pedidos).toEqual([]);
    for (const x of r) {
      expect(x).toMatchObject({ error: true, message: "sin_sesion" });
      expect(x).not.toHaveProperty("envio");
    }
    expect(claveDeConsejo(r[0].message)).toBe("inbox.nube.sinSesion");
  });
});

describe("the conversation list", () => {
  it("sends the institution twice and drops other institutions' rows from the items and the total", async () => {
    const filas = Array.from({ length: 20 }, (_, i) => ({
      _id: `c${i}`,
      ...(i < 2 ? { institution_id: "otra" } : i === 2 ? { id_institution: INST } : {}),
    }));
    contestar = () => json({ response: { conversations: filas, total_count: 57, total_pages: 3, page: 1 } });
    const r = await listarConversacionesNube(INST, { pagina: 1, texto: "ana lía", canales: ["web"] }, token);
    expect(pedidos[0]).toMatchObject({
      metodo: "POST",
      url: `${K7_NUBE_URL}/agents/agent-conversation-v2/?limit=20&page=1&text=ana+l%C3%ADa`,
      cuerpo: { user_id: INST, agent_ids: null, channels: ["web"] },
      encabezados: {
        Authorization: "Bearer tok",
        "vorpel-api-key": VORPEL_API_KEY,
        dolvar_institution_id: INST,
        "dolvar-institution-id": INST,
        "Content-Type": "application/json",
      },
    });
    expect(r.error).toBe(false);
    expect(r.data.items.map((f) => f.id)).toEqual(filas.slice(2).map((f) => f._id));
    expect(r.data).toMatchObject({ total_count: 55, total_pages: 3, page_number: 1, page_size: 20 });
  });

  it.each([
    ["503 gives the access marker", () => json({}, 503, "Service Unavailable"), "acceso_no_comprobado", 503],
    [
      "another status names it",
      () => json({}, 500, "Internal Server Error"),
      "Error fetching conversations: Internal Server Error",
      500,
    ],
    ["an unreadable body lists nothing", () => new Response("<html>", { status: 200 }), null, undefined],
  ])("%s", async (_, respuesta, mensaje, estado) => {
    contestar = respuesta;
    const r = await listarConversacionesNube(INST, { limite: 5 }, token);
    expect(r.data).toEqual({ items: [], total_count: 0, total_pages: 0, page_number: 0, page_size: 5 });
    if (mensaje !== null) expect(r).toMatchObject({ error: true, message: mensaje, estadoHttp: estado });
    else expect(r.error).toBe(false);
  });

  it("turns a network failure into a result", async () => {
    contestar = () => Promise.reject(new Error("sin ruta"));
    expect(await listarConversacionesNube(INST, {}, token)).toMatchObject({ error: true, message: "sin ruta" });
  });
});

describe("messages, take and seen", () => {
  it("reads a page without a trailing slash or body type and keys every message", async () => {
    contestar = () => json({ messages: [{ id: "m1" }, { _id: "m2", id: "x" }, "basura", {}], total_count: 2 });
    const r = await leerMensajesNube(INST, "c/1", token, 2);
    expect(pedidos[0]!.url).toBe(`${K7_NUBE_URL}/agents/messages/c%2F1?limit=20&page=2`);
    expect(pedidos[0]!.encabezados).not.toHaveProperty("Content-Type");
    expect(r.data.messages.map((m) => m._id)).toEqual(["m1", "m2"]);
    contestar = () => json({}, 404);
    expect(await leerMensajesNube(INST, "c1", token)).toMatchObject({
      error: true,
      message: "Error fetching messages for c1",
      estadoHttp: 404,
    });
  });

  it("takes and marks seen on the service's own paths", async () => {
    contestar = () => json({ response: { message: "ok" } });
    expect(await tomarConversacionNube(INST, "c1", false, token)).toEqual({
      error: false,
      data: { message: "ok" },
      message: "Success",
    });
    await marcarVistaNube(INST, "c1", true, token);
    expect(pedidos.map((p) => [p.metodo, p.url, p.cuerpo])).toEqual([
      [
        "PUT",
        `${K7_NUBE_URL}/agents/uptate-conversation-status`,
        {
          conversation_id: "c1",
          automatic: false,
          instagram_comment_id: null,
          facebook_comment_id: null,
          message_id: null,
        },
      ],
      ["PUT", `${K7_NUBE_URL}/agents/uptate-conversation-seen-status`, { conversation_id: "c1", seen: true }],
    ]);
    contestar = () => json({}, 500);
    expect(await tomarConversacionNube(INST, "c1", true, token)).toMatchObject({
      error: true,
      data: { message: "" },
      message: "Error taking conversation",
    });
  });
});

describe("a keyed reply", () => {
  const enviado = { client_message_id: "k1", estado_envio: "enviado", reintento_permitido: false, id: 9 };
  const noEnviado = { client_message_id: "k1", estado_envio: "no_enviado", reintento_permitido: true, error: "caído" };
  it.each<[string, () => Response | Promise<Response>, string, string]>([
    ["confirmed sent", () => json({ response: enviado }), "enviado", "Success"],
    ["sent under another key", () => json({ ...enviado, client_message_id: "k2" }), "sin_confirmar", "sin_confirmar"],
    ["sent with a retry flag", () => json({ ...enviado, reintento_permitido: true }), "sin_confirmar", "sin_confirmar"],
    ["sent with an inner error", () => json({ ...enviado, error: "x" }), "sin_confirmar", "sin_confirmar"],
    ["sent with status 201", () => json(enviado, 201), "sin_confirmar", "sin_confirmar"],
    ["an empty 200", () => new Response("", { status: 200 }), "sin_confirmar", "sin_confirmar"],
    ["confirmed not sent", () => json(noEnviado, 502), "no_enviado", "caído"],
    [
      "not sent with an error object",
      () => json({ ...noEnviado, error: { message: "Meta dijo no" } }, 502),
      "no_enviado",
      "Meta dijo no",
    ],
    [
      "not sent without the error",
      () => json({ ...noEnviado, error: undefined }, 502),
      "sin_confirmar",
      "sin_confirmar",
    ],
    ["not sent with status 500", () => json(noEnviado, 500), "sin_confirmar", "sin_confirmar"],
    ["a lost answer", () => Promise.reject(new Error("corte")), "sin_confirmar", "sin_confirmar"],
  ])("%s", async (_, respuesta, estado, mensaje) => {
    contestar = respuesta;
    const r = await responderNube(INST, "c1", "hola", { llave: "k1", token });
    expect(pedidos[0]!.cuerpo).toEqual({
      conversation_id: "c1",
      content: "hola",
      instagram_comment_id: null,
      facebook_comment_id: null,
      client_message_id: "k1",
    });
    expect(r.message).toBe(mensaje);
    expect(r.envio).toEqual({
      client_message_id: "k1",
      estado_envio: estado,
      reintento_permitido: estado === "no_enviado",
    });
    expect(r.data).toEqual(estado === "enviado" ? { id: "9" } : null);
    expect(pedidos).toHaveLength(1);
  });
});

describe("an unkeyed reply and TikTok comments", () => {
  it.each<[string, () => Response | Promise<Response>, Record<string, unknown>]>([
    ["a numeric id in an envelope", () => json({ response: { id: 17 } }), { error: false, data: { id: "17" } }],
    ["an inner error", () => json({ error: "rechazado por Meta" }), { error: true, message: "rechazado por Meta" }],
    ["a failed status", () => json({ id: 1 }, 500), { error: true, message: "Error sending message" }],
    ["a network failure", () => Promise.reject(new Error("corte")), { error: true, message: "corte" }],
  ])("%s", async (_, respuesta, esperado) => {
    contestar = respuesta;
    const r = await responderNube(INST, "c1", "hola", { token });
    expect(r).toMatchObject(esperado);
    expect(r).not.toHaveProperty("envio");
    expect(pedidos[0]!.cuerpo).not.toHaveProperty("client_message_id");
  });

  it("refuses locally past 1,200 code points or without the comment id, and quotes the comment otherwise", async () => {
    const emoji = "😀".repeat(1_200);
    const tiktok = { token, canal: "tiktok_comment" as const };
    const refusals = [
      await responderNube(INST, "c1", emoji + "x", { ...tiktok, comentarioId: "k", llave: "l1" }),
      await responderNube(INST, "c1", "hola", tiktok),
    ];
    expect(pedidos).toEqual([]);
    expect(refusals[0]).toMatchObject({
      message: "tiktok_comentario_no_disponible",
      sinIntento: true,
      envio: { client_message_id: "l1", estado_envio: "no_enviado", reintento_permitido: true },
    });
    expect(refusals[1]).not.toHaveProperty("envio");
    expect(claveDeConsejo(refusals[1]!.message)).toBe("tiktok.motivo.general");
    await responderNube(INST, "c1", emoji, { ...tiktok, comentarioId: "k" });
    expect(pedidos[0]!.cuerpo).toMatchObject({ quoted_message_id: "k", content: emoji });
  });
});
