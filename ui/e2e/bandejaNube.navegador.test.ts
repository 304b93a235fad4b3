// The cloud follower in Chromium over the real core and the fake cloud: live messages are answered by the agent
// through the core (the store-aware command, then the test bench with the fake engine) and posted to the fake inbox,
// at most two at a time; a stream that drops and returns reloads the list, and the reload answers what came meanwhile
// and makes a hand-over whose take had failed. A store conversation is answered by the core's store turn and its
// posted reply presented; a provision made in the page is what the follower follows, then and at the next start; an
// account that is not verified never asks for the store.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { claudeDisponible, abrirSesion, POCO, recargar, type Sesion } from "./navegador";
import { guardarSesionNube, sembrarSinPagina, usarNubeFalsa } from "./nubeEnNavegador";
import { abrirVentana, pedidosApi } from "./ventanaWeb";

const INST = "inst-1";
const GUARDAR = "/agents/save-message/";

const e = usarNubeFalsa("tl-bandeja-nube-e2e-");

async function sesionSeguidora(
  conversaciones: Record<string, unknown>,
  motor: Record<string, unknown> = { modo: "fijo", respuesta: "Con gusto te ayudo" },
  antesDeRecargar: (s: Sesion) => Promise<void> = async () => undefined,
  enVivo = true,
  canal = false,
): Promise<Sesion> {
  await e.nube.control("POST", "/bandeja", { conversaciones });
  const s = await abrirSesion(e.navegador, {
    nube: e.ajustesNube,
    motor,
    canal,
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
  await recargar(s.pagina);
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

// What the page asked the core for one conversation's message, and what the core answered.
type LlamadaTienda = { args: { solicitud: Record<string, string> }; ok?: unknown; error?: unknown };

describe("store-aware replies of the cloud follower over the real core", () => {
  // How the store's planning prompt begins; the reply's does not.
  const PLANIFICACION = "Prepará la atención comercial de este negocio siguiendo sus instrucciones:\n";
  const RESUMEN = "Resumen del pedido: 2 × Mesa de roble. Total: CRC 90000. ¿Confirmás el pedido?";
  const PEDIDO = "quiero 2 mesas de roble, a nombre de Ana, ana@x.test";

  /** An Instagram conversation of the agent's, with a message the page is told of. */
  async function conversacionDeTienda(motor: Record<string, unknown>, conTienda: boolean): Promise<Sesion> {
    const s = await sesionSeguidora(
      { c1: { ...fila("Ana"), channel: "instagram", agent_id: "cfg-1" } },
      motor,
      async (s) => {
        const hora = new Date().toISOString();
        await s.sql(
          "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', ?, 'u-1', ?, ?)",
          [hora, hora, hora],
        );
        await claudeDisponible(s, true);
        if (!conTienda) return;
        await s.sql("INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1', ?, 'store')", [
          hora,
        ]);
        await s.sql(
          "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('a1', 'ecommerce', 1, 1, ?)",
          [hora],
        );
      },
      true,
      true,
    );
    await e.nube.control("POST", "/bandeja/mensaje", {
      conversacion: "c1",
      mensaje: { content: PEDIDO },
      avisar: true,
    });
    return s;
  }

  const respondidas = async (s: Sesion, comando: string) =>
    ((await s.llamadas(comando)) as unknown as LlamadaTienda[]).filter((l) => "ok" in l || "error" in l);

  it("answers with the store's reply and presents the message it posted", async () => {
    await e.nube.control("POST", "/estado", { tienda: { connected: true, provider: "woo", currency: "CRC" } });
    await e.nube.control("POST", "/tienda", { catalogo: true });
    const guion = join(e.carpeta, "tienda-guion");
    mkdirSync(guion, { recursive: true });
    const s = await conversacionDeTienda(
      {
        modo: "guion",
        estado: guion,
        reglas: [
          {
            empieza: PLANIFICACION,
            respuestas: [
              JSON.stringify({
                operacion: "summary",
                arguments: {
                  items: [{ product_ref: "p-roble", quantity: 2 }],
                  buyer: { name: "Ana", email: "ana@x.test" },
                },
              }),
              JSON.stringify({ operacion: "terminar" }),
            ],
          },
        ],
        respuesta: "Te preparo el pedido.",
      },
      true,
    );
    await esperar(async () => (await respondidas(s, "dulvo_tienda_nube_presentado")).length === 1);
    const [posteado] = await guardados();
    expect(JSON.parse(posteado!.cuerpo)).toMatchObject({ conversation_id: "c1", content: RESUMEN });
    const enviada = (
      await e.nube.control<{ mensajes: Record<string, { _id: string; role: string; content: string }[]> }>(
        "GET",
        "/bandeja/estado",
      )
    ).mensajes.c1!.filter((m) => m.role === "agent");
    expect(enviada.map((m) => m.content)).toEqual([RESUMEN]);
    const [responder] = await respondidas(s, "dulvo_tienda_nube_responder");
    expect(responder).toMatchObject({ ok: { texto: RESUMEN } });
    const [presentado] = await respondidas(s, "dulvo_tienda_nube_presentado");
    // The presentation names the message the inbox stored for the posted reply, in the conversation it answered.
    expect(presentado!.args.solicitud).toEqual({ ...responder!.args.solicitud, mensajeId: enviada[0]!._id });
    expect(responder!.args.solicitud).toMatchObject({ institucionId: INST, conversacionId: "c1", canal: "instagram" });
    expect(responder!.args.solicitud.mensajeId).not.toBe(enviada[0]!._id);
    expect(await s.llamadas("dulvo_probar_agente")).toEqual([]);
  }, 120_000);

  it("answers through the test bench, with no presentation, when the core says the store has no part in it", async () => {
    const s = await conversacionDeTienda({ modo: "fijo", respuesta: "Con gusto te ayudo" }, false);
    await esperar(async () => (await respuestas("c1")) === 1);
    expect(await respondidas(s, "dulvo_tienda_nube_responder")).toEqual([
      expect.objectContaining({ ok: { usarPrueba: true } }),
    ]);
    expect(await respondidas(s, "dulvo_probar_agente")).toHaveLength(1);
    const [posteado] = (await guardados()).map(
      (p) => JSON.parse(p.cuerpo) as { conversation_id: string; content: string },
    );
    expect(posteado!.conversation_id).toBe("c1");
    expect(posteado!.content).toContain("Con gusto te ayudo");
    // Posted and done: the step's end is the list read that follows it, and no presentation came before it.
    const r = await e.nube.registro();
    const posteo = r.findIndex((p) => p.ruta === GUARDAR);
    await esperar(async () =>
      (await e.nube.registro()).slice(posteo + 1).some((p) => p.ruta.startsWith("/agents/agent-conversation-v2/")),
    );
    expect(await s.llamadas("dulvo_tienda_nube_presentado")).toEqual([]);
  }, 120_000);
});

describe("the cloud provision and the store connection of the follower's page", () => {
  /** A page with an agent, whose store holds the account (verified or not) and a live session with the fake. */
  async function paginaConAgente(verificada: boolean): Promise<Sesion> {
    const s = await abrirSesion(e.navegador, { nube: e.ajustesNube });
    e.abiertas.push(s);
    // Written behind the page's back: a fresh load reads it, as a start of the program would.
    await sembrarSinPagina(s, async () => {
      await guardarSesionNube(e, s, 3_600_000, verificada);
      const hora = new Date().toISOString();
      if (!verificada) {
        await s.sql(
          "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, remoto_id, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', 'u-1', ?, ?)",
          [hora, hora],
        );
      }
      await s.sql(
        "INSERT INTO dulvo_agentes (id, name, cli, is_active, ai_enabled, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, 0, ?, ?)",
        [hora, hora],
      );
    });
    return s;
  }

  const operacion = (s: Sesion) =>
    s.pagina.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });

  it("provisions once from the page, and the follower lists that institution now and at the next start", async () => {
    await e.nube.control("POST", "/bandeja", {
      conversaciones: { c1: { ...fila("Lucía Nube"), automatic: false } },
    });
    const s = await paginaConAgente(true);
    const p = s.pagina;
    // Nothing is provisioned yet: the cloud panel has no institution to follow.
    await operacion(s);
    await p
      .getByText("Todavía no conectaste Instagram, Facebook o el chat del sitio.", { exact: false })
      .waitFor({ timeout: POCO });

    await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).click({ timeout: POCO });
    await abrirVentana(p);
    const ventana = p.getByRole("dialog", { name: "Chat en tu sitio web" });
    await ventana.getByRole("button", { name: "Preparar el chat de tu sitio" }).click();
    await ventana.locator("[data-snippet]").waitFor({ timeout: POCO });
    await ventana.getByRole("button", { name: "Cerrar", exact: true }).click();
    await ventana.waitFor({ state: "detached", timeout: POCO });

    const filaNube = p.locator(".lista-panel").getByText("Lucía Nube", { exact: true });
    const sse = async () =>
      (await e.nube.registro()).filter((r) => r.servidor === "bandeja" && r.ruta.startsWith("/sse?"));
    for (const arranque of [1, 2]) {
      if (arranque === 2) await recargar(p);
      await operacion(s);
      await filaNube.waitFor({ timeout: POCO });
      await esperar(async () => (await sse()).length === arranque);
      expect(await pedidosApi(e, "POST", "/dulvo/v1/provision")).toHaveLength(1);
    }
    expect((await sse()).map((r) => [r.ruta, r.cabeceras["dolvar-institution-id"]])).toEqual([
      ["/sse?institutionId=inst-1", "inst-1"],
      ["/sse?institutionId=inst-1", "inst-1"],
    ]);
  }, 120_000);

  it("makes no store request for an account that is not verified, and one once it is", async () => {
    const tienda = async () => (await e.nube.registro()).filter((r) => r.ruta === "/dulvo/v1/store");
    const s = await paginaConAgente(false);
    const p = s.pagina;
    const ventas = p.locator('[data-habilidad="ecommerce"]');
    const sinTienda = ventas.getByRole("textbox", { name: "Enlace de pago" });
    const conTienda = ventas.getByText("Tu tienda está conectada: el agente usa sus productos y pedidos.");
    /** The ecommerce card once it has read the store, and whether it reads it as connected. */
    const tiendaLeida = async () => {
      await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
      await p
        .getByRole("navigation")
        .getByRole("button", { name: "Habilidades", exact: true })
        .click({ timeout: POCO });
      await sinTienda.or(conTienda).waitFor({ timeout: POCO });
      return await conTienda.isVisible();
    };
    // The fake's store is connected, but for this account the card reads it as not connected, without asking.
    expect(await tiendaLeida()).toBe(false);
    expect(await tienda()).toEqual([]);

    await s.sql("UPDATE dulvo_cuenta SET verificado_en = ? WHERE id = 'local'", [new Date().toISOString()]);
    await recargar(p);
    expect(await tiendaLeida()).toBe(true);
    expect(await tienda()).toHaveLength(1);
  }, 120_000);
});
