// The TikTok adapter over the fake cloud's comment store, with the plain cloud-inbox side and the clock in hand.
import { beforeEach, describe, expect, it } from "vitest";

import type { EventoNube } from "./bloquesSse";
import type { ConversacionNube, RespuestaNube, PaginaConversacionesNube } from "./clienteBandeja";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import { posteosTikTok, prepararTikTok, sembrarComentarios, type TikTokPreparado } from "./prueba/tiktokNube";
import {
  crearAdaptadorTikTok,
  esperaSondeo,
  type AdaptadorTikTok,
  type PuertoPlano,
  type Reloj,
} from "./tiktokComentariosAdaptador";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let t: TikTokPreparado;
let planas: RespuestaNube<PaginaConversacionesNube>;
let esperas: { ms: number; fn: () => void }[];
let adaptador: AdaptadorTikTok;
let inst: string;
let eventoPlano: (e: EventoNube) => void;

const pagina = (items: ConversacionNube[]): RespuestaNube<PaginaConversacionesNube> => ({
  error: false,
  message: "Success",
  data: { items, total_count: items.length, total_pages: 1, page_number: 0, page_size: 20 },
});

const plano: PuertoPlano = {
  listar: () => Promise.resolve(planas),
  mensajes: () => Promise.reject(new Error("plain messages")),
  marcarVista: () => Promise.resolve({ error: false, data: { message: "plano" }, message: "Success" }),
  tomar: () => Promise.resolve({ error: false, data: { message: "plano" }, message: "Success" }),
  suscribir: (_i, alEvento) => {
    eventoPlano = alEvento;
    return () => undefined;
  },
};

// The poll's waits are recorded, and a test runs the next poll when it chooses.
const reloj: Reloj = {
  ahora: () => Date.parse("2026-02-01T10:00:00Z"),
  esperar: (ms, fn) => {
    esperas.push({ ms, fn });
    return () => undefined;
  },
};

beforeEach(async () => {
  const { nube: n, base } = preparado();
  nube = n;
  t = await prepararTikTok(nube, base);
  inst = t.provision.institutionId;
  esperas = [];
  planas = pagina([
    { id: "web-1", channel: "web", name: "Ana", unix_epoch: 1_900_000_000, last_message_preview: "hola" },
  ]);
  adaptador = crearAdaptadorTikTok(plano, {
    ajustes: t.ajustes,
    provision: () => t.provision,
    institucionLocal: () => inst,
    token: t.token,
    reloj,
  });
});

function escuchar() {
  const eventos: EventoNube[] = [];
  const vivos: boolean[] = [];
  const parar = adaptador.suscribir(
    inst,
    (e) => eventos.push(e),
    (v) => vivos.push(v),
  );
  return { eventos, vivos, parar };
}

describe("the merged list", () => {
  it("puts one row per TikTok conversation beside the plain rows, newest first", async () => {
    const [a, b] = await sembrarComentarios(nube, {}, {});
    await sembrarComentarios(nube, { conversation_id: a!.conversation_id, text: "otra vez" });
    planas = pagina([...planas.data.items, { id: "viejo", channel: "tiktok_comment", unix_epoch: 1 }]);
    const r = await adaptador.listar(inst, { pagina: 0 });
    expect(r.error).toBe(false);
    expect(r.data.items.map((f) => [f.id, f.channel])).toEqual([
      ["web-1", "web"],
      [a!.conversation_id, "tiktok_comment"],
      [b!.conversation_id, "tiktok_comment"],
    ]);
    expect(r.data.items[1]).toMatchObject({
      last_message_preview: "otra vez",
      tiktok_control: "automatic",
      automatic: true,
      unread_count: 2,
      awaiting_human_reply: true,
    });
    expect((await adaptador.listar(inst, { pagina: 1, texto: "OTRA" })).data.items).toEqual([]);
    expect((await adaptador.listar(inst, { pagina: 0, texto: "OTRA" })).data.items).toHaveLength(1);
  });

  it("shows a TikTok failure as a notice and keeps the plain rows", async () => {
    await sembrarComentarios(nube, {});
    await nube.control("POST", "/tiktok/fallos", { listado: 1 });
    const r = await adaptador.listar(inst, { pagina: 0 });
    expect(r).toMatchObject({ error: false, data: { avisoLectura: "tiktok_comentario_no_disponible" } });
    expect(r.data.items.map((f) => f.id)).toEqual(["web-1"]);
  });

  it("fails only when both sources fail and nothing is known", async () => {
    await nube.control("POST", "/tiktok/fallos", { listado: 1 });
    planas = { ...pagina([]), error: true, message: "sin_sesion" };
    expect(await adaptador.listar(inst, { pagina: 0 })).toMatchObject({ error: true, message: "sin_sesion" });
  });

  it("ends the old session's listing when the token changes, and lists again in the new one", async () => {
    const [c] = await sembrarComentarios(nube, {});
    let token = "primero";
    const propio = crearAdaptadorTikTok(plano, {
      // A ceiling no test outlives: only the abort can end the held listing.
      ajustes: { ...t.ajustes, techoMs: 3_600_000 },
      provision: () => t.provision,
      institucionLocal: () => inst,
      token: () => Promise.resolve(token),
      reloj,
    });
    const ruta = `/social/tiktok/agents/${t.provision.configurationId}/comments`;
    await nube.ruta("bandeja", "GET", ruta, { retener: true, veces: 1 });
    const viejo = propio.listar(inst, { pagina: 0 });
    await expect.poll(async () => (await nube.registro()).filter((p) => p.ruta.startsWith(ruta)).length).toBe(1);
    token = "segundo";
    const nuevo = await propio.listar(inst, { pagina: 0 });
    expect(await viejo).toMatchObject({ error: false, data: { avisoLectura: "tiktok_comentario_no_disponible" } });
    expect(nuevo.data.items.map((f) => f.id)).toEqual(["web-1", c!.conversation_id]);
    expect((await propio.listar(inst, { pagina: 1 })).data.total_count).toBe(2);
  });

  it("is the plain list when the provision is not the asked institution's", async () => {
    await sembrarComentarios(nube, {});
    inst = "8f0e7c56-0000-4000-8000-000000000000";
    expect(await adaptador.listar(inst, { pagina: 0 })).toBe(planas);
    expect((await nube.registro()).filter((p) => p.ruta.startsWith("/social/tiktok/"))).toEqual([]);
  });
});

describe("the poll", () => {
  it("announces each comment the agent may answer once, and a comment answered in the app makes a person's row", async () => {
    const [a, b] = await sembrarComentarios(nube, {}, {});
    await nube.control("POST", "/tiktok/en_app", { id: b!.id });
    const { eventos, vivos, parar } = escuchar();
    await expect.poll(() => esperas.length).toBe(1);
    expect(vivos).toEqual([true]);
    const mensajes = eventos.filter((e) => e.type === "new_message").map((e) => e.data);
    expect(mensajes).toEqual([expect.objectContaining({ _id: a!.id, id: a!.conversation_id, institution_id: inst })]);
    expect(adaptador.conversacionTikTok(b!.conversation_id)).toMatchObject({
      automatic: false,
      tiktok_control: "human",
    });
    // Nothing changed: the next poll announces nothing new.
    esperas[0]!.fn();
    await expect.poll(() => esperas.length).toBe(2);
    expect(eventos.filter((e) => e.type === "new_message")).toHaveLength(1);
    parar();
  });

  it("passes the plain stream's events on, except those about TikTok", async () => {
    const [c] = await sembrarComentarios(nube, {});
    const { eventos, parar } = escuchar();
    await expect.poll(() => esperas.length).toBe(1);
    eventos.length = 0;
    const plain = { type: "new_message", data: { id: "web-1", content: "hola" } } as const;
    eventoPlano(plain);
    eventoPlano({ type: "new_message", data: { id: c!.conversation_id, content: "eco" } });
    eventoPlano({ type: "conversation_updated", data: { conversation_id: "otra", channel: "tiktok_comment" } });
    expect(eventos).toEqual([plain]);
    parar();
  });

  it("leaves TikTok events of the plain stream alone when there is no TikTok session", async () => {
    inst = "8f0e7c56-0000-4000-8000-000000000000";
    const { eventos, parar } = escuchar();
    await expect.poll(() => esperas.length).toBe(1);
    const tiktok = {
      type: "conversation_updated",
      data: { conversation_id: "t-1", channel: "tiktok_comment" },
    } as const;
    eventoPlano(tiktok);
    expect(eventos).toEqual([tiktok]);
    parar();
  });

  it("waits 60, 120, 240, 300 and 300 s after five failures in a row, and 30 s once it works", async () => {
    await nube.control("POST", "/tiktok/fallos", { listado: 5 });
    const { eventos, parar } = escuchar();
    for (let i = 1; i <= 6; i++) {
      await expect.poll(() => esperas.length).toBe(i);
      if (i < 6) esperas[i - 1]!.fn();
    }
    expect(esperas.map((e) => e.ms / 1_000)).toEqual([60, 120, 240, 300, 300, 30]);
    // The first failure in a row tells the follower to reload; the rest stay quiet.
    expect(eventos.filter((e) => e.type === "new_conversation")).toHaveLength(2);
    expect(esperaSondeo(0)).toBe(30_000);
    parar();
  });
});

describe("the automatic reply", () => {
  it("sends one POST with the comment's version even when a live event races the poll", async () => {
    const [c] = await sembrarComentarios(nube, {
      control_version: 4,
      thread: { control_version: 4, holder: "agent", can_reply_as_person: true },
    });
    const { eventos, parar } = escuchar();
    await expect.poll(() => eventos.some((e) => e.type === "new_message")).toBe(true);
    const [r1, r2] = await Promise.all([
      adaptador.responder(inst, c!.conversation_id, "¡Gracias!", { mensajeId: c!.id, version: 4 }),
      adaptador.responder(inst, c!.conversation_id, "¡Gracias!", { mensajeId: c!.comment_id }),
    ]);
    const enviados = [r1, r2].filter((r) => !r.error);
    expect(enviados).toHaveLength(1);
    expect(await posteosTikTok(nube)).toEqual([{ institution_id: inst, text: "¡Gracias!", control_version: 4 }]);
    const hilo = await adaptador.mensajes(inst, c!.conversation_id, 0);
    expect(hilo.data.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", c!.text],
      ["agent", "¡Gracias!"],
    ]);
    parar();
  });

  it("sends nothing for a comment answered in the app, for an outdated version, or with a key", async () => {
    const [a, b] = await sembrarComentarios(nube, {}, {});
    await nube.control("POST", "/tiktok/en_app", { id: a!.id });
    const casos = [
      adaptador.responder(inst, a!.conversation_id, "hola", { mensajeId: a!.id }),
      adaptador.responder(inst, b!.conversation_id, "hola", { mensajeId: b!.id, version: 0 }),
      adaptador.responder(inst, b!.conversation_id, "hola", { mensajeId: b!.id, llave: "k-1" }),
    ];
    for (const r of await Promise.all(casos)) expect(r).toMatchObject({ error: true, sinIntento: true });
    expect(await posteosTikTok(nube)).toEqual([]);
  });

  it("forgets a reply refused as stale, so the comment can be tried again", async () => {
    const [c] = await sembrarComentarios(nube, {});
    await nube.control("POST", "/tiktok/fallos", { respuesta: { estado: 409, error: "stale_version" } });
    const uno = await adaptador.responder(inst, c!.conversation_id, "hola", { mensajeId: c!.id });
    expect(uno).toMatchObject({ error: true });
    expect(adaptador.validarComentarioTikTok(c!.conversation_id, c!.id, c!.control_version)).toBe(true);
  });
});

describe("the operator's reply", () => {
  it("goes out written by a human and is sent under its key", async () => {
    const [c] = await sembrarComentarios(nube, {});
    await adaptador.listar(inst, { pagina: 0 });
    const r = await adaptador.responderHumanoTikTok(inst, c!.conversation_id, "Te escribo", {
      llave: "k-1",
      comentarioId: c!.id,
    });
    expect(r).toMatchObject({ error: false, envio: { client_message_id: "k-1", estado_envio: "enviado" } });
    expect(await posteosTikTok(nube)).toEqual([
      { institution_id: inst, text: "Te escribo", control_version: 1, author: "human" },
    ]);
    expect(adaptador.conversacionTikTok(c!.conversation_id)).toMatchObject({ tiktok_control: "human" });
  });

  it("is not sent on a stale version, so the text goes back to the composer", async () => {
    const [c] = await sembrarComentarios(nube, {});
    await adaptador.listar(inst, { pagina: 0 });
    await nube.control("POST", "/tiktok/fallos", { respuesta: { estado: 409, error: "stale_version" } });
    const r = await adaptador.responderHumanoTikTok(inst, c!.conversation_id, "hola", { llave: "k-2" });
    expect(r).toMatchObject({ error: true, contenidoNoEnviado: true, envio: { estado_envio: "no_enviado" } });
  });

  it("a reply TikTok holds as pending stays in doubt, and the listed comment holds it until the next listing", async () => {
    const [c] = await sembrarComentarios(nube, {});
    await adaptador.listar(inst, { pagina: 0 });
    await nube.control("POST", "/tiktok/fallos", { pendiente: true });
    const r = await adaptador.responderHumanoTikTok(inst, c!.conversation_id, "hola", { llave: "k-4" });
    expect(r).toMatchObject({ error: true, reservaTikTokPendiente: true, envio: { estado_envio: "sin_confirmar" } });
    expect(adaptador.comentarioTikTok(c!.id)?.reply.status).toBe("pending");
    // Listed as the cloud holds it (not answerable while pending), then open again once TikTok drops it.
    const leido = await adaptador.listar(inst, { pagina: 0 });
    expect(leido.error ? null : leido.data.avisoLectura).toBeUndefined();
    expect(adaptador.comentarioTikTok(c!.id)).toMatchObject({ can_reply: false, reply: { status: "pending" } });
    await nube.control("POST", "/tiktok/descartar", { id: c!.id });
    await adaptador.listar(inst, { pagina: 0 });
    expect(adaptador.comentarioTikTok(c!.id)).toMatchObject({ can_reply: true, reply: { status: null } });
  });

  it("refuses 1,201 code points before any request", async () => {
    const [c] = await sembrarComentarios(nube, {});
    const r = await adaptador.responderHumanoTikTok(inst, c!.conversation_id, "a".repeat(1_201), { llave: "k-3" });
    expect(r).toMatchObject({ error: true, sinIntento: true, envio: { estado_envio: "no_enviado" } });
    expect((await nube.registro()).filter((p) => p.servidor === "bandeja")).toEqual([]);
  });
});
