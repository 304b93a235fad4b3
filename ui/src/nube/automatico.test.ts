// The automatic responder against scripted ports: an in-memory inbox whose replies and takes the test can hold or
// fail, and a decision the test answers when it wants.
import { describe, expect, it, vi } from "vitest";

import {
  Automatico,
  contactoDe,
  NegativaSinGuardar,
  type EntradaRespondedor,
  type PuertosAutomatico,
  type SalidaRespondedor,
} from "./automatico";
import type { ConversacionNube, MensajeNube } from "./clienteBandeja";

const INST = "inst-1";

interface Pendiente {
  readonly entrada: EntradaRespondedor;
  contestar(s: SalidaRespondedor | null): void;
}

function escenario(
  conversaciones: Record<string, Partial<ConversacionNube>>,
  cambios: Partial<PuertosAutomatico> = {},
) {
  const filas = new Map<string, ConversacionNube>(
    Object.entries(conversaciones).map(([id, f]) => [id, { id, channel: "web", automatic: true, ...f }]),
  );
  const mensajes = new Map<string, MensajeNube[]>();
  const pendientes: Pendiente[] = [];
  const publicados: [string, string][] = [];
  const eventos: string[] = [];
  let fallosDeToma = 0;
  let negativaFalla = false;
  const ok = <T>(data: T) => Promise.resolve({ error: false, data, message: "Success" });
  const puertos: PuertosAutomatico = {
    listar: () =>
      ok({ items: [...filas.values()], total_count: filas.size, total_pages: 1, page_number: 0, page_size: 20 }),
    mensajes: (_, c) =>
      ok({ messages: mensajes.get(c) ?? [], total_count: 0, total_pages: 1, page_number: 0, page_size: 20 }),
    responder: (_, c, texto) => {
      publicados.push([c, texto]);
      eventos.push(`posteo ${c}`);
      return ok({ id: `r${publicados.length}` });
    },
    tomar: (_, c, automatic) => {
      eventos.push(`toma ${c} ${automatic}`);
      if (fallosDeToma > 0) {
        fallosDeToma -= 1;
        return Promise.resolve({ error: true, data: { message: "" }, message: "Error taking conversation" });
      }
      filas.set(c, { ...filas.get(c)!, automatic });
      return ok({ message: "" });
    },
    decidir: (entrada) =>
      new Promise((contestar) => {
        eventos.push(`decide ${entrada.conversacion.id} ${entrada.mensajeId}`);
        pendientes.push({ entrada, contestar });
      }),
    registrarPermiso: vi.fn(() => Promise.resolve(true)),
    registrarOportunidad: vi.fn(() => Promise.reject(new Error("CRM caído"))),
    registrarHecho: vi.fn((d: Parameters<PuertosAutomatico["registrarHecho"]>[0]) => {
      eventos.push(`hecho ${d.conversacionId} ${d.hecho}`);
      return Promise.resolve(true);
    }),
    anotarNegativa: vi.fn((d: Parameters<PuertosAutomatico["anotarNegativa"]>[0]) => {
      eventos.push(`negativa ${d.conversacionId} ${d.mensaje}`);
      return negativaFalla ? Promise.reject(new Error("núcleo cerrado")) : Promise.resolve(true);
    }),
  };
  const auto = new Automatico({ ...puertos, ...cambios });
  return {
    auto,
    puertos,
    filas,
    mensajes,
    pendientes,
    publicados,
    eventos,
    fallarTomas: (n: number) => (fallosDeToma = n),
    fallarNegativa: () => (negativaFalla = true),
  };
}

const mensaje = (id: string, content = "hola", extra: Partial<MensajeNube> = {}): MensajeNube => ({
  _id: id,
  role: "user",
  type: "text",
  content,
  ...extra,
});

const respuesta = (texto: string, extra: Partial<SalidaRespondedor> = {}): SalidaRespondedor => ({
  texto,
  deriva: false,
  interes: null,
  permiso: null,
  agenteId: "ag-1",
  ...extra,
});

describe("running the automatic steps", () => {
  it("runs two conversations at once and the third in arrival order when one ends", async () => {
    const e = escenario({ a: {}, b: {}, c: {} });
    const pasos = ["a", "b", "c"].map((c) => e.auto.automatizar(INST, c, mensaje(`m-${c}`), null));
    await vi.waitFor(() => {
      expect(e.pendientes.map((p) => p.entrada.conversacion.id)).toEqual(["a", "b"]);
      expect(e.auto.compuerta.esperando).toBe(1);
    });
    e.pendientes[1]!.contestar(respuesta("para b"));
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(3));
    expect(e.pendientes[2]!.entrada.conversacion.id).toBe("c");
    e.pendientes[0]!.contestar(respuesta("para a"));
    e.pendientes[2]!.contestar(respuesta("para c"));
    expect(await Promise.all(pasos)).toEqual([false, false, false]);
    expect(e.publicados.sort()).toEqual([
      ["a", "para a"],
      ["b", "para b"],
      ["c", "para c"],
    ]);
  });

  it("runs two messages of one conversation one after the other, each with its own text and history", async () => {
    const e = escenario({ a: {} });
    e.mensajes.set("a", [
      mensaje("m2", "segundo", { unix_epoch: 30 }),
      mensaje("r0", "bienvenido", { role: "agent", unix_epoch: 10 }),
      mensaje("m1", "primero", { unix_epoch: 20 }),
      mensaje("img", "", { type: "image", unix_epoch: 25 }),
    ]);
    const primero = e.auto.automatizar(INST, "a", mensaje("m1"), null);
    const segundo = e.auto.automatizar(INST, "a", mensaje("m2"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    expect(e.pendientes[0]!.entrada).toMatchObject({
      mensaje: "primero",
      mensajeId: "m1",
      historial: [
        { del_negocio: true, texto: "bienvenido" },
        { del_negocio: false, texto: "segundo" },
      ],
    });
    expect(e.auto.compuerta.esperando).toBe(0);
    e.pendientes[0]!.contestar(respuesta("uno", { permiso: "si" }));
    await primero;
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(2));
    e.pendientes[1]!.contestar(respuesta("dos"));
    await segundo;
    expect(e.eventos.filter((x) => !x.startsWith("negativa"))).toEqual([
      "decide a m1",
      "posteo a",
      "decide a m2",
      "posteo a",
    ]);
    expect(e.puertos.registrarPermiso).toHaveBeenCalledTimes(1);
  });

  it("posts nothing when a person took the conversation while the reply was composed", async () => {
    const e = escenario({ a: {} });
    const paso = e.auto.automatizar(INST, "a", mensaje("m1"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    e.filas.set("a", { ...e.filas.get("a")!, automatic: false });
    e.pendientes[0]!.contestar(respuesta("tarde", { deriva: true }));
    expect(await paso).toBe(false);
    expect(e.publicados).toEqual([]);
    expect(e.eventos.some((x) => x.startsWith("toma"))).toBe(false);
  });

  it.each([
    ["a conversation that is not listed", { b: {} }],
    ["a conversation a person holds", { a: { automatic: false } }],
  ])("asks for nothing for %s but still reports the message to the do-not-contact check", async (_, filas) => {
    const e = escenario(filas);
    const dada: ConversacionNube = { id: "a", channel: "instagram", name: " ana.b " };
    expect(await e.auto.automatizar(INST, "a", mensaje("m1", "no me escriban más"), dada)).toBe(false);
    expect(e.eventos).toEqual(["negativa a no me escriban más"]);
    expect(e.puertos.anotarNegativa).toHaveBeenCalledWith(
      expect.objectContaining({
        canal: "instagram",
        contacto: expect.objectContaining({ instagram_user_id: "ana.b" }),
      }),
    );
  });

  it("hands over with an empty reply: nothing posted, taken for a person, and the fact reported", async () => {
    const e = escenario({ a: {} });
    const paso = e.auto.automatizar(INST, "a", mensaje("m1"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    e.pendientes[0]!.contestar(respuesta("  ", { deriva: true, interes: { nivel: "alto" } }));
    expect(await paso).toBe(true);
    expect(e.publicados).toEqual([]);
    expect(e.eventos.filter((x) => !x.startsWith("negativa"))).toEqual(["decide a m1", "toma a false", "hecho a pase"]);
    // A failing reporter is best effort.
    expect(e.puertos.registrarOportunidad).toHaveBeenCalledWith(expect.objectContaining({ turnoId: "m1" }));
    expect(e.auto.traspasosPendientes).toEqual([]);
  });

  it("keeps a hand-over whose take failed after the reply was posted, and completes it once on the next retry", async () => {
    const e = escenario({ a: {} });
    e.fallarTomas(1);
    const paso = e.auto.automatizar(INST, "a", mensaje("m1"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    e.pendientes[0]!.contestar(respuesta("te paso con alguien", { deriva: true }));
    await expect(paso).rejects.toThrow("Error taking conversation");
    expect(e.publicados).toEqual([["a", "te paso con alguien"]]);
    expect(e.auto.traspasosPendientes).toEqual(["a"]);
    expect(await e.auto.reintentarTraspasos()).toEqual(["a"]);
    expect(await e.auto.reintentarTraspasos()).toEqual([]);
    expect(e.eventos.filter((x) => !x.startsWith("negativa") && !x.startsWith("decide"))).toEqual([
      "posteo a",
      "toma a false",
      "toma a false",
      "hecho a pase",
    ]);
    expect(e.filas.get("a")!.automatic).toBe(false);
  });

  it("ends with the outcome in the error when the do-not-contact report failed, and reports once per message", async () => {
    const e = escenario({ a: {} });
    e.fallarNegativa();
    const guardadas: boolean[] = [];
    const paso = e.auto.automatizar(INST, "a", mensaje("m1"), null, { negativa: (g) => guardadas.push(g) });
    const otra = e.auto.anotarNegativa(INST, "a", mensaje("m1"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    e.pendientes[0]!.contestar(respuesta("", { deriva: true }));
    const error = await paso.catch((x: unknown) => x);
    expect(error).toBeInstanceOf(NegativaSinGuardar);
    expect(error).toMatchObject({ actuo: true, message: "el «no» no se pudo guardar: núcleo cerrado" });
    expect(await otra).toEqual({ ok: false, causa: "núcleo cerrado" });
    expect(guardadas).toEqual([false]);
    expect(e.puertos.anotarNegativa).toHaveBeenCalledTimes(1);
  });

  it("fails the step when the post fails, so that it is retried", async () => {
    const e = escenario(
      { a: {} },
      { responder: () => Promise.resolve({ error: true, data: null, message: "Error sending message" }) },
    );
    const alEnviar = vi.fn(() => Promise.resolve());
    const paso = e.auto.automatizar(INST, "a", mensaje("m1"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    e.pendientes[0]!.contestar(respuesta("hola", { alEnviar }));
    await expect(paso).rejects.toThrow("Error sending message");
    expect(alEnviar).not.toHaveBeenCalled();
  });

  it("tells the store reply which message was posted", async () => {
    const e = escenario({ a: {} });
    const alEnviar = vi.fn(() => Promise.reject(new Error("ignorado")));
    const paso = e.auto.automatizar(INST, "a", mensaje("m1"), null);
    await vi.waitFor(() => expect(e.pendientes).toHaveLength(1));
    e.pendientes[0]!.contestar(respuesta("el total es 10", { alEnviar }));
    expect(await paso).toBe(false);
    expect(alEnviar).toHaveBeenCalledWith("r1");
  });
});

describe("the contact of a cloud conversation", () => {
  it.each<[string, Partial<ConversacionNube>, Record<string, string>]>([
    [
      "name as Instagram id",
      { channel: "instagram_comment", name: " ana " },
      { nombre: "ana", instagram_user_id: "ana" },
    ],
    ["name as Facebook id", { channel: "facebook", name: "Bea" }, { facebook_user_id: "Bea", instagram_user_id: "" }],
    [
      "a phone keeps the name out",
      { channel: "instagram", name: "ana", contact_phone: " +54 1 " },
      { telefono: "+54 1", instagram_user_id: "" },
    ],
    [
      "the web channel never borrows it",
      { channel: "web", name: "ana" },
      { facebook_user_id: "", instagram_user_id: "" },
    ],
  ])("%s", (_, fila, esperado) => {
    expect(contactoDe({ id: "c", ...fila })).toMatchObject(esperado);
  });
});
