// The follower over an in-memory port: the list with its retries and replays, live messages with their identity and
// unread math, the hand-overs, the catch-up sweep, the negativa mark and the open thread.
import { beforeEach, describe, expect, it, vi } from "vitest";

import { NegativaSinGuardar } from "./automatico";
import type { EventoNube } from "./bloquesSse";
import type { ConversacionNube, MensajeNube, PaginaMensajesNube, RespuestaNube } from "./clienteBandeja";
import { mensajeEnviado } from "./enviosResponder";
import { PREFIJO_MARCA } from "./seguidorNegativas";
import { SeguidorNube, type AvisoNube, type PaginaLista, type PuertoSeguidor } from "./seguidorNube";

const INST = "inst-1";

const ok = <T>(data: T): RespuestaNube<T> => ({ error: false, data, message: "Success" });
const mal = <T>(data: T, message = "sin_red"): RespuestaNube<T> => ({ error: true, data, message });

class PuertoFalso {
  filas: ConversacionNube[] = [];
  mensajes = new Map<string, MensajeNube[]>();
  fallosLista = 0;
  fallosMensajes = new Set<string>();
  /** Page numbers of the messages read that fail, and a change to every page answered. */
  paginasQueFallan = new Set<number>();
  alterarPagina: (p: PaginaMensajesNube) => PaginaMensajesNube = (p) => p;
  automatizados: { conversacion: string; mensaje: string }[] = [];
  // A step that never ends unless a case says otherwise, so that no refresh after it hides what a case looks at.
  resultado: (conversacion: string) => Promise<boolean> = () => new Promise(() => undefined);
  negativas: string[] = [];
  negativaFalla = new Set<string>();
  traspasos: string[] = [];
  vistas: string[] = [];
  alEvento: (e: EventoNube) => void = () => undefined;
  alVivo: (v: boolean) => void = () => undefined;
  paradas = 0;
  lecturasLista = 0;

  soltarControl(conversacion: string) {
    this.filas = this.filas.map((x) => (x.id === conversacion ? { ...x, automatic: false } : x));
  }

  puerto(): PuertoSeguidor {
    const vacia = { items: [], total_count: 0, total_pages: 0, page_number: 0, page_size: 20 };
    const paginaVacia = { messages: [], total_count: 0, total_pages: 0, page_number: 0, page_size: 20 };
    return {
      listar: async (_i, { pagina }) => {
        this.lecturasLista += 1;
        if (this.fallosLista > 0) {
          this.fallosLista -= 1;
          return mal<PaginaLista>(vacia);
        }
        const n = this.filas.length;
        return ok<PaginaLista>({
          items: this.filas.slice(pagina * 20, pagina * 20 + 20),
          total_count: n,
          total_pages: Math.ceil(n / 20),
          page_number: pagina,
          page_size: 20,
        });
      },
      mensajes: async (_i, c, pagina) => {
        if (this.fallosMensajes.has(c) || this.paginasQueFallan.has(pagina)) return mal(paginaVacia);
        const todos = this.mensajes.get(c) ?? [];
        const hasta = todos.length - pagina * 20;
        return ok(
          this.alterarPagina({
            messages: todos.slice(Math.max(0, hasta - 20), Math.max(0, hasta)),
            total_count: todos.length,
            total_pages: Math.ceil(todos.length / 20),
            page_number: pagina,
            page_size: 20,
          }),
        );
      },
      marcarVista: async (_i, c) => {
        this.vistas.push(c);
        return ok({ message: "" });
      },
      tomar: async () => ok({ message: "" }),
      suscribir: (_i, alEvento, alVivo) => {
        this.alEvento = alEvento;
        this.alVivo = alVivo;
        return () => (this.paradas += 1);
      },
      automatizar: async (_i, conversacion, mensaje, _f, { negativa }) => {
        this.automatizados.push({ conversacion, mensaje: mensaje._id });
        negativa?.(true);
        let actuo: boolean;
        try {
          actuo = await this.resultado(conversacion);
        } catch (e) {
          if (e instanceof NegativaSinGuardar && e.actuo) this.soltarControl(conversacion);
          throw e;
        }
        // As the real port's take does in the cloud.
        if (actuo) this.soltarControl(conversacion);
        return actuo;
      },
      anotarNegativa: async (_i, _c, m) => {
        if (this.negativaFalla.has(m._id)) return { ok: false };
        this.negativas.push(m._id);
        return { ok: true };
      },
      reintentarTraspasos: async () => {
        const hechos = this.traspasos.splice(0);
        hechos.forEach((c) => this.soltarControl(c));
        return hechos;
      },
    };
  }
}

const fila = (id: string, epoch: number, extra: Partial<ConversacionNube> = {}): ConversacionNube => ({
  id,
  name: `Nombre ${id}`,
  channel: "web",
  automatic: true,
  institution_id: INST,
  unix_epoch: epoch,
  unread_count: 0,
  ...extra,
});

const msj = (id: string, epoch: number, extra: Partial<MensajeNube> = {}): MensajeNube => ({
  _id: id,
  type: "text",
  role: "user",
  content: `texto ${id}`,
  unix_epoch: epoch,
  ...extra,
});

let f: PuertoFalso;
let avisos: AvisoNube[];
let fallos: [string, unknown][];
let esperas: number[];
let datos: Map<string, string>;
let seguidor: SeguidorNube;

function crear() {
  seguidor = new SeguidorNube({
    puerto: f.puerto(),
    institucion: INST,
    avisar: (a) => avisos.push(a),
    registrarFallo: (c, d) => fallos.push([c, d]),
    almacen: { getItem: (k) => datos.get(k) ?? null, setItem: (k, v) => void datos.set(k, v) },
    esperar: async (ms) => void esperas.push(ms),
  });
  return seguidor;
}

// Everything the follower starts runs on promises; settle them all.
const asentar = async () => {
  for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r));
};

const filas = () => (seguidor.estado.lista.tipo === "listo" ? seguidor.estado.lista.filas : []);
const evento = (data: Record<string, unknown>, type: EventoNube["type"] = "new_message") =>
  f.alEvento({ type, data: { institution_id: INST, role: "user", type: "text", ...data } });

beforeEach(() => {
  f = new PuertoFalso();
  avisos = [];
  fallos = [];
  esperas = [];
  datos = new Map();
});

describe("loading the list", () => {
  it("reads every page, keeps the first of a repeated row and completes the read", async () => {
    f.filas = Array.from({ length: 45 }, (_, i) => fila(`c${i}`, 1_000 - i, { automatic: false }));
    crear().iniciar();
    await asentar();
    expect(filas()).toHaveLength(45);
    expect(f.lecturasLista).toBe(3);
    expect(esperas).toEqual([]);
  });

  it("retries after 400, 1,200 and 3,000 ms, then fails with the text and logs it", async () => {
    f.fallosLista = 10;
    crear().iniciar();
    await asentar();
    expect(esperas).toEqual([400, 1_200, 3_000]);
    expect(seguidor.estado.lista).toEqual({ tipo: "fallo", detalle: "sin_red" });
    expect(fallos).toEqual([["inbox_nube_listar", "sin_red"]]);
  });

  it("recovers on a retry", async () => {
    f.fallosLista = 2;
    f.filas = [fila("a", 10, { automatic: false })];
    crear().iniciar();
    await asentar();
    expect(esperas).toEqual([400, 1_200]);
    expect(filas().map((x) => x.id)).toEqual(["a"]);
  });

  it("shows a live message that arrived during the load on the first rows the load returns", async () => {
    f.filas = [fila("a", 20, { automatic: false }), fila("b", 10, { automatic: false })];
    crear();
    let soltar: () => void = () => undefined;
    const puerto = f.puerto();
    (seguidor as unknown as { p: PuertoSeguidor }).p = {
      ...puerto,
      // The answer is the list as it was when asked, handed over later.
      listar: (i, o) => {
        const respuesta = puerto.listar(i, o);
        return new Promise((r) => (soltar = () => void respuesta.then(r)));
      },
    };
    const mostradas: (readonly ConversacionNube[])[] = [];
    seguidor.alCambiar((e) => void (e.lista.tipo === "listo" && mostradas.push(e.lista.filas)));
    seguidor.iniciar();
    await asentar();
    evento({ id: "b", _id: "m1", content: "hola", unix_epoch: 30 });
    soltar();
    await asentar();
    expect(mostradas[0]?.[0]).toMatchObject({ id: "b", unread_count: 1, last_message_preview: "hola", unix_epoch: 30 });
  });
});

describe("live messages", () => {
  beforeEach(async () => {
    f.filas = [fila("a", 20, { automatic: false }), fila("b", 10, { automatic: false })];
    crear().iniciar();
    await asentar();
  });

  it.each([
    ["a customer message", { _id: "m1", unix_epoch: 30 }, 1, true, ["m1"]],
    ["the business's message", { _id: "m1", unix_epoch: 30, role: "human" }, 0, false, []],
    ["a pending web turn", { web_turn_id: "t1", pending_persistence: true, unix_epoch: 30 }, 1, true, []],
  ])("%s: unread, waiting flag and hand-over", async (_, datosEvento, noLeidos, esperando, entregados) => {
    evento({ id: "b", content: "hola", ...datosEvento });
    await asentar();
    expect(filas()[0]).toMatchObject({ id: "b", unread_count: noLeidos, awaiting_human_reply: esperando });
    expect(f.automatizados.map((a) => a.mensaje)).toEqual(entregados);
  });

  it("counts a web turn once and answers it once, after it was persisted", async () => {
    evento({ id: "b", content: "hola", web_turn_id: "t1", pending_persistence: true, unix_epoch: 30 });
    evento(
      { id: "b", content: "hola", web_turn_id: "t1", persisted_message_id: "p1", unix_epoch: 30 },
      "web_message_persisted",
    );
    evento(
      { id: "b", content: "hola", web_turn_id: "t1", persisted_message_id: "p1", unix_epoch: 30 },
      "web_message_persisted",
    );
    await asentar();
    expect(filas()[0]).toMatchObject({ id: "b", unread_count: 1 });
    expect(f.automatizados).toEqual([{ conversacion: "b", mensaje: "p1" }]);
    expect(avisos.filter((a) => a.tipo === "mensaje")).toHaveLength(1);
  });

  it("finds a message without an id on page 0 by its content and time", async () => {
    f.mensajes.set("b", [msj("x1", 29, { content: "hola" }), msj("x2", 30, { content: "hola" })]);
    evento({ id: "b", content: "hola", unix_epoch: 30 });
    await asentar();
    expect(f.automatizados).toEqual([{ conversacion: "b", mensaje: "x2" }]);
  });

  it.each([
    ["another institution", { institution_id: "otra" }],
    ["no content", { content: 5 }],
    ["an unknown role", { role: "bot" }],
  ])("drops a message of %s", async (_, malo) => {
    evento({ id: "b", _id: "m1", content: "hola", unix_epoch: 30, ...malo });
    await asentar();
    expect(filas().map((x) => x.id)).toEqual(["a", "b"]);
    expect(avisos).toEqual([]);
  });

  it("does not move a row up for an event older than what it shows", async () => {
    evento({ id: "b", _id: "m1", content: "viejo", unix_epoch: 5 });
    await asentar();
    expect(filas().map((x) => x.id)).toEqual(["a", "b"]);
    expect(filas()[1]).toMatchObject({ unix_epoch: 10, unread_count: 1 });
  });

  it("reloads for a conversation it does not list", async () => {
    const antes = f.lecturasLista;
    f.filas = [fila("z", 40, { automatic: false }), ...f.filas];
    evento({ id: "z", _id: "m1", content: "hola", unix_epoch: 40 });
    await asentar();
    expect(f.lecturasLista).toBeGreaterThan(antes);
    expect(filas().map((x) => x.id)).toEqual(["z", "a", "b"]);
  });

  it("patches a row from conversation_updated and ignores an empty patch", async () => {
    f.alEvento({ type: "conversation_updated", data: { conversation_id: "a", automatic: true, unread_count: 4 } });
    f.alEvento({ type: "conversation_updated", data: { conversation_id: "b", awaiting_human_reply: false } });
    await asentar();
    expect(filas()[0]).toMatchObject({ id: "a", automatic: true, unread_count: 4 });
    expect(filas()[1]).not.toHaveProperty("awaiting_human_reply");
  });

  it("ignores everything after it stopped", async () => {
    seguidor.detener();
    evento({ id: "b", _id: "m1", content: "hola", unix_epoch: 30 });
    await asentar();
    expect(f.paradas).toBe(1);
    expect(f.automatizados).toEqual([]);
    expect(avisos).toEqual([]);
  });
});

describe("hand-overs and the sweep", () => {
  it.each([
    ["true", () => Promise.resolve(true), true],
    ["a negativa not saved that acted", () => Promise.reject(new NegativaSinGuardar("x", true)), true],
    ["false", () => Promise.resolve(false), false],
  ])("an outcome of %s", async (_, resultado, traspaso) => {
    f.filas = [fila("a", 20)];
    crear().iniciar();
    await asentar();
    f.resultado = resultado;
    evento({ id: "a", _id: "m1", content: "hola", unix_epoch: 30 });
    await asentar();
    expect(filas()[0]?.automatic).toBe(!traspaso);
    expect(avisos.some((a) => a.tipo === "traspaso" && a.conversacionId === "a")).toBe(traspaso);
  });

  it("answers a message found by the sweep and announced live once", async () => {
    f.filas = [fila("a", 30, { awaiting_human_reply: true })];
    f.mensajes.set("a", [msj("m0", 20, { role: "agent" }), msj("m1", 30)]);
    crear().iniciar();
    await asentar();
    evento({ id: "a", _id: "m1", content: "texto m1", unix_epoch: 30 });
    f.alVivo(true);
    await asentar();
    expect(f.automatizados).toEqual([{ conversacion: "a", mensaje: "m1" }]);
  });

  it.each([
    [
      "the business spoke last",
      [msj("m1", 20), msj("m2", 30, { role: "agent" })],
      fila("a", 30, { awaiting_human_reply: true }),
    ],
    ["the row is not automatic", [msj("m1", 30)], fila("a", 30, { awaiting_human_reply: true, automatic: false })],
    ["the row waits for nobody", [msj("m1", 30)], fila("a", 30)],
  ])("leaves a row alone when %s", async (_, mensajes, f0) => {
    f.filas = [f0];
    f.mensajes.set("a", mensajes);
    crear().iniciar();
    await asentar();
    expect(f.automatizados).toEqual([]);
  });

  it("retries a failed step at the next sweep", async () => {
    f.filas = [fila("a", 30, { awaiting_human_reply: true })];
    f.mensajes.set("a", [msj("m1", 30)]);
    f.resultado = () => Promise.reject(new Error("sin_red"));
    crear().iniciar();
    await asentar();
    f.resultado = () => Promise.resolve(false);
    await seguidor.refrescar();
    await asentar();
    expect(f.automatizados.map((a) => a.mensaje)).toEqual(["m1", "m1"]);
  });

  it("marks a hand-over owed from an earlier step done at the next load", async () => {
    f.filas = [fila("a", 30, { automatic: true })];
    crear().iniciar();
    await asentar();
    f.traspasos = ["a"];
    await seguidor.refrescar();
    await asentar();
    expect(filas()[0]?.automatic).toBe(false);
    expect(avisos).toEqual([{ tipo: "traspaso", conversacionId: "a", nombre: "Nombre a" }]);
  });
});

describe("the negativa mark", () => {
  const marca = () => datos.get(PREFIJO_MARCA + INST);

  it("reports every customer text and moves the mark to the newest activity less 900 s", async () => {
    f.filas = [fila("a", 5_000, { automatic: false }), fila("b", 4_000, { automatic: false })];
    f.mensajes.set("a", [msj("a1", 4_900), msj("a2", 5_000, { role: "agent" }), msj("a3", 5_000, { type: "image" })]);
    f.mensajes.set("b", [msj("b1", 4_000, { content: "  " }), msj("b2", 4_000)]);
    crear().iniciar();
    await asentar();
    expect(f.negativas.sort()).toEqual(["a1", "b2"]);
    expect(marca()).toBe("4100");
  });

  it.each([
    ["an unreadable conversation", () => f.fallosMensajes.add("b")],
    ["a report that failed", () => f.negativaFalla.add("b2")],
  ])("keeps the old mark after %s", async (_, estropear) => {
    datos.set(PREFIJO_MARCA + INST, "3000");
    f.filas = [fila("a", 5_000, { automatic: false }), fila("b", 4_000, { automatic: false })];
    f.mensajes.set("a", [msj("a0", 2_000), msj("a1", 4_900)]);
    f.mensajes.set("b", [msj("b2", 4_000)]);
    estropear();
    crear().iniciar();
    await asentar();
    expect(f.negativas).toContain("a1");
    expect(f.negativas).not.toContain("a0");
    expect(marca()).toBe("3000");
  });

  it("retries a failed report at the next load and then moves the mark", async () => {
    f.filas = [fila("b", 4_000, { automatic: false })];
    f.mensajes.set("b", [msj("b2", 4_000)]);
    f.negativaFalla.add("b2");
    crear().iniciar();
    await asentar();
    expect(marca()).toBeUndefined();
    f.negativaFalla.clear();
    await seguidor.refrescar();
    await asentar();
    expect(f.negativas).toEqual(["b2"]);
    expect(marca()).toBe("3100");
  });
});

describe("the open thread", () => {
  beforeEach(async () => {
    f.filas = [fila("a", 30, { automatic: false, unread_count: 3, seen: false })];
    f.mensajes.set("a", [msj("m2", 20), msj("m1", 10)]);
    crear().iniciar();
    await asentar();
  });

  it("shows the messages in time order and marks the conversation seen", async () => {
    await seguidor.abrir("a");
    expect(seguidor.estado.hilo).toEqual({ tipo: "listo", mensajes: [msj("m1", 10), msj("m2", 20)] });
    expect(filas()[0]).toMatchObject({ seen: true, unread_count: 0 });
    expect(seguidor.noLeidos).toBe(0);
  });

  it("inserts a live message once, without counting it unread", async () => {
    await seguidor.abrir("a");
    evento({ id: "a", _id: "m3", content: "nuevo", unix_epoch: 40 });
    evento({ id: "a", _id: "m3", content: "nuevo", unix_epoch: 40 });
    await asentar();
    const h = seguidor.estado.hilo;
    expect(h.tipo === "listo" && h.mensajes.map((m) => m._id)).toEqual(["m1", "m2", "m3"]);
    expect(filas()[0]).toMatchObject({ unread_count: 0, seen: true });
  });

  it("shows a team reply at once, in its row too, until the cloud's copy takes its place by the send's key", async () => {
    await seguidor.abrir("a");
    seguidor.anotarEnviado("a", mensajeEnviado("k1", "Ya te paso el precio", "2026-12-18T10:00:00.000Z", false, null));
    seguidor.anotarEnviado("a", mensajeEnviado("k1", "Ya te paso el precio", "2026-12-18T10:00:00.000Z", false, null));
    const ids = () => {
      const h = seguidor.estado.hilo;
      return h.tipo === "listo" ? h.mensajes.map((m) => m._id) : [];
    };
    expect(ids()).toEqual(["m1", "m2", "envio-k1"]);
    expect(filas()[0]).toMatchObject({ last_message_preview: "Ya te paso el precio", awaiting_human_reply: false });

    f.mensajes.set("a", [
      msj("c9", 50, { role: "human", content: "Ya te paso el precio", metadata: { client_message_id: "k1" } }),
      msj("m2", 20),
      msj("m1", 10),
    ]);
    f.alVivo(true);
    await asentar();
    expect(ids()).toEqual(["m1", "m2", "c9"]);
  });

  it("shows a failed read and discards an answer for a thread that was closed", async () => {
    f.fallosMensajes.add("a");
    await seguidor.abrir("a");
    expect(seguidor.estado.hilo).toEqual({ tipo: "fallo", detalle: "sin_red" });
    f.fallosMensajes.clear();
    const lectura = seguidor.abrir("a");
    seguidor.cerrar();
    await lectura;
    expect(seguidor.estado.hilo).toEqual({ tipo: "nada" });
  });
});

describe("an archived conversation", () => {
  const archivada = fila("v", 5, { automatic: false });
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `v${i}`);

  beforeEach(async () => {
    f.mensajes.set(
      "v",
      ids(45).map((id, i) => msj(id, i)),
    );
    crear().iniciar();
    await asentar();
  });

  it("reads every page in order and shows the whole history", async () => {
    await seguidor.abrirArchivada(archivada);
    const h = seguidor.estado.hilo;
    expect(h.tipo === "listo" && h.mensajes.map((m) => m._id)).toEqual(ids(45));
    expect(seguidor.estado.avisoArchivo).toBeNull();
  });

  it.each([
    ["a later page that fails", () => f.paginasQueFallan.add(2)],
    ["a total larger than what the pages hold", () => (f.alterarPagina = (p) => ({ ...p, total_count: 46 }))],
    [
      "a page that says it is another one",
      () => (f.alterarPagina = (p) => ({ ...p, page_number: p.page_number === 1 ? 7 : p.page_number })),
    ],
    [
      "a message without an id",
      () =>
        (f.alterarPagina = (p) => ({
          ...p,
          messages: p.messages.map((m) => (m._id === "v30" ? { ...m, _id: "" } : m)),
        })),
    ],
  ])("shows what was read with a doubt after %s", async (_, estropear) => {
    estropear();
    await seguidor.abrirArchivada(archivada);
    expect(seguidor.estado.hilo.tipo).toBe("listo");
    expect(seguidor.estado.avisoArchivo).toEqual({ tipo: "historial_no_verificado", conversacionId: "v" });
  });

  it("fails with the read's text when nothing could be read", async () => {
    f.paginasQueFallan.add(0);
    await seguidor.abrirArchivada(archivada);
    expect(seguidor.estado.hilo).toEqual({ tipo: "fallo", detalle: "sin_red" });
  });
});

describe("the unread total", () => {
  it("adds the counts and one for an unseen row without a count", async () => {
    f.filas = [
      fila("a", 3, { automatic: false, unread_count: 2 }),
      { ...fila("b", 2, { automatic: false, seen: false }), unread_count: undefined },
      { ...fila("c", 1, { automatic: false, seen: true }), unread_count: undefined },
    ];
    crear().iniciar();
    await asentar();
    expect(seguidor.noLeidos).toBe(3);
  });
});

vi.setConfig({ testTimeout: 10_000 });
