// A person's reply in a cloud conversation over the real cloud client (with a scripted fetch) and a migrated store:
// the intention is stored before the request, and only a proven outcome settles it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearBase } from "../datos/base";
import { MIGRACIONES } from "../datos/migraciones";
import { migrar } from "../datos/migrar";
import { NucleoFalso, sqlDe } from "../datos/prueba/nucleoFalso";
import { responderNube, type CanalNube } from "./clienteBandeja";
import { CLAVE_LEGADA_ENVIOS, crearEnvios, type Envios } from "./envios";
import { RespondedorEquipo, textoErrorEnvio, type PedidoRespuesta } from "./enviosResponder";

const INST = "inst-1";
const AHORA = "2026-12-18T04:00:00.000Z";

let nucleo: NucleoFalso;
let envios: Envios;
let legado: Map<string, string>;
let respondedor: RespondedorEquipo;
let conSesion: boolean;
let llaves: number;
/** Each request's body, with the store's intentions as they were when the request opened. */
let pedidos: { cuerpo: Record<string, unknown>; tablaAlPedir: unknown }[];
let contestar: (cuerpo: Record<string, unknown>) => Promise<Response>;

const tabla = (): unknown => {
  const filas = nucleo.consultar("SELECT contenido FROM dulvo_envios_pendientes WHERE id = 'local'");
  return filas[0] ? JSON.parse(String(filas[0].contenido)) : null;
};

const respuestaEnvio =
  (estado: number, estadoEnvio: string, reintento: boolean, extra = {}) =>
  (c: Record<string, unknown>) =>
    Promise.resolve(
      Response.json(
        { client_message_id: c.client_message_id, estado_envio: estadoEnvio, reintento_permitido: reintento, ...extra },
        { status: estado },
      ),
    );
const ENVIADO = respuestaEnvio(200, "enviado", false, { id: "m-nube-1" });
const NO_ENVIADO = respuestaEnvio(502, "no_enviado", true, { error: "proveedor caído" });

beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  legado = new Map();
  envios = crearEnvios({
    base: () => Promise.resolve(base),
    almacen: { getItem: (k) => legado.get(k) ?? null, removeItem: (k) => void legado.delete(k) },
    ahora: () => AHORA,
  });
  conSesion = true;
  llaves = 0;
  respondedor = new RespondedorEquipo({
    envios,
    enviar: (i, c, texto, o) =>
      responderNube(i, c, texto, { ...o, token: () => Promise.resolve(conSesion ? "tok" : null) }),
    uuid: () => `llave-${++llaves}`,
    ahora: () => AHORA,
  });
  pedidos = [];
  contestar = ENVIADO;
  vi.stubGlobal(
    "fetch",
    vi.fn((_url: string, init: RequestInit) => {
      const cuerpo = JSON.parse(init.body as string) as Record<string, unknown>;
      pedidos.push({ cuerpo, tablaAlPedir: tabla() });
      return contestar(cuerpo);
    }),
  );
});

afterEach(() => vi.unstubAllGlobals());

function pedido(texto: string, extra: Partial<PedidoRespuesta> = {}) {
  const sucesos: string[] = [];
  const p: PedidoRespuesta = {
    institucion: INST,
    conversacion: { id: "c1", channel: "facebook" },
    texto,
    alRegistrar: () => sucesos.push("registrada"),
    alDeshacer: () => sucesos.push("deshecha"),
    ...extra,
  };
  return { p, sucesos };
}

describe("sending a team reply", () => {
  it("stores the intention before the request, and a proven send removes it and yields the thread's copy", async () => {
    const { p, sucesos } = pedido("  Hola  ");
    const r = await respondedor.responder(p);
    expect(pedidos).toHaveLength(1);
    expect(pedidos[0]!.cuerpo).toMatchObject({ conversation_id: "c1", content: "Hola", client_message_id: "llave-1" });
    expect(pedidos[0]!.tablaAlPedir).toEqual({
      "inst-1:c1": [
        {
          llave: "llave-1",
          conversacionId: "c1",
          contenido: "Hola",
          estado: "sin_confirmar",
          reintentoPermitido: false,
          fecha: AHORA,
        },
      ],
    });
    expect(r).toEqual({
      ok: true,
      llave: "llave-1",
      idNube: "m-nube-1",
      mensaje: {
        _id: "envio-llave-1",
        role: "human",
        type: "text",
        content: "Hola",
        date_time: AHORA,
        metadata: { client_message_id: "llave-1" },
      },
    });
    expect(sucesos).toEqual(["registrada"]);
    expect(tabla()).toEqual({});
    expect([respondedor.enviando, respondedor.errorEnvio]).toEqual([false, null]);
  });

  it.each([
    { caso: "a lost answer", contestar: () => Promise.reject(new Error("se cortó")) },
    { caso: "a 200 without the key", contestar: () => Promise.resolve(Response.json({ id: "m1" })) },
    { caso: "a 500", contestar: respuestaEnvio(500, "no_enviado", true, { error: "x" }) },
    { caso: "a 502 that allows no retry", contestar: respuestaEnvio(502, "no_enviado", false, { error: "x" }) },
  ])("leaves $caso unconfirmed and blocks the same text before any request", async ({ contestar: c }) => {
    contestar = c;
    expect(await respondedor.responder(pedido("Hola").p)).toEqual({ ok: false });
    expect(respondedor.errorEnvio).toBe("sin_confirmar");
    expect(envios.intenciones(INST, "c1")).toMatchObject([{ llave: "llave-1", estado: "sin_confirmar" }]);
    expect(envios.bloqueado(INST, "c1", "Hola")).toBe(true);
    contestar = ENVIADO;
    expect(await respondedor.responder(pedido("Hola").p)).toEqual({ ok: false });
    expect(pedidos).toHaveLength(1);
    expect(await respondedor.responder(pedido("Otra cosa").p)).toMatchObject({ ok: true });
  });

  it("after a proven refusal sends the same text again under the same key", async () => {
    contestar = NO_ENVIADO;
    expect(await respondedor.responder(pedido("Hola").p)).toEqual({ ok: false });
    expect(respondedor.errorEnvio).toBe("no_enviado");
    expect(envios.intenciones(INST, "c1")).toMatchObject([{ estado: "no_enviado", reintentoPermitido: true }]);
    contestar = ENVIADO;
    expect(await respondedor.responder(pedido("Hola").p)).toMatchObject({ ok: true, llave: "llave-1" });
    expect(pedidos.map((x) => x.cuerpo.client_message_id)).toEqual(["llave-1", "llave-1"]);
    expect(pedidos[1]!.tablaAlPedir).toMatchObject({ "inst-1:c1": [{ llave: "llave-1", estado: "sin_confirmar" }] });
    expect(tabla()).toEqual({});
  });

  it("opens no request when the intention cannot be stored", async () => {
    nucleo.fallarCuando((l) => /INSERT INTO dulvo_envios_pendientes/.test(sqlDe(l) ?? ""), "disco lleno");
    const { p, sucesos } = pedido("Hola");
    expect(await respondedor.responder(p)).toEqual({ ok: false });
    expect(respondedor.errorEnvio).toBe("no_se_pudo_guardar");
    expect([pedidos, sucesos]).toEqual([[], []]);
  });

  it("opens no request while the stored intentions cannot be read, and tries the load again on the next send", async () => {
    nucleo.preparar(
      `INSERT INTO dulvo_envios_pendientes (id, contenido) VALUES ('local', '{"inst-1:c1":[{"llave":"k1","conversacionId":"c1","contenido":"Hola"}]}')`,
    );
    legado.set(
      CLAVE_LEGADA_ENVIOS,
      JSON.stringify({ "inst-1:c1": { llave: "k1", conversacionId: "c1", contenido: "Chau" } }),
    );
    expect(await respondedor.responder(pedido("Buenas").p)).toEqual({ ok: false });
    expect(respondedor.errorEnvio).toBe("no_se_pudo_guardar");
    expect(pedidos).toEqual([]);
    legado.delete(CLAVE_LEGADA_ENVIOS);
    expect(await respondedor.responder(pedido("Buenas").p)).toMatchObject({ ok: true });
    expect(await respondedor.responder(pedido("Hola").p)).toEqual({ ok: false });
    expect(pedidos).toHaveLength(1);
  });

  it("keeps the doubt when the proven outcome cannot be recorded", async () => {
    // The first write (the intention) goes through; the one after the answer fails.
    const base = crearBase(nucleo.invocar);
    let escrituras = 0;
    const r = new RespondedorEquipo({
      envios: crearEnvios({
        base: () =>
          Promise.resolve({
            ...base,
            transaction: (fn) =>
              base.transaction((tx) =>
                fn({
                  ...tx,
                  execute: (sql, params) =>
                    /INSERT/.test(sql) && ++escrituras === 2
                      ? Promise.reject(new Error("disco lleno"))
                      : tx.execute(sql, params),
                }),
              ),
          }),
        almacen: null,
      }),
      enviar: (i, c, texto, o) => responderNube(i, c, texto, { ...o, token: () => Promise.resolve("tok") }),
    });
    expect(await r.responder(pedido("Hola").p)).toEqual({ ok: false });
    expect(r.errorEnvio).toBe("acuse_no_se_pudo_guardar");
    expect(pedidos).toHaveLength(1);
    expect(tabla()).toMatchObject({ "inst-1:c1": [{ contenido: "Hola", estado: "sin_confirmar" }] });
  });

  it.each<{ caso: string; canal: CanalNube; texto: string; sesion: boolean; error: string; comentarioId?: string }>([
    { caso: "without a session", canal: "facebook", texto: "Hola", sesion: false, error: "sin_sesion" },
    {
      caso: "a TikTok reply of 1,201 code points",
      canal: "tiktok_comment",
      texto: "😀".repeat(1_201),
      sesion: true,
      error: "tiktok_comentario_no_disponible",
      comentarioId: "tc1",
    },
  ])("gives the text back and forgets the intention $caso", async ({ canal, texto, sesion, error, comentarioId }) => {
    conSesion = sesion;
    const { p, sucesos } = pedido(texto, {
      conversacion: { id: "c1", channel: canal },
      ...(comentarioId ? { comentarioId } : {}),
    });
    expect(await respondedor.responder(p)).toEqual({ ok: false });
    expect([respondedor.errorEnvio, sucesos, pedidos, tabla()]).toEqual([error, ["registrada", "deshecha"], [], {}]);
  });

  it("sends a TikTok reply of 1,200 code points and names the cloud's id", async () => {
    const texto = "😀".repeat(1_200);
    const { p } = pedido(texto, { conversacion: { id: "c1", channel: "tiktok_comment" }, comentarioId: "tc1" });
    expect(await respondedor.responder(p)).toMatchObject({ ok: true, mensaje: { _id: "m-nube-1", content: texto } });
    expect(pedidos[0]!.cuerpo).toMatchObject({ quoted_message_id: "tc1" });
  });

  describe("the comment rules of a TikTok send", () => {
    // Comment tc1 has a proven "not sent" that may be retried under its key; tc2 has a send in doubt.
    const SEMBRADO = JSON.stringify({
      "inst-1:c1": [
        {
          llave: "k1",
          conversacionId: "c1",
          contenido: "Hola",
          estado: "no_enviado",
          reintentoPermitido: true,
          fecha: "2026-12-18T03:00:00.000Z",
          comentarioId: "tc1",
        },
        { llave: "k2", conversacionId: "c1", contenido: "Gracias", estado: "sin_confirmar", comentarioId: "tc2" },
      ],
    });
    const enviarTikTok = (texto: string, comentarioId?: string) =>
      pedido(texto, {
        conversacion: { id: "c1", channel: "tiktok_comment" },
        ...(comentarioId ? { comentarioId } : {}),
      });

    beforeEach(() => {
      nucleo.preparar(
        `INSERT INTO dulvo_envios_pendientes (id, contenido) VALUES ('local', '${SEMBRADO.replaceAll("'", "''")}')`,
      );
    });

    it.each([
      { caso: "a send that names no comment", texto: "Buen día" },
      { caso: "an earlier key of the same text, bound to another comment", texto: "Hola", comentarioId: "tc3" },
      { caso: "a send in doubt of the same text for another comment", texto: "Gracias", comentarioId: "tc3" },
      { caso: "another text for a comment whose send was proven not sent", texto: "Buen día", comentarioId: "tc1" },
      { caso: "another text for a comment whose send is in doubt", texto: "Buen día", comentarioId: "TC2" },
    ])("blocks $caso before anything is stored", async ({ texto, comentarioId }) => {
      const antes = JSON.parse(SEMBRADO) as unknown;
      const { p, sucesos } = enviarTikTok(texto, comentarioId);
      expect(await respondedor.responder(p)).toEqual({ ok: false });
      expect([respondedor.errorEnvio, sucesos, pedidos, tabla()]).toEqual([
        "tiktok_comentario_no_disponible",
        [],
        [],
        antes,
      ]);
    });

    it("retries a proven refusal for its own comment under its key, whatever the id's case", async () => {
      expect(await respondedor.responder(enviarTikTok("Hola", "TC1").p)).toMatchObject({ ok: true, llave: "k1" });
      expect(pedidos[0]!.cuerpo).toMatchObject({ client_message_id: "k1", content: "Hola" });
    });

    it("sends a new text to a comment without intentions under a fresh key bound to it", async () => {
      expect(await respondedor.responder(enviarTikTok("Buen día", "tc3").p)).toMatchObject({
        ok: true,
        llave: "llave-1",
      });
      expect(pedidos[0]!.tablaAlPedir).toMatchObject({
        "inst-1:c1": [
          { llave: "k1" },
          { llave: "k2" },
          { llave: "llave-1", comentarioId: "tc3", estado: "sin_confirmar" },
        ],
      });
    });
  });

  it("refuses a second send while one is in flight, and refuses without institution, conversation or text", async () => {
    let soltar: () => void = () => undefined;
    contestar = (c) =>
      new Promise((listo) => {
        soltar = () => void listo(ENVIADO(c));
      });
    const primero = respondedor.responder(pedido("Hola").p);
    await vi.waitFor(() => expect(pedidos).toHaveLength(1));
    expect(respondedor.enviando).toBe(true);
    expect(await respondedor.responder(pedido("Chau").p)).toEqual({ ok: false });
    soltar();
    expect(await primero).toMatchObject({ ok: true });
    for (const extra of [{ institucion: null }, { conversacion: null }, { texto: "   " }]) {
      expect(await respondedor.responder({ ...pedido("Hola").p, ...extra })).toEqual({ ok: false });
    }
    expect(pedidos).toHaveLength(1);
  });
});

describe("the wording of a send failure", () => {
  it.each([
    { error: "sin_confirmar", texto: { clave: "inbox.nube.sinConfirmarDetalle" } },
    { error: "no_enviado", texto: { clave: "inbox.nube.noEnviadoDetalle" } },
    { error: "no_se_pudo_guardar", texto: { clave: "inbox.nube.noSePudoGuardar" } },
    { error: "acuse_no_se_pudo_guardar", texto: { clave: "inbox.nube.acuseNoSePudoGuardar" } },
    { error: "sin_sesion", texto: { clave: "inbox.nube.errorEnviar", detalle: "inbox.nube.sinSesion" } },
    {
      error: "tiktok_comentario_no_disponible",
      texto: { clave: "inbox.nube.errorEnviar", detalle: "tiktok.motivo.general" },
    },
    { error: "Error sending message", texto: { clave: "inbox.nube.errorEnviar", detalle: "comun.errorDetalleSeguro" } },
  ])("$error reads $texto.clave", ({ error, texto }) => {
    expect(textoErrorEnvio(error)).toEqual(texto);
  });
});
