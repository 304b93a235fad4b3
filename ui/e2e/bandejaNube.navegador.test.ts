// The cloud follower in Chromium over the real core and the fake cloud: live messages are answered by the agent
// through the core (the store-aware command, then the test bench with the fake engine) and posted to the fake inbox,
// at most two at a time.

import { readdirSync } from "node:fs";
import { resolve } from "node:path";

import { describe, expect, it } from "vitest";

import { abrirSesion, POCO, type Sesion } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const INST = "inst-1";
const GUARDAR = "/agents/save-message/";
const VERSION = Number(
  readdirSync(resolve(import.meta.dirname, "../src/datos/migraciones"))
    .filter((a) => a.endsWith(".sql"))
    .sort()
    .at(-1)!
    .split("_")[0],
);

const e = usarNubeFalsa("tl-bandeja-nube-e2e-");

async function sesionSeguidora(conversaciones: Record<string, unknown>): Promise<Sesion> {
  await e.nube.control("POST", "/bandeja", { conversaciones });
  const s = await abrirSesion(e.navegador, {
    nube: e.ajustesNube,
    motor: { modo: "fijo", respuesta: "Con gusto te ayudo" },
    almacen: { "tirsa-dulvo-provision": JSON.stringify({ institutionId: INST, configurationId: "cfg-1" }) },
  });
  e.abiertas.push(s);
  const version = async () =>
    (
      (await s.puente.invocar("dulvo_db_select", { sql: "PRAGMA user_version", params: [] })) as {
        user_version: number;
      }[]
    )[0]?.user_version;
  await expect.poll(version, { timeout: POCO }).toBe(VERSION);
  const minted = await e.nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", {
    sub: "u-1",
  });
  const ahora = new Date().toISOString();
  await s.sql(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, ?, ?)",
    [minted.access_token, minted.refresh_token, new Date(Date.now() + 3_600_000).toISOString(), ahora, ahora],
  );
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, ai_enabled, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, 1, ?, ?)",
    [ahora, ahora],
  );
  // The follower starts with the page: now it finds the session and the agent.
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
    const conexiones = async () => (await e.nube.control<{ conexiones: number }>("GET", "/sse/abiertos")).conexiones;
    const antes = await conexiones();
    // The next attempt is refused, so the stream is surely down when the message comes.
    await e.nube.ruta("bandeja", "GET", "/sse", { estado: 503, veces: 1 });
    await e.nube.control("POST", "/sse/cerrar");
    await esperar(async () => (await e.nube.registro()).filter((p) => p.ruta.startsWith("/sse")).length === antes + 1);
    await e.nube.control("POST", "/bandeja/mensaje", { conversacion: "c1", mensaje: { content: "¿siguen ahí?" } });
    await esperar(async () => (await abiertos()) === 1);
    await esperar(async () => (await respuestas("c1")) === 1);
    expect(
      (await guardados()).map((p) => (JSON.parse(p.cuerpo) as { conversation_id: string }).conversation_id),
    ).toEqual(["c1"]);
  }, 120_000);
});
