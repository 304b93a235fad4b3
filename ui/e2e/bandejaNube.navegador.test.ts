// The cloud follower in Chromium over the real core and the fake cloud: live messages are answered by the agent
// through the core (the store-aware command, then the test bench with the fake engine) and posted to the fake inbox,
// at most two at a time; a stream that drops and returns reloads the list, and the reload answers what came meanwhile
// and makes a hand-over whose take had failed.

import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { abrirSesion, type Sesion } from "./navegador";
import { guardarSesionNube, usarNubeFalsa } from "./nubeEnNavegador";

const INST = "inst-1";
const GUARDAR = "/agents/save-message/";

const e = usarNubeFalsa("tl-bandeja-nube-e2e-");

async function sesionSeguidora(
  conversaciones: Record<string, unknown>,
  motor: Record<string, unknown> = { modo: "fijo", respuesta: "Con gusto te ayudo" },
): Promise<Sesion> {
  await e.nube.control("POST", "/bandeja", { conversaciones });
  const s = await abrirSesion(e.navegador, {
    nube: e.ajustesNube,
    motor,
  });
  e.abiertas.push(s);
  await guardarSesionNube(e, s, 3_600_000, false);
  const ahora = new Date().toISOString();
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, ai_enabled, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, 1, ?, ?)",
    [ahora, ahora],
  );
  // The follower starts with a page that knows the institution: only the reloaded page does, and it finds the
  // session and the agent.
  await s.pagina.evaluate(
    ([clave, valor]) => localStorage.setItem(clave!, valor!),
    ["tirsa-dulvo-provision", JSON.stringify({ institutionId: INST, configurationId: "cfg-1" })],
  );
  await s.pagina.reload();
  await esperar(async () => (await abiertos()) === 1);
  return s;
}

const abiertos = async () => (await e.nube.control<{ abiertos: number }>("GET", "/sse/abiertos")).abiertos;
const guardados = async () => (await e.nube.registro()).filter((p) => p.ruta === GUARDAR);

async function esperar(condicion: () => Promise<boolean>): Promise<void> {
  await expect.poll(condicion, { timeout: 60_000, interval: 50 }).toBe(true);
}

const estado = async () =>
  (await e.nube.control<{ mensajes: Record<string, { role: string }[]> }>("GET", "/bandeja/estado")).mensajes;
const respuestas = async (c: string) => ((await estado())[c] ?? []).filter((m) => m.role === "agent").length;

const fila = (nombre: string) => ({
  name: nombre,
  channel: "web",
  automatic: true,
  institution_id: INST,
  unix_epoch: 1,
});

describe("the cloud follower over the real core", () => {
  it("answers three conversations two at a time, each once", async () => {
    await e.nube.ruta("bandeja", "POST", GUARDAR, { retener: true });
    await sesionSeguidora({ c1: fila("Ana"), c2: fila("Beto"), c3: fila("Carla") });
    for (const c of ["c1", "c2", "c3"]) {
      await e.nube.control("POST", "/bandeja/mensaje", {
        conversacion: c,
        mensaje: { content: `hola desde ${c}`, unix_epoch: 100 },
        avisar: true,
      });
    }
    await esperar(async () => (await guardados()).length === 2);
    expect((await guardados()).length).toBe(2);
    await e.nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta: GUARDAR, una: true });
    await esperar(async () => (await guardados()).length === 3);
    await e.nube.ruta("bandeja", "POST", GUARDAR, {});
    await e.nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta: GUARDAR });
    const estado = async () =>
      (await e.nube.control<{ mensajes: Record<string, { role: string }[]> }>("GET", "/bandeja/estado")).mensajes;
    await esperar(async () =>
      Object.values(await estado()).every((m) => m.filter((x) => x.role === "agent").length === 1),
    );
    const cuerpos = (await guardados()).map(
      (p) => JSON.parse(p.cuerpo) as { conversation_id: string; content: string },
    );
    expect(cuerpos.map((c) => c.conversation_id).sort()).toEqual(["c1", "c2", "c3"]);
    expect(cuerpos.every((c) => c.content.includes("Con gusto te ayudo"))).toBe(true);
  }, 120_000);

  it("answers once, by the sweep after the reload, a message that arrived while the stream was down", async () => {
    await sesionSeguidora({ c1: fila("Ana") });
    const intentos = async () => (await e.nube.registro()).filter((p) => p.ruta.startsWith("/sse")).length;
    const antes = await intentos();
    // Attempts are refused until the message is stored, so the stream is surely down when it comes.
    await e.nube.ruta("bandeja", "GET", "/sse", { estado: 503 });
    await e.nube.control("POST", "/sse/cerrar");
    await esperar(async () => (await intentos()) === antes + 1);
    await e.nube.control("POST", "/bandeja/mensaje", { conversacion: "c1", mensaje: { content: "¿siguen ahí?" } });
    await e.nube.ruta("bandeja", "GET", "/sse", {});
    await esperar(async () => (await abiertos()) === 1);
    await esperar(async () => (await respuestas("c1")) === 1);
    expect(
      (await guardados()).map((p) => (JSON.parse(p.cuerpo) as { conversation_id: string }).conversation_id),
    ).toEqual(["c1"]);
  }, 120_000);

  it("hands a conversation the agent cannot answer to a person, and takes it at the next load when the take failed", async () => {
    const TOMAR = "/agents/uptate-conversation-status";
    await e.nube.ruta("bandeja", "PUT", TOMAR, { estado: 500, cuerpo: { detail: "caído" }, veces: 1 });
    // The fake engine's default answer echoes the prompt; the core makes of it a hand-over with nothing to post.
    await sesionSeguidora({ c1: fila("Ana") }, {});
    const tomas = async () =>
      (await e.nube.registro())
        .filter((p) => p.ruta === TOMAR)
        .map((p) => JSON.parse(p.cuerpo) as { conversation_id: string; automatic: boolean });
    await e.nube.control("POST", "/bandeja/mensaje", {
      conversacion: "c1",
      mensaje: { content: "quiero hablar con alguien" },
      avisar: true,
    });
    await esperar(async () => (await tomas()).length === 1);
    // The stream comes back: the list is loaded again and the owed hand-over is made.
    await e.nube.control("POST", "/sse/cerrar");
    await esperar(async () => (await tomas()).length === 2);
    const automatic = async () =>
      (await e.nube.control<{ conversaciones: Record<string, { automatic: boolean }> }>("GET", "/bandeja/estado"))
        .conversaciones.c1?.automatic;
    await esperar(async () => (await automatic()) === false);
    expect(await tomas()).toEqual([
      expect.objectContaining({ conversation_id: "c1", automatic: false }),
      expect.objectContaining({ conversation_id: "c1", automatic: false }),
    ]);
    expect(await guardados()).toEqual([]);
  }, 120_000);

  it("posts nothing when a person takes the conversation while the reply is composed", async () => {
    const empezado = join(e.carpeta, "tomada-empezado.txt");
    const soltar = join(e.carpeta, "tomada-soltar");
    const s = await sesionSeguidora(
      { c1: fila("Ana") },
      { modo: "pausa", empezado, soltar, respuesta: "Ya te respondo" },
    );
    await e.nube.control("POST", "/bandeja/mensaje", {
      conversacion: "c1",
      mensaje: { content: "hola" },
      avisar: true,
    });
    await esperar(async () => existsSync(empezado));
    await e.nube.control("POST", "/bandeja", { conversaciones: { c1: { ...fila("Ana"), automatic: false } } });
    // Once the reply is back the step looks the conversation up again, and after the step the follower refreshes
    // the list: two more list reads are the sign that the step ended.
    const lecturas = async () =>
      (await e.nube.registro()).filter((p) => p.ruta.startsWith("/agents/agent-conversation-v2/")).length;
    const antes = await lecturas();
    writeFileSync(soltar, "");
    const terminadas = async () =>
      (await s.llamadas("dulvo_probar_agente")).filter((l) => "ok" in l || "error" in l).length;
    await esperar(async () => (await terminadas()) === 1);
    await esperar(async () => (await lecturas()) >= antes + 2);
    expect(await guardados()).toEqual([]);
  }, 120_000);
});
