// The page's likes on Facebook comments: which messages stand for a comment, and how the outcomes of likes and
// out-of-order reads settle the state shown, including the outcomes remembered across conversations.
import { describe, expect, it, vi } from "vitest";

import type { MensajeNube } from "./clienteBandeja";
import { comentariosDelHilo, ReaccionesComentarios, simbolosReaccion } from "./reaccionesComentario";
import type { LecturaReacciones, ResultadoMeGusta, ResumenReacciones } from "./reaccionesNube";

const m = (id: string, role: MensajeNube["role"], extra: Record<string, unknown> = {}): MensajeNube => ({
  _id: id,
  role,
  ...extra,
});

describe("the comments of a thread", () => {
  it("maps each comment to the one message that stands for it", () => {
    const hilo = [
      m("u1", "user", { facebook_comment_id: "fc1" }),
      m("h1", "human", { metadata: { facebook_comment_id: "fc1", parent_id: "fc1" } }),
      m("u2", "user", { facebook_comment_id: "fc2" }),
      m("a2", "agent", { facebook_comment_id: "fc2" }),
      m("u3", "user", { facebook_comment_id: "fc3" }),
      m("u3b", "user", { facebook_comment_id: "fc3" }),
      m("h4", "human", { facebook_comment_id: "fc4", metadata: { delivery_status: "failed" } }),
      m("h5", "human", { facebook_comment_id: "fc5" }),
      m("u6", "user", { facebook_comment_id: " " }),
    ];
    expect(Object.fromEntries(comentariosDelHilo(hilo))).toEqual({ fc1: "u1", fc2: "u2", fc5: "h5" });
  });

  it.each<{ conteo: Record<string, number>; total: number; simbolos: string[] }>([
    { conteo: { SAD: 2, LIKE: 2, WOW: 5, LOVE: 1 }, total: 10, simbolos: ["😮", "👍", "😢"] },
    { conteo: { ANGRY: 1, CARE: 1 }, total: 2, simbolos: ["🥰", "😡"] },
    { conteo: { LIKE: 0 }, total: 0, simbolos: [] },
  ])("shows $simbolos for $conteo", ({ conteo, total, simbolos }) => {
    expect(simbolosReaccion({ total, pagina: null, conteo })).toEqual(simbolos);
  });
});

const resumen = (pagina: string | null, total = 1): ResumenReacciones => ({
  total,
  pagina,
  conteo: pagina ? { [pagina]: total } : {},
});

function escenario() {
  const lecturas: { conversacion: string; responder: (l: LecturaReacciones) => void }[] = [];
  const likes: { conversacion: string; quiere: boolean; responder: (r: ResultadoMeGusta) => void }[] = [];
  const r = new ReaccionesComentarios({
    leer: (_i, conversacion) => new Promise((responder) => lecturas.push({ conversacion, responder })),
    meGusta: (_i, conversacion, _c, quiere) =>
      new Promise((responder) => likes.push({ conversacion, quiere, responder })),
    ahora: () => 500,
  });
  const leer = async (reacciones: Record<string, ResumenReacciones>, observado_en?: number, errores = {}) => {
    await vi.waitFor(() => expect(lecturas.length).toBeGreaterThan(0));
    lecturas.shift()!.responder({ reacciones, errores, leidas: true, ...(observado_en ? { observado_en } : {}) });
    await Promise.resolve();
  };
  return { r, lecturas, likes, leer };
}

describe("liking a comment", () => {
  it("applies a confirmed like that the answer already shows", async () => {
    const { r, likes, leer } = escenario();
    r.abrir("inst-1", "c1", ["fc1"]);
    await leer({ fc1: resumen(null, 0) }, 100);
    const hecho = r.alternar("fc1");
    expect(r.estado.estados).toEqual({ fc1: "enviando" });
    likes[0]!.responder({ ok: true, reacciones: resumen("LIKE"), observado_en: 200, confirmado_en: 200 });
    await hecho;
    expect(likes[0]!.quiere).toBe(true);
    expect(r.estado).toMatchObject({ reacciones: { fc1: resumen("LIKE") }, estados: {} });
  });

  it("waits in 'sincronizando' for a read that shows a confirmed like, also after reopening the conversation", async () => {
    const { r, lecturas, likes, leer } = escenario();
    r.abrir("inst-1", "c1", ["fc1"]);
    await leer({ fc1: resumen(null, 0) }, 100);
    const hecho = r.alternar("fc1");
    likes[0]!.responder({ ok: true, reacciones: resumen(null, 0), observado_en: 290, confirmado_en: 300 });
    await hecho;
    expect(r.estado.estados).toEqual({ fc1: "sincronizando" });
    // A read observed before the confirmation says nothing about the like.
    await leer({ fc1: resumen(null, 0) }, 250);
    expect(r.estado.estados).toEqual({ fc1: "sincronizando" });

    r.abrir("inst-1", "c2", ["fc9"]);
    r.abrir("inst-1", "c1", ["fc1"]);
    expect(r.estado.estados).toEqual({ fc1: "sincronizando" });
    lecturas.length = 0;
    // Pressing again only asks Facebook how it stands.
    const consulta = r.alternar("fc1");
    await leer({ fc1: resumen(null, 0) }, 400);
    await consulta;
    expect(likes).toHaveLength(1);
    expect(r.estado.estados).toEqual({ fc1: "sincronizando" });
    void r.alternar("fc1");
    await leer({ fc1: resumen("LIKE") }, 450);
    await vi.waitFor(() => expect(r.estado.estados).toEqual({}));
    expect(r.estado.reacciones).toEqual({ fc1: resumen("LIKE") });
  });

  it("remembers a like answered after the owner opened another conversation", async () => {
    const { r, likes, leer } = escenario();
    r.abrir("inst-1", "c1", ["fc1"]);
    await leer({}, 100);
    const hecho = r.alternar("fc1");
    r.abrir("inst-1", "c2", ["fc2"]);
    likes[0]!.responder({ ok: false, motivo: "sin_red" });
    await hecho;
    expect(r.estado).toMatchObject({ conversacion: "c2", estados: {}, avisos: {} });
    r.abrir("inst-1", "c1", ["fc1"]);
    expect(r.estado.estados).toEqual({ fc1: "error" });
  });

  it.each<{ caso: string; respuesta: ResultadoMeGusta; estados: object; avisos: object; errores: object }>([
    {
      caso: "a refusal before any request",
      respuesta: { ok: false, motivo: "sin_sesion", sinIntento: true },
      estados: {},
      avisos: { fc1: "sin_sesion" },
      errores: {},
    },
    {
      caso: "an unknown reason",
      respuesta: { ok: false, motivo: "raro" },
      estados: { fc1: "error" },
      avisos: { fc1: "rechazado" },
      errores: {},
    },
    {
      caso: "a comment no longer available",
      respuesta: { ok: false, motivo: "comentario_no_disponible" },
      estados: { fc1: "error" },
      avisos: {},
      errores: { fc1: "comentario_no_disponible" },
    },
  ])("shows $caso", async ({ respuesta, estados, avisos, errores }) => {
    const { r, likes, leer } = escenario();
    r.abrir("inst-1", "c1", ["fc1"]);
    await leer({}, 100);
    const hecho = r.alternar("fc1");
    likes[0]!.responder(respuesta);
    await hecho;
    expect(r.estado).toMatchObject({ estados, avisos, errores });
  });

  it("sends nothing for a comment the page reacted to in Facebook with another reaction, or that is gone", async () => {
    const { r, likes, leer } = escenario();
    r.abrir("inst-1", "c1", ["fc1", "fc2"]);
    await leer({ fc1: resumen("LOVE") }, 100, { fc2: "comentario_no_disponible" });
    await r.alternar("fc1");
    await r.alternar("fc2");
    await r.alternar("fc-desconocido");
    expect(likes).toEqual([]);
    expect(r.estado.estados).toEqual({ fc2: "error" });
  });

  it("ignores a read answered after a newer one, and a read for a conversation no longer open", async () => {
    const { r, lecturas, leer } = escenario();
    r.abrir("inst-1", "c1", ["fc1"]);
    void r.cargar();
    await vi.waitFor(() => expect(lecturas).toHaveLength(2));
    const [vieja, nueva] = lecturas.splice(0, 2);
    nueva!.responder({ reacciones: { fc1: resumen("LIKE") }, errores: {}, leidas: true });
    await vi.waitFor(() => expect(r.estado.reacciones).toEqual({ fc1: resumen("LIKE") }));
    vieja!.responder({ reacciones: { fc1: resumen(null, 0) }, errores: {}, leidas: true });
    await Promise.resolve();
    expect(r.estado.reacciones).toEqual({ fc1: resumen("LIKE") });

    void r.cargar();
    r.abrir("inst-1", "c2", ["fc2"]);
    await leer({ fc1: resumen(null, 0) });
    expect(r.estado.reacciones).toEqual({});
  });
});
