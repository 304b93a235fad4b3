// The TikTok comments client against the fake cloud's comment store over real TLS.
import { beforeEach, describe, expect, it, vi } from "vitest";

import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import { posteosTikTok, prepararTikTok, sembrarComentarios } from "./prueba/tiktokNube";
import type { AjustesPeticion } from "./sesion";
import { ajustesDeSesion, listarComentarios, responderComoAgente, responderComoPersona } from "./tiktokComentarios";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let ajustes: AjustesPeticion;
let inst: string;
let cfg: string;

beforeEach(async () => {
  const { nube: n, base } = preparado();
  nube = n;
  const t = await prepararTikTok(nube, base);
  ajustes = t.ajustes;
  ({ institutionId: inst, configurationId: cfg } = t.provision);
});

const sembrar = (...comentarios: Record<string, unknown>[]) => sembrarComentarios(nube, ...comentarios);
const posteos = () => posteosTikTok(nube);
const rutaComentarios = () => `/social/tiktok/agents/${cfg}/comments`;

describe("listing the comments", () => {
  it("walks the pages by their cursor and names the institution in the query and the header", async () => {
    const sembrados = await sembrar({}, {}, { status: "closed", closed_reason: "team", can_reply: false });
    const r = await listarComentarios(ajustes, inst, cfg.toUpperCase(), { limit: 2 });
    expect(r).toMatchObject({ ok: true, after: sembrados[2]!.seq });
    if (!r.ok) return;
    expect(r.comments.map((c) => c.id)).toEqual(sembrados.map((c) => c.id));
    const pedidos = (await nube.registro()).filter((p) => p.ruta.startsWith(rutaComentarios()));
    expect(pedidos.map((p) => new URL(p.ruta, "https://x").searchParams.get("after"))).toEqual([
      "0",
      String(sembrados[1]!.seq),
    ]);
    expect(pedidos.every((p) => p.cabeceras["x-tirsa-institution-id"] === inst)).toBe(true);
    const pendientes = await listarComentarios(ajustes, inst, cfg, { soloPendientes: true });
    expect(pendientes.ok && pendientes.comments.length).toBe(2);
  });

  const valido = {
    id: "6f1c1b9e-1d2a-4b8e-9a55-2f9c3d7e8a10",
    seq: 5,
    network: "tiktok",
    account_id: "11111111-2222-4333-8444-555555555555",
    conversation_id: "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
    comment_id: "c-5",
    text: "hola",
    commented_at: "2026-01-01T00:00:00Z",
    status: "pending",
    closed_reason: null,
    control_version: 3,
    can_reply: true,
    reply: { status: null, reply_id: null, updated_at: null },
    page_name: null,
    parent_id: null,
    thread_id: null,
    post_id: null,
    post_text: null,
    author_id: null,
    author_name: null,
  };
  const pagina = (comments: unknown[], next_after: unknown = null) => ({ network: "tiktok", comments, next_after });

  it("reads a comment that keeps every rule", async () => {
    await nube.ruta("bandeja", "GET", rutaComentarios(), { cuerpo: pagina([valido]) });
    expect(await listarComentarios(ajustes, inst, cfg)).toMatchObject({ ok: true, after: 5, comments: [valido] });
  });

  it.each([
    ["a closing reason on a pending comment", { closed_reason: "team" }],
    ["a closed comment without a reason", { status: "closed", can_reply: false }],
    ["can_reply while the reply is pending", { reply: { status: "pending", reply_id: null, updated_at: null } }],
    ["can_reply false on an open comment", { can_reply: false }],
    ["a delivery id that is no UUID", { id: "c-5" }],
    ["a comment id with a line break", { comment_id: "c\n5" }],
    ["a date that does not parse", { commented_at: "ayer" }],
    ["a negative control version", { control_version: -1 }],
    ["a seq of zero", { seq: 0 }],
    ["an unknown author", { reply: { status: null, reply_id: null, updated_at: null, author: "bot" } }],
    ["a thread with an unknown holder", { thread: { control_version: 1, holder: "team", can_reply_as_person: true } }],
    ["a numeric author name", { author_name: 7 }],
  ])("refuses the whole answer for %s", async (_, cambio) => {
    // The first comment is valid on its own; one bad neighbour spoils the page.
    const otro = { ...valido, seq: 4, id: "6f1c1b9e-1d2a-4b8e-9a55-2f9c3d7e8a11" };
    await nube.ruta("bandeja", "GET", rutaComentarios(), { cuerpo: pagina([otro, { ...valido, ...cambio }]) });
    expect(await listarComentarios(ajustes, inst, cfg)).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it("refuses a second page that repeats a seq, and a cursor that does not move", async () => {
    const [a, b] = await sembrar({}, {});
    // The second page comes from a cloud that counts wrong; the first is the fake store's own.
    let paginas = 0;
    vi.stubGlobal("fetch", (u: string, i: RequestInit) =>
      ++paginas === 2
        ? Promise.resolve(new Response(JSON.stringify(pagina([{ ...b, seq: a!.seq }]))))
        : nube.fetch(u, i),
    );
    expect(await listarComentarios(ajustes, inst, cfg, { limit: 1 })).toMatchObject({ ok: false, clase: "inesperado" });
    vi.stubGlobal("fetch", nube.fetch);
    await nube.ruta("bandeja", "GET", rutaComentarios(), { cuerpo: pagina([a], 0) });
    expect(await listarComentarios(ajustes, inst, cfg)).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it("refuses an answered comment in the pending listing", async () => {
    await nube.ruta("bandeja", "GET", `${rutaComentarios()}/pending`, {
      cuerpo: pagina([{ ...valido, status: "answered", can_reply: false }]),
    });
    expect(await listarComentarios(ajustes, inst, cfg, { soloPendientes: true })).toMatchObject({
      clase: "inesperado",
    });
  });

  it.each([
    ["an institution that is no UUID", "inst-1", undefined],
    ["a limit above 200", undefined, 201],
  ])("refuses %s without a call", async (_, otraInst, limit) => {
    const r = await listarComentarios(ajustes, otraInst ?? inst, cfg, limit ? { limit } : {});
    expect(r).toMatchObject({ ok: false, clase: "rechazado" });
    expect((await nube.registro()).filter((p) => p.servidor === "bandeja")).toEqual([]);
  });
});

describe("the agent's reply", () => {
  it("sends one POST with the comment's control version for two callers at once", async () => {
    const [c] = await sembrar({
      control_version: 7,
      thread: { control_version: 7, holder: "agent", can_reply_as_person: true },
    });
    const ruta = `${rutaComentarios()}/${c!.id}/reply`;
    await nube.ruta("bandeja", "POST", ruta, { retener: true, veces: 1 });
    const primero = responderComoAgente(ajustes, inst, cfg, c, "¡Gracias!");
    const segundo = responderComoAgente(ajustes, inst, cfg, c, "¡Gracias!");
    await expect.poll(async () => (await posteos()).length).toBe(1);
    await nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta });
    const [r1, r2] = await Promise.all([primero, segundo]);
    expect(r1).toMatchObject({ ok: true, reply: { id: c!.id, status: "sent", author: "agent" } });
    expect(r2).toEqual(r1);
    // Remembered: a third call asks nothing.
    expect(await responderComoAgente(ajustes, inst, cfg, c, "¡Gracias!")).toEqual(r1);
    expect(await posteos()).toEqual([{ institution_id: inst, text: "¡Gracias!", control_version: 7 }]);
  });

  it("is not sent on a stale version and forgets it, so a later try asks again", async () => {
    const [c] = await sembrar({});
    await nube.control("POST", "/tiktok/fallos", { respuesta: { estado: 409, error: "stale_version" } });
    expect(await responderComoAgente(ajustes, inst, cfg, c, "hola")).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "Revisá la cuenta, el comentario y los permisos de TikTok antes de continuar.",
      envio: "no_enviado",
      codigo: "stale_version",
    });
    expect(await responderComoAgente(ajustes, inst, cfg, c, "hola")).toMatchObject({ ok: true });
    expect(await posteos()).toHaveLength(2);
  });

  it("remembers across the sessions made from one request setting", async () => {
    const [c] = await sembrar({});
    const primera = ajustesDeSesion(ajustes, new AbortController().signal);
    const segunda = ajustesDeSesion(ajustes, new AbortController().signal);
    const r = await responderComoAgente(primera, inst, cfg, c, "hola");
    expect(r).toMatchObject({ ok: true, reply: { status: "sent" } });
    expect(await responderComoAgente(segunda, inst, cfg, c, "hola")).toEqual(r);
    expect(await posteos()).toHaveLength(1);
  });

  it("returns the state the listing already shows without a request", async () => {
    const [c] = await sembrar({});
    await nube.control("POST", "/tiktok/en_app", { id: c!.id });
    const l = await listarComentarios(ajustes, inst, cfg);
    const enApp = l.ok ? l.comments[0] : null;
    expect(await responderComoAgente(ajustes, inst, cfg, enApp, "hola")).toMatchObject({
      ok: true,
      reply: { status: "sent", author: "human" },
    });
    expect(await posteos()).toEqual([]);
  });

  it.each([
    ["an empty text", {}, "   ", "text_required"],
    ["1,201 code points", {}, "😀".repeat(1_201), "text_too_long"],
    ["no control version", { control_version: null }, "hola", "stale_version"],
    ["a broken comment", { seq: -1 }, "hola", undefined],
  ])("refuses %s before any request", async (_, cambio, texto, codigo) => {
    const [c] = await sembrar({});
    const r = await responderComoAgente(ajustes, inst, cfg, { ...c, ...cambio }, texto);
    expect(r).toMatchObject({ ok: false, clase: "rechazado", envio: "no_enviado" });
    expect(!r.ok && r.codigo).toBe(codigo);
    expect(await posteos()).toEqual([]);
  });

  it("takes 1,200 code points", async () => {
    const [c] = await sembrar({});
    expect(await responderComoAgente(ajustes, inst, cfg, c, "😀".repeat(1_200))).toMatchObject({ ok: true });
  });

  it("keeps a retry to the same text after a failure that allows one", async () => {
    const [c] = await sembrar({});
    const ruta = `${rutaComentarios()}/${c!.id}/reply`;
    const fallo = {
      id: c!.id,
      status: "failed",
      reply_id: null,
      closed_reason: null,
      retry_allowed: true,
      author: null,
    };
    await nube.ruta("bandeja", "POST", ruta, { cuerpo: fallo, veces: 1 });
    expect(await responderComoAgente(ajustes, inst, cfg, c, "hola")).toEqual({ ok: true, reply: fallo });
    expect(await responderComoAgente(ajustes, inst, cfg, c, "otra cosa")).toMatchObject({ codigo: "content_changed" });
    expect(await responderComoAgente(ajustes, inst, cfg, c, "hola")).toMatchObject({
      ok: true,
      reply: { status: "sent" },
    });
    expect(await posteos()).toHaveLength(2);
  });

  it("is uncertain when the answer cannot be read", async () => {
    const [c] = await sembrar({});
    await nube.ruta("bandeja", "POST", `${rutaComentarios()}/${c!.id}/reply`, {
      cuerpo: { id: c!.id, status: "sent" },
    });
    expect(await responderComoAgente(ajustes, inst, cfg, c, "hola")).toMatchObject({
      ok: false,
      clase: "inesperado",
      envio: "incierto",
      motivo: "El envío quedó sin confirmar. Puede haber llegado; no lo vuelvas a enviar.",
    });
    // The uncertain outcome is remembered: nothing goes out twice.
    expect(await responderComoAgente(ajustes, inst, cfg, c, "hola")).toMatchObject({ reply: { status: "uncertain" } });
    expect(await posteos()).toHaveLength(1);
  });
});

describe("a person's reply", () => {
  it("goes out written by a human with the thread's version", async () => {
    const [c] = await sembrar({ thread: { control_version: 1, holder: "person", can_reply_as_person: true } });
    expect(await responderComoPersona(ajustes, inst, cfg, c, " hola ")).toMatchObject({
      ok: true,
      reply: { status: "sent", author: "human" },
    });
    expect(await posteos()).toEqual([{ institution_id: inst, text: "hola", control_version: 1, author: "human" }]);
  });

  it.each([
    ["unavailable", "no_enviado"],
    ["server_generation", "incierto"],
  ])("answered 503 with %s is %s", async (error, envio) => {
    const [c] = await sembrar({});
    await nube.control("POST", "/tiktok/fallos", { respuesta: { estado: 503, error } });
    expect(await responderComoPersona(ajustes, inst, cfg, c, "hola")).toMatchObject({
      ok: false,
      clase: "servidor",
      envio,
    });
  });

  it.each([
    ["held by another person", { holder: "other_person" }, "not_allowed"],
    ["not answerable as a person", { can_reply_as_person: false }, "not_allowed"],
    ["held by the agent at another version", { control_version: 2 }, "stale_version"],
  ])("is refused when the thread is %s", async (_, hilo, codigo) => {
    const [c] = await sembrar({});
    const conHilo = { ...c, thread: { ...c!.thread, ...hilo } };
    expect(await responderComoPersona(ajustes, inst, cfg, conHilo, "hola")).toMatchObject({ ok: false, codigo });
    expect(await posteos()).toEqual([]);
  });

  it("yields to the agent's reply in flight for the same comment", async () => {
    const [c] = await sembrar({});
    const ruta = `${rutaComentarios()}/${c!.id}/reply`;
    await nube.ruta("bandeja", "POST", ruta, { retener: true, veces: 1 });
    const agente = responderComoAgente(ajustes, inst, cfg, c, "del agente");
    await expect.poll(async () => (await posteos()).length).toBe(1);
    const persona = responderComoPersona(ajustes, inst, cfg, c, "de la persona");
    await nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta });
    expect(await persona).toEqual(await agente);
    expect(await posteos()).toHaveLength(1);
  });
});
