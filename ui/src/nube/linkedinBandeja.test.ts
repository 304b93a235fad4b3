// LinkedIn comment threads merged into the follower's port: the lazy reading of the cloud pages, a failing later
// page, the routing of one LinkedIn row's operations to the engine, and the follower never answering such a row.
import { describe, expect, it } from "vitest";

import type { ComentariosLocales } from "../datos/linkedin/motor";
import { ErrorLinkedIn } from "../datos/linkedin/cliente";
import type { Comentario } from "../datos/linkedin/normalizar";
import type { Hilo, Respuesta } from "../datos/linkedin/registros";
import type { EventoNube } from "./bloquesSse";
import type { ConversacionNube, RespuestaNube } from "./clienteBandeja";
import { mensajeEnviado } from "./enviosResponder";
import {
  ADVERTENCIA_OTROS_CANALES,
  CANALES_SIN_LINKEDIN,
  claveLinkedIn,
  conLinkedIn,
  leerClaveLinkedIn,
  responderLinkedIn,
  type MotorBandejaLinkedIn,
} from "./linkedinBandeja";
import { SeguidorNube, type PaginaLista, type PuertoSeguidor } from "./seguidorNube";

const INST = "inst-1";
const SCOPE = '["linkedin","k","a1","cfg","inst-1"]';
const ok = <T>(data: T): RespuestaNube<T> => ({ error: false, data, message: "Success" });
const hora = (minuto: number) => new Date(Date.UTC(2026, 11, 16, 10, minuto)).toISOString();

function comentario(id: string, conversacion: string, minuto: number, extra: Partial<Comentario> = {}): Comentario {
  return {
    network: "linkedin",
    id,
    account_id: "pg-1",
    conversation_id: conversacion,
    seq: minuto,
    control_version: 1,
    text: `comentario ${id}`,
    status: "pending",
    reply: null,
    thread: { control_version: 1, holder: "agent", can_reply_as_person: true },
    can_reply: true,
    page_name: "Panadería Lirio",
    author_name: `Autor ${id}`,
    author_id: null,
    comment_id: null,
    parent_id: null,
    thread_id: null,
    post_id: "post-1",
    post_text: "Pan nuevo",
    commented_at: hora(minuto),
    closed_reason: null,
    ...extra,
  };
}

class MotorFalso implements MotorBandejaLinkedIn {
  comentariosGuardados: Comentario[] = [];
  hilos = new Map<string, Hilo>();
  respuestas = new Map<string, Respuesta>();
  sinContexto = false;
  llamadas: string[] = [];
  oyentes = new Set<() => void>();
  responderCon: () => Promise<string> = async () => "r-1";

  async comentarios(): Promise<ComentariosLocales> {
    if (this.sinContexto) throw new ErrorLinkedIn("sin_sesion");
    return {
      ctx: { scope: SCOPE, agenteLocal: "a1", agenteRemoto: "cfg", institucionId: INST },
      comentarios: new Map(this.comentariosGuardados.map((c) => [c.id, c])),
      hilos: this.hilos,
      respuestas: this.respuestas,
    };
  }
  async marcarVista(conv: string, visto: boolean, scope?: string) {
    this.llamadas.push(`visto ${conv} ${visto} ${scope}`);
  }
  async tomar(conv: string, automatico: boolean, scope?: string) {
    this.llamadas.push(`tomar ${conv} ${automatico} ${scope}`);
    return true;
  }
  async responder(conv: string, texto: string, scope?: string) {
    this.llamadas.push(`responder ${conv} ${texto} ${scope}`);
    return this.responderCon();
  }
  suscribir(oyente: () => void) {
    this.oyentes.add(oyente);
    return () => this.oyentes.delete(oyente);
  }
  cambiar() {
    for (const o of this.oyentes) o();
  }
}

/** Cloud rows one minute apart, newest first, in pages of 20; `fallan` are the pages answered with a failure. */
class NubeFalsa {
  filas: ConversacionNube[] = [];
  fallan = new Set<number>();
  pedidas: { pagina: number; canales: unknown }[] = [];
  automatizadas: string[] = [];
  alEvento: (e: EventoNube) => void = () => undefined;

  conFilas(n: number, desdeMinuto: number) {
    this.filas = Array.from({ length: n }, (_, i) => ({
      id: `c-${i}`,
      channel: "facebook" as const,
      name: `Cliente ${i}`,
      automatic: true,
      last_interaction_at: hora(desdeMinuto - i),
      last_message_preview: "hola",
    }));
    return this;
  }

  puerto(): PuertoSeguidor {
    return {
      listar: async (_i, o) => {
        const { pagina, canales } = o as { pagina: number; canales?: unknown };
        this.pedidas.push({ pagina, canales });
        const vacia: PaginaLista = { items: [], total_count: 0, total_pages: 0, page_number: pagina, page_size: 20 };
        if (this.fallan.has(pagina)) return { error: true, data: vacia, message: "sin_red" };
        return ok({
          items: this.filas.slice(pagina * 20, pagina * 20 + 20),
          total_count: this.filas.length,
          total_pages: Math.ceil(this.filas.length / 20),
          page_number: pagina,
          page_size: 20,
        });
      },
      mensajes: async () => ok({ messages: [], total_count: 0, total_pages: 0, page_number: 0, page_size: 20 }),
      marcarVista: async () => ok({ message: "" }),
      tomar: async () => ok({ message: "" }),
      suscribir: (_i, alEvento) => {
        this.alEvento = alEvento;
        return () => undefined;
      },
      automatizar: async (_i, c) => {
        this.automatizadas.push(c);
        return false;
      },
      anotarNegativa: async () => ({ ok: true }),
      reintentarTraspasos: async () => [],
    };
  }
}

/** The cloud follower over the fake cloud, its LinkedIn rows from the fake engine; it never waits between reads. */
function seguidorCon(nube: NubeFalsa, motor: MotorFalso): SeguidorNube {
  return new SeguidorNube({
    puerto: nube.puerto(),
    institucion: INST,
    esperar: async () => undefined,
    linkedin: (p) => conLinkedIn(p, motor),
  });
}

const hilo = (id: string, automatico: boolean, visto = false): Hilo => ({
  id,
  visto,
  automatico,
  version: 1,
  nombre: "",
});

describe("listing LinkedIn threads with the cloud rows", () => {
  it("merges newest first, reads cloud pages only as far as the page needs, and drops the cloud's LinkedIn rows", async () => {
    const nube = new NubeFalsa().conFilas(45, 50);
    // The cloud's own LinkedIn row is dropped and not counted: this computer keeps those threads.
    nube.filas.splice(3, 0, { id: "ln-nube", channel: "linkedin_comment", last_interaction_at: hora(48) });
    const motor = new MotorFalso();
    motor.comentariosGuardados = [comentario("k1", "t-1", 55), comentario("k2", "t-2", 30)];
    const p = conLinkedIn(nube.puerto(), motor);

    const r0 = await p.listar(INST, { pagina: 0 });
    expect(r0.error).toBe(false);
    const ids = r0.data.items.map((f) => f.id);
    expect(ids[0]).toBe(claveLinkedIn(SCOPE, "t-1"));
    expect(ids).not.toContain("ln-nube");
    expect(ids).toHaveLength(20);
    // Page 0 of the cloud already fills page 0 with rows no older than its last one.
    expect(nube.pedidas).toEqual([{ pagina: 0, canales: CANALES_SIN_LINKEDIN }]);
    expect(r0.data.total_count).toBe(45 + 2);

    const r1 = await p.listar(INST, { pagina: 1 });
    expect(nube.pedidas.map((x) => x.pagina)).toEqual([0, 1]);
    const claves1 = r1.data.items.map((f) => f.id);
    // The older LinkedIn thread sits among the cloud rows by time; it ties with c-20 (10:30) and follows it by id.
    expect(claves1.indexOf(claveLinkedIn(SCOPE, "t-2"))).toBe(claves1.indexOf("c-20") + 1);
    expect(
      r1.data.items.every(
        (f, i, a) => i === 0 || String(a[i - 1]!.last_interaction_at) >= String(f.last_interaction_at),
      ),
    ).toBe(true);

    const r2 = await p.listar(INST, { pagina: 2 });
    const todas = [...r0.data.items, ...r1.data.items, ...r2.data.items].map((f) => f.id);
    expect(new Set(todas).size).toBe(47);
    expect(r2.data.total_pages).toBe(3);
  });

  it("keeps the rows read and the LinkedIn threads when a later cloud page fails, with the notice", async () => {
    const nube = new NubeFalsa().conFilas(30, 50);
    nube.fallan.add(1);
    const motor = new MotorFalso();
    motor.comentariosGuardados = [comentario("k1", "t-1", 59)];
    const p = conLinkedIn(nube.puerto(), motor);
    const r0 = await p.listar(INST, { pagina: 0 });
    const r1 = await p.listar(INST, { pagina: 1 });
    expect(r1.error).toBe(false);
    expect(r1.data.advertencia).toBe(ADVERTENCIA_OTROS_CANALES);
    expect(r1.data.total_count).toBe(21);
    expect([...r0.data.items, ...r1.data.items].map((f) => f.id)).toContain(claveLinkedIn(SCOPE, "t-1"));

    // A new listing whose first page fails keeps the previous state's rows rather than none.
    nube.fallan.add(0);
    const otra = await p.listar(INST, { pagina: 0 });
    expect(otra.error).toBe(false);
    expect(otra.data.advertencia).toBe(ADVERTENCIA_OTROS_CANALES);
    expect(otra.data.items).toHaveLength(20);
  });

  it("fails when nothing at all could be listed, and refuses a page that is not a whole number", async () => {
    const nube = new NubeFalsa().conFilas(5, 50);
    nube.fallan.add(0);
    const motor = new MotorFalso();
    motor.sinContexto = true;
    const p = conLinkedIn(nube.puerto(), motor);
    expect(await p.listar(INST, { pagina: 0 })).toMatchObject({ error: true, message: "sin_red" });
    for (const pagina of [-1, 1.5, Number.NaN]) {
      expect(await p.listar(INST, { pagina })).toMatchObject({ error: true, message: "entrada_invalida" });
    }
  });

  it("shows the follower the LinkedIn rows and the notice when the second cloud page fails", async () => {
    const nube = new NubeFalsa().conFilas(30, 50);
    nube.fallan.add(1);
    const motor = new MotorFalso();
    motor.comentariosGuardados = [comentario("k1", "t-1", 20)];
    const s = seguidorCon(nube, motor);
    const listo = new Promise<void>((r) =>
      s.alCambiar((e) => {
        if (e.lista.tipo === "listo" && e.lista.advertencia) r();
      }),
    );
    s.iniciar();
    await listo;
    const l = s.estado.lista;
    expect(l.tipo === "listo" && l.advertencia).toBe(ADVERTENCIA_OTROS_CANALES);
    expect(l.tipo === "listo" && l.filas.map((f) => f.id)).toContain(claveLinkedIn(SCOPE, "t-1"));
    s.detener();
  });
});

describe("a LinkedIn row in the follower", () => {
  it("builds its row and thread from the engine's records", async () => {
    const motor = new MotorFalso();
    motor.comentariosGuardados = [comentario("k1", "t-1", 10), comentario("k2", "t-1", 12, { author_name: "Eva" })];
    motor.respuestas.set("k1", {
      id: "k1",
      texto: "¡Gracias!",
      version: 1,
      estado: "sent",
      autor: "agent",
      reply_id: "r-9",
      enviadoEn: hora(11),
    });
    motor.hilos.set("t-1", { ...hilo("t-1", false), nombre: "" });
    const p = conLinkedIn(new NubeFalsa().puerto(), motor);
    const { items } = (await p.listar(INST, { pagina: 0 })).data;
    expect(items[0]).toMatchObject({
      channel: "linkedin_comment",
      name: "Eva",
      automatic: false,
      seen: false,
      unread_count: 1,
      awaiting_human_reply: true,
      last_message_preview: "comentario k2",
      last_interaction_at: hora(12),
      post_text: "Pan nuevo",
    });
    const clave = claveLinkedIn(SCOPE, "t-1");
    const m = (await p.mensajes(INST, clave, 0)).data.messages;
    expect(m.map((x) => [x._id, x.role, x.content])).toEqual([
      ["linkedin-comentario:k1", "user", "comentario k1"],
      ["r-9", "agent", "¡Gracias!"],
      ["linkedin-comentario:k2", "user", "comentario k2"],
    ]);
    await p.marcarVista(INST, clave, true);
    await p.tomar(INST, clave, true);
    expect(motor.llamadas).toEqual([`visto t-1 true ${SCOPE}`, `tomar t-1 true ${SCOPE}`]);
    expect(leerClaveLinkedIn(clave)).toEqual({ scope: SCOPE, conversacion: "t-1" });
    for (const mala of ["linkedin-local:", "linkedin-local:%5B1%5D", "linkedin-local:%ZZ", "nube:web:x"]) {
      expect(leerClaveLinkedIn(mala)).toBeNull();
    }
  });

  it("never hands a LinkedIn comment to the automatic responder, while a cloud customer's message still goes", async () => {
    const nube = new NubeFalsa().conFilas(1, 50);
    const motor = new MotorFalso();
    motor.comentariosGuardados = [comentario("k1", "t-1", 40)];
    const s = seguidorCon(nube, motor);
    const listo = new Promise<void>((r) => s.alCambiar((e) => e.lista.tipo === "listo" && r()));
    s.iniciar();
    await listo;
    // A new comment in an automatic thread: the engine tells, the wrapper turns it into a customer message.
    const clave = claveLinkedIn(SCOPE, "t-1");
    const nuevo = new Promise<void>((r) =>
      s.alCambiar((e) => {
        if (e.lista.tipo === "listo" && e.lista.filas.find((f) => f.id === clave)?.last_message_preview === "otra") r();
      }),
    );
    motor.comentariosGuardados = [...motor.comentariosGuardados, comentario("k2", "t-1", 45, { text: "otra" })];
    motor.cambiar();
    await nuevo;
    // The cloud's own stream: a LinkedIn event is dropped, a Facebook customer's message is answered.
    nube.alEvento({ type: "new_message", data: { id: clave, institution_id: INST, role: "user", content: "x" } });
    const facebook = { id: "c-0", institution_id: INST, role: "user", content: "hola", _id: "m-1", unix_epoch: 1 };
    nube.alEvento({ type: "new_message", data: facebook });
    await expect.poll(() => nube.automatizadas).toEqual(["c-0"]);
    s.detener();
  });
});

describe("a person's reply in a LinkedIn thread", () => {
  const clave = claveLinkedIn(SCOPE, "t-1");
  it.each([
    [
      "the engine's reply id",
      async () => "r-7",
      { error: false, envio: { estado_envio: "enviado" }, data: { id: "r-7" } },
    ],
    [
      "refused before any request",
      () => Promise.reject(new ErrorLinkedIn("not_allowed")),
      { error: true, sinIntento: true, envio: { estado_envio: "no_enviado", reintento_permitido: true } },
    ],
    [
      "no confirmation",
      () => Promise.reject(new ErrorLinkedIn("uncertain")),
      { error: true, envio: { estado_envio: "sin_confirmar" } },
    ],
    [
      "a failure once the request left",
      () => Promise.reject(new ErrorLinkedIn("servidor")),
      { error: true, envio: { estado_envio: "sin_confirmar" } },
    ],
  ])("%s", async (_caso, responderCon, esperado) => {
    const motor = new MotorFalso();
    motor.responderCon = responderCon;
    const r = await responderLinkedIn(motor, clave, "Gracias", { llave: "llave-1" });
    expect(r).toMatchObject({ ...esperado, envio: { ...esperado.envio, client_message_id: "llave-1" } });
    expect(motor.llamadas).toEqual([`responder t-1 Gracias ${SCOPE}`]);
  });

  it.each([
    ["the send's copy first", true],
    ["the engine's record first", false],
  ])("shows once in the open thread, %s", async (_caso, copiaPrimero) => {
    const motor = new MotorFalso();
    motor.comentariosGuardados = [comentario("k1", "t-1", 40)];
    motor.hilos.set("t-1", hilo("t-1", false));
    const s = seguidorCon(new NubeFalsa().conFilas(1, 50), motor);
    const listo = new Promise<void>((r) => s.alCambiar((e) => e.lista.tipo === "listo" && r()));
    s.iniciar();
    await listo;
    await s.abrir(clave);
    const r = await responderLinkedIn(motor, clave, "Gracias", { llave: "llave-1" });
    const idNube = r.data?.id ?? null;
    const copia = () => s.anotarEnviado(clave, mensajeEnviado("llave-1", "Gracias", hora(41), true, idNube));
    const registro = () => {
      motor.respuestas.set("k1", {
        id: "k1",
        texto: "Gracias",
        version: 1,
        estado: "sent",
        autor: "human",
        reply_id: "r-1",
        enviadoEn: hora(41),
      });
      motor.cambiar();
    };
    const respuestas = () => {
      const h = s.estado.hilo;
      return h.tipo === "listo" ? h.mensajes.filter((m) => m.content === "Gracias").map((m) => m._id) : [];
    };
    if (copiaPrimero) copia();
    registro();
    await expect.poll(respuestas).toEqual(["r-1"]);
    if (!copiaPrimero) copia();
    expect(respuestas()).toEqual(["r-1"]);
    s.detener();
  });
});
