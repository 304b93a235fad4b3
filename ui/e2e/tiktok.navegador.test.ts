import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { CLAVE_PROVISION } from "../src/nube/provision";
import {
  abrirSesion,
  claudeDisponible,
  escenarioMotor,
  POCO,
  rutaCaptura,
  soltarTrasCancelar,
  type Sesion,
} from "./navegador";
import { guardarSesionNube, sembrarSinPagina, usarNubeFalsa, type SesionMinted } from "./nubeEnNavegador";

// The agent's TikTok section in Chromium over the real core, with the maker's cloud leading to the fake: the
// channel saved in the cloud and then locally, a draft with a real H.264 video uploaded once even when its creation
// times out, and the consent dialog that plays the video before it lets the owner consent.

const AHORA = "2026-12-18T07:00:00.000Z";
const e = usarNubeFalsa("tl-tiktok-e2e-");
const CUENTA = randomUUID();

interface Pedido {
  readonly servidor: string;
  readonly metodo: string;
  readonly ruta: string;
  readonly cuerpo: string;
}

/** A 5 MB H.264 MP4 made here with GStreamer's x264enc. */
function videoMp4(): string {
  const ruta = join(e.carpeta, "clip.mp4");
  execFileSync("gst-launch-1.0", [
    "-q",
    "videotestsrc",
    "num-buffers=60",
    "pattern=snow",
    "!",
    "video/x-raw,width=320,height=240,framerate=30/1",
    "!",
    "x264enc",
    "speed-preset=ultrafast",
    "bitrate=17000",
    "!",
    "mp4mux",
    "!",
    "filesink",
    `location=${ruta}`,
  ]);
  return ruta;
}

/** A signed-in user whose id is a UUID, its provision and one TikTok business account; then the page loads. */
async function preparada(motor?: Record<string, unknown>): Promise<{ s: Sesion; institucion: string }> {
  const usuario = randomUUID();
  const p = await e.nube.control<{ institution_id: string; configuration_id: string }>("POST", "/tiktok/provision", {
    sub: usuario,
  });
  await e.nube.control("POST", "/social/tiktok", {
    accounts: [
      {
        id: CUENTA,
        display_name: "Tortas Lirio",
        state: "connected",
        provider: "business",
        capabilities: { comments: { available: true, read: true, reply: true }, posts: { available: true } },
      },
    ],
  });
  const s = await abrirSesion(e.navegador, {
    nube: e.ajustesNube,
    ...(motor ? { motor } : {}),
    almacen: {
      [CLAVE_PROVISION]: JSON.stringify({ institutionId: p.institution_id, configurationId: p.configuration_id }),
    },
  });
  e.abiertas.push(s);
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await sembrarSinPagina(s, async () => {
    await guardarSesionNube(e, s, 3_600_000, true);
    const propia = await e.nube.control<SesionMinted>("POST", "/sesion", { sub: usuario });
    await s.sql("UPDATE dulvo_sesion SET access_token = ?, refresh_token = ?", [
      propia.access_token,
      propia.refresh_token,
    ]);
    await s.sql(
      "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, context, created_at, updated_at)" +
        " VALUES ('a1', 'Ana', 'claude', 1, 1, 'Tortas Lirio. Tortas por encargo.', ?, ?)",
      [AHORA, AHORA],
    );
    if (motor) {
      // The fake engine counts as checked: the test bench answers through it.
      await claudeDisponible(s, true);
      await s.sql(
        "INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, require_approval, updated_at)" +
          " VALUES ('a1', 1, ?, 'posts', 1, ?)",
        [JSON.stringify([CUENTA]), AHORA],
      );
    }
  });
  return { s, institucion: p.institution_id };
}

const riel = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre, exact: true });
const pedidos = async (parte: string) =>
  (await e.nube.registro()).filter((p: Pedido) => p.ruta.includes(parte) && p.metodo !== "GET");

describe("the agent's TikTok section in Chromium over the real core", () => {
  it("saves the channel, keeps one upload through an uncertain save, and consents after the video played", async () => {
    const { s } = await preparada();
    const p = s.pagina;
    await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
    await riel(p, "TikTok").click({ timeout: POCO });

    // The channel: on, both tasks, no editorial approval; saved in the cloud (echo checked), then locally.
    await p.getByRole("checkbox", { name: "Tortas Lirio" }).click({ timeout: POCO });
    await p.getByRole("checkbox", { name: "Atender TikTok con este agente" }).click();
    await p.getByRole("combobox", { name: "Tareas" }).selectOption("both");
    await p.getByRole("checkbox", { name: "Las publicaciones necesitan aprobación editorial" }).click();
    await p.getByRole("button", { name: "Guardar", exact: true }).click();
    await p.getByText("Configuración guardada en esta computadora.").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("tiktok-seccion-claro.png"), fullPage: true });
    expect((await pedidos("/tiktok-channel/")).map((x) => x.metodo)).toEqual(["PUT"]);
    const filas = (await s.puente.invocar("dulvo_db_select", {
      sql: "SELECT enabled, account_ids, mode, require_approval FROM dulvo_agente_tiktok WHERE agente_id = 'a1'",
      params: [],
    })) as unknown[];
    expect(filas).toEqual([{ enabled: 1, account_ids: JSON.stringify([CUENTA]), mode: "both", require_approval: 0 }]);

    // A draft: a 2,200-code-point caption and a 5 MB MP4; the creation times out once.
    const borradores = p.getByRole("region", { name: "Borradores de TikTok" });
    await borradores.getByRole("combobox", { name: "Cuenta" }).selectOption(CUENTA, { timeout: POCO });
    const caption = "🎂".repeat(2_200);
    await borradores.getByRole("textbox", { name: "Texto" }).fill(caption);
    await borradores.getByLabel("Video").setInputFiles(videoMp4());
    const configuracion = JSON.parse((await p.evaluate((k) => localStorage.getItem(k), CLAVE_PROVISION)) ?? "{}") as {
      configurationId: string;
    };
    await e.nube.ruta(
      "bandeja",
      "POST",
      `/social/tiktok/agents/${configuracion.configurationId}/accounts/${CUENTA}/posts`,
      { estado: 504, veces: 1 },
    );
    await borradores.getByRole("button", { name: "Guardar borrador" }).click();
    await borradores.getByText(/No se sabe si el borrador se guardó/).waitFor({ timeout: POCO });
    await borradores.getByRole("button", { name: "Comprobar guardado" }).click();
    await borradores.getByText("Borrador guardado.").waitFor({ timeout: POCO });
    await borradores.getByRole("button", { name: "Revisar y autorizar" }).waitFor({ timeout: POCO });
    for (const [esquema, nombre] of [
      ["dark", "oscuro"],
      ["light", "claro"],
    ] as const) {
      await p.emulateMedia({ colorScheme: esquema });
      await borradores.screenshot({ path: rutaCaptura(`tiktok-borradores-${nombre}.png`) });
    }
    expect(await pedidos("/storage/social-media/upload")).toHaveLength(1);
    const ids = (await pedidos("/social/tiktok/agents/")).map(
      (x) => (JSON.parse(x.cuerpo) as { client_post_id: string }).client_post_id,
    );
    expect(ids).toHaveLength(2);
    expect(ids[0]).toBe(ids[1]);

    // The consent: enabled only once the video's metadata loaded in Chromium; queued once.
    await borradores.getByRole("button", { name: "Revisar y autorizar" }).click({ timeout: POCO });
    const dialogo = p.getByRole("dialog", { name: "Revisar y autorizar en TikTok" });
    await dialogo.locator("video[data-visto='si']").waitFor({ timeout: POCO });
    await dialogo.getByRole("combobox").selectOption("PUBLIC_TO_EVERYONE");
    await dialogo.getByRole("checkbox", { name: "Acepto publicar este contenido en TikTok" }).click();
    await p.screenshot({ path: rutaCaptura("tiktok-dialogo-claro.png"), fullPage: true });
    await p.emulateMedia({ colorScheme: "dark" });
    await p.screenshot({ path: rutaCaptura("tiktok-dialogo-oscuro.png"), fullPage: true });
    await p.emulateMedia({ colorScheme: "light" });
    await dialogo.getByRole("button", { name: "Autorizar publicación" }).click();
    await dialogo.getByText("En la cola de publicación.").waitFor({ timeout: POCO });
    expect(await pedidos("/consent")).toHaveLength(1);
    await p.keyboard.press("Escape");
    await dialogo.waitFor({ state: "detached", timeout: POCO });
    await p.emulateMedia({ colorScheme: "dark" });
    await p.screenshot({ path: rutaCaptura("tiktok-seccion-oscuro.png"), fullPage: true });
  });

  it("proposes a caption through the core's test bench, and a cancelled proposal's late answer is dropped", async () => {
    const { s } = await preparada({ modo: "fijo", respuesta: "Torta de otoño recién horneada." });
    const p = s.pagina;
    await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
    await riel(p, "TikTok").click({ timeout: POCO });
    const borradores = p.getByRole("region", { name: "Borradores de TikTok" });
    await borradores.getByRole("combobox", { name: "Cuenta" }).selectOption(CUENTA, { timeout: POCO });
    const texto = borradores.getByRole("textbox", { name: "Texto" });
    await texto.fill("Torta de otoño");
    await borradores.getByRole("button", { name: "Proponer texto" }).click();
    await borradores.getByText("Texto propuesto por el agente. Revisalo antes de guardar.").waitFor({ timeout: POCO });
    expect(await texto.inputValue()).toBe("Torta de otoño recién horneada.");
    const [pedido] = await s.llamadas("dulvo_probar_agente");
    expect(JSON.stringify(pedido)).toContain("Draft a TikTok post using this agent's information and rules");

    const hogar = join(s.puente.datos, "..", "..");
    const empezado = join(e.carpeta, "empezado.txt");
    const soltar = join(e.carpeta, "soltar");
    escenarioMotor(hogar, { modo: "pausa", empezado, soltar, respuesta: "Tarde." });
    await borradores.getByRole("button", { name: "Proponer texto" }).click();
    await expect.poll(() => existsSync(empezado), { timeout: POCO }).toBe(true);
    await borradores.getByRole("button", { name: "Cancelar propuesta" }).click();
    await soltarTrasCancelar(s, soltar, 2);
    expect(await texto.inputValue()).toBe("Torta de otoño recién horneada.");
    expect(await borradores.getByRole("button", { name: "Proponer texto" }).isEnabled()).toBe(true);
  });

  it("approves exactly the reviewed content: a review that differs is not decided, the same one is", async () => {
    const { s } = await preparada();
    await s.sql(
      "INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, require_approval, updated_at)" +
        " VALUES ('a1', 1, ?, 'posts', 1, ?)",
      [JSON.stringify([CUENTA]), AHORA],
    );
    const p = s.pagina;
    await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
    await riel(p, "TikTok").click({ timeout: POCO });
    const borradores = p.getByRole("region", { name: "Borradores de TikTok" });
    await borradores
      .getByText("Cada publicación necesita aprobación editorial antes de autorizarla.")
      .waitFor({ timeout: POCO });
    await borradores.getByRole("combobox", { name: "Cuenta" }).selectOption(CUENTA, { timeout: POCO });
    await borradores.getByRole("textbox", { name: "Texto" }).fill("Torta de limón");
    await borradores.getByLabel("Video").setInputFiles(videoMp4());
    await borradores.getByRole("button", { name: "Guardar borrador" }).click();
    await borradores.getByText("Borrador guardado.").waitFor({ timeout: POCO });
    await borradores.getByText("Espera aprobación editorial").waitFor({ timeout: POCO });
    const [post] = (
      await e.nube.control<{ posts: { id: string; caption: string; media: Record<string, string>[] }[] }>(
        "GET",
        "/tiktok/publicaciones",
      )
    ).posts;
    if (!post) throw new Error("no post in the fake");

    await borradores.getByRole("button", { name: "Revisar y autorizar" }).click({ timeout: POCO });
    const dialogo = p.getByRole("dialog", { name: "Revisar y autorizar en TikTok" });
    await dialogo.locator("video[data-visto='si']").waitFor({ timeout: POCO });
    const aprobar = dialogo.getByRole("button", { name: "Aprobar el contenido" });
    const enviar = dialogo.getByRole("button", { name: "Autorizar publicación" });

    // The cloud's review carries a hashtag the owner never saw: nothing is decided.
    const [medio] = post.media;
    await e.nube.ruta("bandeja", "GET", `/social/approvals/review/${post.id}`, {
      veces: 1,
      cuerpo: {
        post_id: post.id,
        schema_version: 1,
        revision: 0,
        huella: "a".repeat(64),
        puede_decidir: true,
        motivo: null,
        approval_status: "pending",
        contenido: {
          titulo: null,
          texto: post.caption,
          hashtags: ["oferta"],
          textos_por_red: {},
          destinos: [],
          redes: [{ platform: "tiktok", format: "video" }],
          medios: [{ tipo: "video", bucket: medio?.bucket, ruta: medio?.storage_path }],
        },
      },
    });
    await aprobar.click({ timeout: POCO });
    await borradores.getByText("El borrador cambió en otro lado. Volvé a cargar.").waitFor({ timeout: POCO });
    const revisiones = async () =>
      (await e.nube.registro()).filter((x: Pedido) => x.ruta.startsWith("/social/approvals/")).map((x) => x.metodo);
    expect(await revisiones()).toEqual(["GET"]);
    expect(await enviar.isDisabled()).toBe(true);

    // The same content: decided once in the cloud, then approved here with the choices, then consented.
    await aprobar.click({ timeout: POCO });
    await dialogo.getByRole("button", { name: "Aprobar el contenido" }).waitFor({ timeout: POCO });
    await expect.poll(revisiones, { timeout: POCO }).toEqual(["GET", "GET", "POST"]);
    const { decisiones } = await e.nube.control<{ decisiones: { post_id: string; decision: string }[] }>(
      "GET",
      "/tiktok/publicaciones",
    );
    expect(decisiones.map((d) => [d.post_id, d.decision])).toEqual([[post.id, "approve"]]);
    await dialogo.locator("video[data-visto='si']").waitFor({ timeout: POCO });
    await dialogo.getByRole("combobox").selectOption("SELF_ONLY");
    await aprobar.click({ timeout: POCO });
    await dialogo.getByText("Contenido aprobado en esta computadora.").waitFor({ timeout: POCO });
    await dialogo.getByRole("checkbox", { name: "Acepto publicar este contenido en TikTok" }).click();
    await expect.poll(() => enviar.isEnabled(), { timeout: POCO }).toBe(true);
    await enviar.click();
    await dialogo.getByText("En la cola de publicación.").waitFor({ timeout: POCO });
    const consentimientos = (await pedidos("/consent")).map(
      (x) => (JSON.parse(x.cuerpo) as { privacy_level: string }).privacy_level,
    );
    expect(consentimientos).toEqual(["SELF_ONLY"]);
  });
});
