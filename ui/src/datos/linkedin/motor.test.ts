// The LinkedIn engine over a real migrated store and the stateful fake social API (driven in-process), with the
// clock, the agent's replies and the post writer injected.

import { createRequire } from "node:module";
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { ResultadoPeticion } from "../../nube/sesion";
import { crearBase, type Base } from "../base";
import { MIGRACIONES } from "../migraciones";
import { migrar } from "../migrar";
import { NucleoFalso } from "../prueba/nucleoFalso";
import { DEJAR_PASAR, codigoDe, crearClienteLinkedIn } from "./cliente";
import type { ResultadoProvision } from "./contexto";
import { crearMotorLinkedIn, textoDeRedaccion, type MotorLinkedIn, type RespuestaComentario } from "./motor";
import { paginaComentariosDe } from "./normalizar";

interface Resultado {
  readonly estado?: number;
  readonly cuerpo?: unknown;
  readonly perder?: boolean;
}
interface FakeLinkedIn {
  bandeja(estado: object, metodo: string, url: URL, cuerpo: unknown): Resultado | null;
  control(estado: object, metodo: string, ruta: string, d: Record<string, unknown>): Record<string, unknown> | null;
}
const li = createRequire(import.meta.url)("../../../../tests/fakes/nube/linkedin.js") as FakeLinkedIn;

interface Pedido {
  readonly metodo: string;
  readonly ruta: string;
  readonly cuerpo: Record<string, unknown> | undefined;
}

const DIA = 86_400_000;
const T0 = Date.parse("2026-12-17T10:00:00.000Z");
const CUENTA = (email: string) =>
  `INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at)
   VALUES ('local', 'Ana', '${email}', 'Panadería', '2026-12-01T00:00:00.000Z', 'u-1', 'x', 'x')`;

let nucleo: NucleoFalso;
let base: Base;
let fake: { linkedin?: { comentarios: Record<string, unknown>[] } };
let registro: Pedido[];
let ahora: number;
let ia: boolean;
let comentario: ReturnType<typeof vi.fn<(a: string, t: string, h: unknown) => Promise<RespuestaComentario>>>;
let alPublicar: (() => Promise<void>) | null;
/** When set, a request waits for it before the fake answers. */
let retener: ((metodo: string, ruta: string) => Promise<void> | null) | null;
let motor: MotorLinkedIn;
let control: ReturnType<typeof vi.fn<(ctx: unknown, conv: string, automatico: boolean) => Promise<boolean>>>;
let provision: ReturnType<typeof vi.fn<() => Promise<ResultadoProvision>>>;

const pedidos = (patron: RegExp) => registro.filter((p) => patron.test(`${p.metodo} ${p.ruta}`));
const controlar = (ruta: string, d: Record<string, unknown> = {}, metodo = "POST") => li.control(fake, metodo, ruta, d);
const registros = async (clase: string) =>
  (
    await base.select<{ scope: string; clave: string; datos: string }>(
      "SELECT scope, clave, datos FROM dulvo_linkedin_local WHERE clase = ? ORDER BY clave",
      [clase],
    )
  ).map((f): Record<string, unknown> => ({ scope: f.scope, clave: f.clave, ...(JSON.parse(f.datos) as object) }));

async function peticion(metodo: string, ruta: string, cuerpo?: unknown): Promise<ResultadoPeticion> {
  await retener?.(metodo, ruta);
  const c = cuerpo === undefined ? undefined : (JSON.parse(JSON.stringify(cuerpo)) as Record<string, unknown>);
  registro.push({ metodo, ruta, cuerpo: c });
  const r = li.bandeja(fake, metodo, new URL(ruta, "https://bandeja.test"), c);
  if (!r || r.perder) return { ok: false, clase: "sin_red", motivo: "conexión cortada" };
  const estado = r.estado ?? 500;
  if ((estado >= 200 && estado < 300) || (DEJAR_PASAR as readonly number[]).includes(estado)) {
    return { respuesta: { estado, texto: "", cuerpo: r.cuerpo } };
  }
  return { ok: false, clase: "servidor", motivo: String(estado) };
}

beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  nucleo.preparar(
    CUENTA("ana@panaderia.test") +
      `; INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 'x', 'x')`,
  );
  fake = {};
  registro = [];
  ahora = T0;
  ia = true;
  alPublicar = null;
  retener = null;
  comentario = vi.fn(() => Promise.resolve({ texto: "¡Gracias!", deriva: false, avisa_al_cliente: false }));
  control = vi.fn(() => Promise.resolve(true));
  provision = vi.fn(() =>
    Promise.resolve<ResultadoProvision>({ ok: true, institutionId: "inst-1", configurationId: "cfg-1" }),
  );
  motor = crearMotorLinkedIn({
    base: () => Promise.resolve(base),
    provision,
    peticion,
    iaEncendida: () => Promise.resolve(ia),
    comentario,
    publicacion: async (_agente, tema, solicitudId) => {
      if (alPublicar) await alPublicar();
      return { status: "draft", solicitud_id: solicitudId, revision: "en_orden", texto: `Pan fresco ${tema}`.trim() };
    },
    control,
    ahora: () => ahora,
    programar: () => () => undefined,
  });
  controlar("/linkedin/pagina", { account_id: "pg-1" });
});

const comentarios = { comments_enabled: true, posts_enabled: false, posts_need_approval: true, posts_per_week: 0 };

describe("answering comments", () => {
  it("reaches the cloud for nothing while no page is linked", async () => {
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola" });
    await motor.vuelta();
    expect(provision).not.toHaveBeenCalled();
    expect(registro).toEqual([]);
  });

  it("answers a pending comment once, carrying its control version, with the thread's history and the post", async () => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "¿Abren el domingo?", control_version: 7 });
    await motor.vuelta();
    controlar("/linkedin/comentario", {
      conversation_id: "h1",
      text: "¿Y a qué hora?",
      control_version: 7,
      post_text: "Horario de fiestas",
    });
    await motor.vuelta();
    await motor.vuelta();

    const respuestas = pedidos(/^POST .*\/reply/);
    expect(respuestas.map((p) => [p.ruta.split("?")[0], p.cuerpo?.["control_version"]])).toEqual([
      ["/social/linkedin/agents/cfg-1/comments/c-1/reply", 7],
      ["/social/linkedin/agents/cfg-1/comments/c-2/reply", 7],
    ]);
    expect(respuestas.every((p) => p.cuerpo?.["institution_id"] === "inst-1")).toBe(true);
    const [, texto, historial] = comentario.mock.calls[1] ?? [];
    expect(texto).toBe(
      "¿Y a qué hora?\n\n<publicacion_linkedin_datos>\nHorario de fiestas\n</publicacion_linkedin_datos>",
    );
    expect(historial).toEqual([
      { del_negocio: false, texto: "¿Abren el domingo?" },
      { del_negocio: true, texto: "¡Gracias!" },
    ]);
    expect((await registros("respuesta")).map((r) => [r.clave, r.estado, r.reply_id])).toEqual([
      ["c-1", "sent", "r-1"],
      ["c-2", "sent", "r-2"],
    ]);
  });

  it("turns a person-held thread manual and does not answer it", async () => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola", holder: "person" });
    await motor.vuelta();
    expect(comentario).not.toHaveBeenCalled();
    expect(pedidos(/\/reply/)).toEqual([]);
    expect((await registros("hilo"))[0]).toMatchObject({ clave: "h1", automatico: false, visto: false });
  });

  it.each([
    ["our reply went through", "agent", "sent"],
    ["another author answered meanwhile", "human", "answered"],
  ])("settles a reply whose answer was lost without a second send: %s", async (_caso, autor, esperado) => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola" });
    controlar("/linkedin/perder", { veces: 1 });
    await motor.vuelta();
    expect((await registros("respuesta"))[0]).toMatchObject({ clave: "c-1", estado: "uncertain" });

    const reply = (fake.linkedin?.comentarios[0] as { reply: { author: string } }).reply;
    reply.author = autor;
    await motor.vuelta();
    expect(pedidos(/\/reply/)).toHaveLength(1);
    expect((await registros("respuesta"))[0]).toMatchObject({ clave: "c-1", estado: esperado });
  });

  it("does not ask the agent again for a comment within 5 minutes of a failed request", async () => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola" });
    comentario.mockRejectedValueOnce(new Error("motor caído"));
    await motor.vuelta();
    ahora = T0 + 299_999;
    await motor.vuelta();
    expect(comentario).toHaveBeenCalledOnce();
    ahora = T0 + 300_000;
    await motor.vuelta();
    expect(comentario).toHaveBeenCalledTimes(2);
    expect(pedidos(/\/reply/)).toHaveLength(1);
  });

  it("closes without a reply when the agent hands over without telling the customer", async () => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Quiero hablar con alguien" });
    comentario.mockResolvedValueOnce({ texto: "Te paso", deriva: true, avisa_al_cliente: false });
    await motor.vuelta();
    expect(pedidos(/\/reply/)).toEqual([]);
    expect((await registros("respuesta"))[0]).toMatchObject({ estado: "closed", texto: "" });
    expect((await registros("hilo"))[0]).toMatchObject({ automatico: false, version: 1 });
  });

  it("lets a person answer a taken thread, as a human reply", async () => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola", holder: "person" });
    await motor.vuelta();
    await expect(motor.responder("h1", "x".repeat(1_201))).rejects.toMatchObject({ code: "not_allowed" });
    await expect(motor.responder("h1", "Te escribo yo")).resolves.toBe("r-1");
    expect(pedidos(/\/reply/).map((p) => p.cuerpo?.["author"])).toEqual(["human"]);
  });
});

describe("taking a thread over", () => {
  it.each([
    ["the cloud inbox agrees", true, true, { automatico: true, version: 3 }],
    ["the cloud inbox refuses", false, false, { automatico: false, version: 2 }],
  ])("hands a thread back only when %s", async (_caso, acepta, cambia, hilo) => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola", holder: "person" });
    await motor.vuelta();
    control.mockResolvedValueOnce(acepta);
    await expect(motor.tomar("h1", true)).resolves.toBe(cambia);
    expect(control).toHaveBeenCalledWith(expect.objectContaining({ institucionId: "inst-1" }), "h1", true);
    expect((await registros("hilo"))[0]).toMatchObject(hilo);
  });
});

describe("posts", () => {
  it("keeps a post that needs approval pending until it is approved", async () => {
    await motor.guardar("a1", "pg-1", { ...comentarios, posts_enabled: true, posts_need_approval: true });
    await expect(motor.publicar("a1", "pg-1", "pan de muerto")).resolves.toBe("pending_approval");
    const [post] = await motor.borradores("a1");
    expect(post).toMatchObject({ status: "pending_approval", texto: "Pan fresco pan de muerto" });
    await expect(motor.aprobar("a1", post?.id ?? "")).resolves.toBe("published");
    await expect(motor.aprobar("a1", post?.id ?? "")).rejects.toMatchObject({ code: "post_not_pending" });
    expect(pedidos(/posts\/text/).map((p) => p.cuerpo?.["publish"])).toEqual([false, false, true]);
  });

  it("sends without publishing when the page is being changed to need approval as the post leaves", async () => {
    await motor.guardar("a1", "pg-1", { ...comentarios, posts_enabled: true, posts_need_approval: false });
    let soltar = () => {};
    const guardado = new Promise<void>((listo) => (soltar = listo));
    retener = (metodo) => (metodo === "PUT" ? guardado : null);
    const cambio = motor.guardar("a1", "pg-1", { ...comentarios, posts_enabled: true, posts_need_approval: true });
    await expect(motor.publicar("a1", "pg-1", "pan")).resolves.toBe("pending_approval");
    soltar();
    await cambio;
    expect(pedidos(/posts\/text/).map((p) => p.cuerpo?.["publish"])).toEqual([false]);
  });

  it("joins a second request for the same page to the first", async () => {
    await motor.guardar("a1", "pg-1", { ...comentarios, posts_enabled: true, posts_need_approval: false });
    const [a, b] = await Promise.all([motor.publicar("a1", "pg-1", "uno"), motor.publicar("a1", "pg-1", "dos")]);
    expect([a, b]).toEqual(["published", "published"]);
    expect(pedidos(/posts\/text/)).toHaveLength(1);
  });

  it("with 2 posts a week starts a new one only once the last is 3.5 days old", async () => {
    const ajustes = { comments_enabled: false, posts_enabled: true, posts_need_approval: false, posts_per_week: 2 };
    await motor.guardar("a1", "pg-1", ajustes);
    expect(pedidos(/^PUT /)[0]?.cuerpo?.["posts_per_week"]).toBe(0);
    await motor.vuelta();
    expect(pedidos(/posts\/text/)).toHaveLength(1);
    ahora = T0 + 3.5 * DIA - 1;
    await motor.vuelta();
    expect(pedidos(/posts\/text/)).toHaveLength(1);
    ahora = T0 + 3.5 * DIA;
    await motor.vuelta();
    expect(pedidos(/posts\/text/)).toHaveLength(2);
  });

  it("refuses settings with nothing selected or an unoffered weekly number, before any request", async () => {
    for (const a of [
      { ...comentarios, comments_enabled: false },
      { ...comentarios, posts_per_week: 4 },
    ]) {
      await expect(motor.guardar("a1", "pg-1", a)).rejects.toMatchObject({ code: "nothing_selected" });
    }
    expect(registro).toEqual([]);
  });
});

describe("a cloud account switch", () => {
  it("ends a reply between two steps with cuenta_cambio and leaves the first account's records as they were", async () => {
    await motor.guardar("a1", "pg-1", comentarios);
    controlar("/linkedin/comentario", { conversation_id: "h1", text: "Hola" });
    let cambio = false;
    comentario.mockImplementationOnce(async () => {
      await base.execute("UPDATE dulvo_cuenta SET email = 'otra@panaderia.test'");
      cambio = true;
      return { texto: "¡Gracias!", deriva: false, avisa_al_cliente: false };
    });
    await expect(motor.vuelta()).rejects.toMatchObject({ code: "cuenta_cambio" });
    expect(cambio).toBe(true);
    expect(pedidos(/\/reply/)).toEqual([]);
    expect(await registros("respuesta")).toEqual([]);
    expect(await registros("estado")).toEqual([]);
  });

  it("ends a post being written with cuenta_cambio, storing nothing under the new account", async () => {
    await motor.guardar("a1", "pg-1", { ...comentarios, posts_enabled: true });
    const antes = await registros("publicacion");
    alPublicar = () => base.execute("UPDATE dulvo_cuenta SET email = 'otra@panaderia.test'").then(() => undefined);
    await expect(motor.publicar("a1", "pg-1", "pan")).rejects.toMatchObject({ code: "cuenta_cambio" });
    const despues = await registros("publicacion");
    expect(despues).toHaveLength(antes.length + 1);
    expect(despues[0]).toMatchObject({ status: "generating" });
    expect(pedidos(/posts\/text/)).toEqual([]);
  });
});

describe("reading what the social API answers", () => {
  const c = (seq: number, extra: Record<string, unknown> = {}) => ({
    network: "linkedin",
    id: `c-${seq}`,
    account_id: "pg-1",
    conversation_id: "h1",
    seq,
    text: "hola",
    status: "pending",
    ...extra,
  });
  it.each([
    ["a repeated seq", { comments: [c(3), c(3)] }, false],
    ["a falling seq", { comments: [c(4), c(3)] }, false],
    ["a seq not above after", { comments: [c(2)] }, false],
    ["next_after behind the last seq", { comments: [c(3), c(5)], next_after: 4 }, false],
    ["one bad entry", { comments: [c(3), c(4, { conversation_id: " " })] }, false],
    ["a bad thread holder", { comments: [c(3, { thread: { holder: "bot" } })] }, false],
    ["a good page", { comments: [c(3), c(5)], next_after: 9 }, true],
  ])("%s", (_caso, cuerpo, valido) => {
    expect(paginaComentariosDe(cuerpo, 2) !== null).toBe(valido);
  });

  it("refuses a reply over 1,200 code points and a post over 2,800 before any request", async () => {
    const cliente = crearClienteLinkedIn(peticion, "cfg-1", "inst-1");
    const emoji = "😀";
    await expect(cliente.contestar("c-1", emoji.repeat(1_200), 1)).rejects.toMatchObject({ code: "comment_not_found" });
    const fallos = await Promise.all([
      cliente.contestar("c-1", emoji.repeat(1_201), 1).catch(codigoDe),
      cliente.publicar("pg-1", "a".repeat(2_801), globalThis.crypto.randomUUID(), true).catch(codigoDe),
    ]);
    expect(fallos).toEqual(["text_too_long", "text_too_long"]);
    expect(registro).toHaveLength(1);
  });

  it("takes a post draft only for this request, as a draft with text", () => {
    const bueno = { status: "draft", solicitud_id: "s-1", revision: "recortada", texto: "Pan" };
    expect(textoDeRedaccion(bueno, "s-1")).toBe("Pan");
    for (const malo of [
      { ...bueno, solicitud_id: "s-2" },
      { ...bueno, status: "cancelado" },
      { ...bueno, texto: "  " },
      { ...bueno, revision: "otra" },
    ]) {
      expect(() => textoDeRedaccion(malo, "s-1")).toThrow(expect.objectContaining({ code: "ai_unavailable" }));
    }
  });
});
