// The cloud follower in Chromium over the real core and the fake cloud: live messages are answered by the agent
// through the core (the store-aware command, then the test bench with the fake engine) and posted to the fake inbox,
// at most two at a time; a stream that drops and returns reloads the list, and the reload answers what came meanwhile
// and makes a hand-over whose take had failed.

import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { abrirSesion, POCO, type Sesion } from "./navegador";
import { guardarSesionNube, usarNubeFalsa } from "./nubeEnNavegador";

const INST = "inst-1";
const GUARDAR = "/agents/save-message/";

const e = usarNubeFalsa("tl-bandeja-nube-e2e-");

async function sesionSeguidora(
  conversaciones: Record<string, unknown>,
  motor: Record<string, unknown> = { modo: "fijo", respuesta: "Con gusto te ayudo" },
  antesDeRecargar: (s: Sesion) => Promise<void> = async () => undefined,
  enVivo = true,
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
  await antesDeRecargar(s);
  await s.pagina.reload();
  // The follower runs whether the app root or the inbox's cloud panel holds it: the inbox is open in every case.
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
  if (enVivo) await esperar(async () => (await abiertos()) === 1);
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
    // The window is in the background, so the hand-over becomes a desktop notice.
    const s = await sesionSeguidora({ c1: fila("Ana") }, {}, async (s) => {
      await s.contexto.addInitScript(() => {
        document.hasFocus = () => false;
      });
    });
    await s.guionar("plugin:notification|is_permission_granted", [{ ok: true }]);
    await s.guionar("plugin:notification|notify", [{ ok: null }]);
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
    // The hand-over is recorded once in the core, though the take was made twice, and the owner is told once.
    const pases = async () => (await s.llamadas("dulvo_crm_hecho_nube")).filter((l) => "ok" in l);
    await esperar(async () => (await pases()).length === 1);
    expect(JSON.stringify((await pases())[0]!.args)).toContain("c1");
    const avisos = async () =>
      (await s.llamadas("plugin:notification|notify")).map(
        (l) => (l.args as { options: { title: string; body: string } }).options,
      );
    await esperar(async () => (await avisos()).some((a) => a.title === "Ana espera a una persona"));
    expect((await avisos()).filter((a) => a.title === "Ana espera a una persona")).toEqual([
      {
        title: "Ana espera a una persona",
        body: "La IA dejó de contestar esta conversación. Respondé desde Tirsa Dulvo.",
      },
    ]);
    expect((await s.llamadas("dulvo_crm_hecho_nube")).filter((l) => "ok" in l)).toHaveLength(1);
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
  it("answers two messages of one conversation in turn, the second with the first reply in its history", async () => {
    const prompts = join(e.carpeta, "dos-prompts.jsonl");
    await e.nube.ruta("bandeja", "POST", GUARDAR, { retener: true });
    await sesionSeguidora(
      { c1: fila("Ana") },
      {
        modo: "guion",
        prompts,
        reglas: [
          { contiene: "segunda pregunta", respuesta: "Respuesta dos" },
          { contiene: "primera pregunta", respuesta: "Respuesta uno" },
        ],
      },
    );
    const mensaje = (texto: string, unix_epoch: number) =>
      e.nube.control("POST", "/bandeja/mensaje", {
        conversacion: "c1",
        mensaje: { content: texto, unix_epoch },
        avisar: true,
      });
    await mensaje("primera pregunta", 100);
    // The first reply is held at the inbox while the second message comes in.
    await esperar(async () => (await guardados()).length === 1);
    await mensaje("segunda pregunta", 101);
    await e.nube.ruta("bandeja", "POST", GUARDAR, {});
    await e.nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta: GUARDAR });
    await esperar(async () => (await respuestas("c1")) === 2);
    const hilo = (
      await e.nube.control<{ mensajes: Record<string, { role: string; content: string }[]> }>("GET", "/bandeja/estado")
    ).mensajes.c1!;
    expect(hilo.filter((m) => m.role === "agent").map((m) => m.content)).toEqual(["Respuesta uno", "Respuesta dos"]);
    expect((await guardados()).map((p) => (JSON.parse(p.cuerpo) as { content: string }).content)).toEqual([
      "Respuesta uno",
      "Respuesta dos",
    ]);
    // The second turn was composed only after the first reply was posted: its prompt carries that reply.
    const dichos = readFileSync(prompts, "utf8")
      .split("\n")
      .filter((l) => l !== "")
      .map((l) => JSON.parse(l) as string);
    const segundo = dichos.find((p) => p.includes("segunda pregunta"));
    expect(segundo).toContain("Respuesta uno");
  }, 120_000);

  it("waits on the page clock between refused stream attempts, longer after a refused session, and reloads when it returns", async () => {
    await e.nube.ruta("bandeja", "GET", "/sse", { estado: 503 });
    const s = await sesionSeguidora(
      { c1: fila("Ana") },
      undefined,
      async (s) => {
        // Each stream attempt's page time, and whether one is awaiting its answer; the answer is handled (and the
        // next wait set) within the same turn of the page, before the test can read this again.
        await s.contexto.addInitScript(() => {
          const w = window as unknown as { __sse: { en: number[]; enCurso: number } };
          w.__sse = { en: [], enCurso: 0 };
          const original = window.fetch.bind(window);
          window.fetch = (entrada: RequestInfo | URL, init?: RequestInit) => {
            const url = entrada instanceof Request ? entrada.url : String(entrada);
            if (!url.includes("/sse?")) return original(entrada, init);
            w.__sse.en.push(Date.now());
            w.__sse.enCurso += 1;
            const r = original(entrada, init);
            const fin = () => void (w.__sse.enCurso -= 1);
            r.then(fin, fin);
            return r;
          };
        });
        const ahora = Date.now();
        await s.pagina.clock.install({ time: ahora });
        // Far enough ahead that the page clock, running meanwhile, cannot have passed it on a loaded machine.
        await s.pagina.clock.pauseAt(ahora + 60_000);
      },
      false,
    );
    const p = s.pagina;
    const sse = () => p.evaluate(() => (window as unknown as { __sse: { en: number[]; enCurso: number } }).__sse);
    const tras = async (n: number) => {
      await esperar(async () => {
        const x = await sse();
        return x.en.length === n && x.enCurso === 0;
      });
    };
    await tras(1);
    await e.nube.control("POST", "/bandeja/mensaje", { conversacion: "c1", mensaje: { content: "¿hay alguien?" } });
    const esperas503 = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000];
    const esperas401 = [128_000, 256_000, 300_000, 300_000];
    for (const [i, ms] of [...esperas503, ...esperas401].entries()) {
      if (i === esperas503.length - 1) await e.nube.ruta("bandeja", "GET", "/sse", { estado: 401 });
      await p.clock.runFor(ms);
      await tras(i + 2);
    }
    const en = (await sse()).en;
    expect(en.slice(1).map((t, i) => t - en[i]!)).toEqual([...esperas503, ...esperas401]);
    await e.nube.ruta("bandeja", "GET", "/sse", {});
    await p.clock.runFor(300_000);
    await esperar(async () => (await abiertos()) === 1);
    // Back live, the message that came while the stream was refused is answered, once.
    await esperar(async () => (await respuestas("c1")) === 1);
    expect((await sse()).en).toHaveLength(esperas503.length + esperas401.length + 2);
  }, 180_000);
  it("with the agent's AI switched off only reports the message to the do-not-contact check", async () => {
    const s = await sesionSeguidora({ c1: fila("Ana") });
    await s.sql("UPDATE dulvo_agentes SET ai_enabled = 0 WHERE id = 'a1'");
    await e.nube.control("POST", "/bandeja/mensaje", {
      conversacion: "c1",
      mensaje: { content: "no me escriban más" },
      avisar: true,
    });
    // The step reads the conversation's messages, decides, and the follower then reads the list again: a list read
    // after the messages read is the sign that the step is over (a reply would have been asked for before it).
    const terminado = async () => {
      const r = await e.nube.registro();
      const mensajes = r.findIndex((p) => p.ruta.startsWith("/agents/messages/c1"));
      return mensajes >= 0 && r.slice(mensajes + 1).some((p) => p.ruta.startsWith("/agents/agent-conversation-v2/"));
    };
    await esperar(terminado);
    // The core takes the report: it reads every member of the contact and refuses one that lacks any.
    const negativas = async () => await s.llamadas("dulvo_crm_negativa_nube");
    await esperar(async () => (await negativas()).length > 0);
    expect(await negativas()).toEqual([
      expect.objectContaining({
        args: expect.objectContaining({ canal: "web", conversacionId: "c1", mensaje: "no me escriban más" }) as unknown,
        ok: expect.any(Boolean) as unknown,
      }),
    ]);
    expect((await negativas())[0]).not.toHaveProperty("error");
    expect(await s.llamadas("dulvo_tienda_nube_responder")).toEqual([]);
    expect(await s.llamadas("dulvo_probar_agente")).toEqual([]);
    expect(await guardados()).toEqual([]);
  }, 120_000);
});
