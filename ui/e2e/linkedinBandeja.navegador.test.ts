// The LinkedIn engine's comment threads in the unified inbox, in Chromium over the real core and the fake cloud: the
// threads stay listed with the notice when a later page of the cloud list fails, and a new comment in an automatic
// LinkedIn thread is never answered by the cloud responder, which still answers a cloud customer.

import { describe, expect, it } from "vitest";

import { filas } from "./conversacionSembrada";
import { abrirSesion, POCO, type Sesion } from "./navegador";
import { guardarSesionNube, sembrarSinPagina, usarNubeFalsa } from "./nubeEnNavegador";

const INST = "inst-1";
const GUARDAR = "/agents/save-message/";
const e = usarNubeFalsa("tl-linkedin-bandeja-e2e-");

// The engine's scope for the fake's first provision (inst-1, cfg-1), the account guardarSesionNube writes and agent a1.
const SCOPE = JSON.stringify([
  "linkedin",
  JSON.stringify([JSON.stringify(["cuenta", "ana@ejemplo.com"]), "u-1"]),
  "a1",
  "cfg-1",
  INST,
]);

const comentario = (id: string, seq: number, texto: string, hace: number) => ({
  network: "linkedin",
  id,
  account_id: "pg-1",
  conversation_id: "hilo-1",
  seq,
  control_version: 1,
  text: texto,
  status: "pending",
  reply: null,
  thread: { control_version: 1, holder: "agent", can_reply_as_person: true },
  can_reply: true,
  page_name: "Panadería Lirio",
  author_name: "Luis Mora",
  author_id: null,
  comment_id: null,
  parent_id: null,
  thread_id: null,
  post_id: "post-1",
  post_text: "Pan integral desde las 9",
  commented_at: new Date(Date.now() - hace).toISOString(),
  closed_reason: null,
});

async function guardarRegistro(s: Sesion, clase: string, clave: string, datos: unknown): Promise<void> {
  await s.sql(
    "INSERT INTO dulvo_linkedin_local (scope, clase, clave, datos, updated_at) VALUES (?, ?, ?, ?, ?)" +
      " ON CONFLICT (scope, clase, clave) DO UPDATE SET datos = excluded.datos",
    [SCOPE, clase, clave, JSON.stringify(datos), new Date().toISOString()],
  );
}

/** 25 older cloud rows whose list fails from its second page on, and one automatic cloud row. */
function nubeConPaginaRota(): Record<string, unknown> {
  const viejas = Object.fromEntries(
    Array.from({ length: 25 }, (_, i) => [
      `c-${String(i).padStart(2, "0")}`,
      {
        name: `Cliente ${String(i).padStart(2, "0")}`,
        channel: "web",
        automatic: false,
        seen: true,
        institution_id: INST,
        unix_epoch: 1_700_000_000 - i * 60,
      },
    ]),
  );
  return {
    conversaciones: {
      ...viejas,
      auto: { name: "Nube Auto", channel: "web", automatic: true, institution_id: INST, unix_epoch: 1_700_000_600 },
    },
    listaRotaDesde: 1,
  };
}

/** The fake's inbox as `nube` says, a signed-in verified account, agent a1 with its AI on, the LinkedIn thread of `primero`. */
async function bandejaConLinkedIn(nube: Record<string, unknown>, primero: Record<string, unknown>): Promise<Sesion> {
  await e.nube.control("POST", "/bandeja", nube);
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, motor: { modo: "fijo", respuesta: "Con gusto" } });
  e.abiertas.push(s);
  // Read at the page's next start only.
  await s.pagina.evaluate(
    ([clave, valor]) => localStorage.setItem(clave!, valor!),
    ["tirsa-dulvo-provision", JSON.stringify({ institutionId: INST, configurationId: "cfg-1" })],
  );
  await sembrarSinPagina(s, async () => {
    await guardarSesionNube(e, s, 3_600_000, true);
    const ahora = new Date().toISOString();
    await s.sql(
      "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, ai_enabled, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, 1, 1, ?, ?)",
      [ahora, ahora],
    );
    await guardarRegistro(s, "comentario", String(primero.id), primero);
    await guardarRegistro(s, "hilo", "hilo-1", {
      id: "hilo-1",
      visto: false,
      automatico: true,
      version: 1,
      nombre: "Luis Mora",
    });
  });
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
  return s;
}

const guardados = async () =>
  (await e.nube.registro())
    .filter((r) => r.ruta === GUARDAR)
    .map((r) => (JSON.parse(r.cuerpo) as { conversation_id: string }).conversation_id);

async function esperar(condicion: () => Promise<boolean>): Promise<void> {
  await expect.poll(condicion, { timeout: 60_000, interval: 50 }).toBe(true);
}

describe("LinkedIn comments in the unified inbox", () => {
  it("keeps the LinkedIn thread listed with the notice when the cloud's second page fails, and never answers it", async () => {
    const s = await bandejaConLinkedIn(nubeConPaginaRota(), comentario("lk-1", 1, "¿Hacen envíos a Heredia?", 60_000));
    const p = s.pagina;
    const lista = p.locator(".lista-panel");
    await p.getByText("No se pudieron leer las conversaciones de los otros canales.", { exact: false }).waitFor({
      timeout: POCO,
    });
    await lista.getByText("Luis Mora", { exact: true }).waitFor({ timeout: POCO });
    await lista.getByText("Cliente 00", { exact: true }).waitFor({ timeout: POCO });
    // The second cloud page never came: its rows are not listed.
    expect(await lista.getByText("Cliente 24", { exact: true }).count()).toBe(0);

    // A new comment in the automatic thread reaches the follower as a customer message once the engine writes.
    await guardarRegistro(s, "comentario", "lk-2", comentario("lk-2", 2, "¿Y a Cartago?", 1_000));
    await lista.getByText("Luis Mora", { exact: true }).click();
    const panel = p.locator(".nube-panel");
    await panel.getByText("¿Y a Cartago?").waitFor({ timeout: POCO });
    await esperar(async () => {
      const [h] = await filas(s, "SELECT datos FROM dulvo_linkedin_local WHERE clase = 'hilo' AND clave = 'hilo-1'");
      return (JSON.parse(typeof h?.datos === "string" ? h.datos : "{}") as { visto?: boolean }).visto === true;
    });

    // The cloud responder is live: a cloud customer is answered; the LinkedIn thread got nothing from it.
    await esperar(async () => (await e.nube.control<{ abiertos: number }>("GET", "/sse/abiertos")).abiertos === 1);
    await e.nube.control("POST", "/bandeja/mensaje", {
      conversacion: "auto",
      mensaje: { content: "hola", unix_epoch: 1_700_000_700 },
      avisar: true,
    });
    await esperar(async () => (await guardados()).includes("auto"));
    expect(await guardados()).toEqual(["auto"]);
    // Neither the agent's reply nor the do-not-contact report: no call to the core carries the LinkedIn comment.
    const reportes = await s.llamadas("dulvo_crm_negativa_nube");
    expect(reportes.some((l) => JSON.stringify(l.args).includes("hola"))).toBe(true);
    const conComentario = (await s.llamadas()).filter(
      (l) => !l.comando.startsWith("dulvo_db_") && JSON.stringify(l.args).includes("Cartago"),
    );
    expect(conComentario).toEqual([]);
    const [r] = await filas(s, "SELECT count(*) AS n FROM dulvo_linkedin_local WHERE clase = 'respuesta'");
    expect(Number(r?.n)).toBe(0);
  }, 120_000);

  it("sends a person's reply in a LinkedIn thread through the engine, once, and shows it in the thread", async () => {
    // The same comment in the fake's social API and in the engine's records, as a pass would have left it.
    const enNube = await e.nube.control<Record<string, unknown>>("POST", "/linkedin/comentario", {
      id: "lk-1",
      account_id: "pg-1",
      conversation_id: "hilo-1",
      text: "¿Tienen pan sin gluten?",
      author_name: "Luis Mora",
    });
    const s = await bandejaConLinkedIn({ conversaciones: {} }, enNube);
    const p = s.pagina;
    await p.locator(".lista-panel").getByText("Luis Mora", { exact: true }).click({ timeout: POCO });
    const panel = p.locator(".nube-panel");
    await panel.getByText("¿Tienen pan sin gluten?").waitFor({ timeout: POCO });
    const caja = panel.getByRole("textbox", { name: "Mensaje" });
    await caja.fill("Sí, los martes y jueves.");
    const boton = panel.getByRole("button", { name: "Enviar (Enter)" });
    await expect.poll(() => boton.isEnabled(), { timeout: POCO }).toBe(true);
    await caja.press("Enter");
    // Settled by the engine's proven answer: its record is "sent" and the send intention is gone.
    const registro = async () => {
      const [r] = await filas(s, "SELECT datos FROM dulvo_linkedin_local WHERE clase = 'respuesta' AND clave = 'lk-1'");
      return JSON.parse(typeof r?.datos === "string" ? r.datos : "{}") as Record<string, unknown>;
    };
    await esperar(async () => (await registro()).estado === "sent");
    expect(await registro()).toMatchObject({ autor: "human", texto: "Sí, los martes y jueves." });
    await esperar(async () => {
      const [f] = await filas(s, "SELECT contenido FROM dulvo_envios_pendientes WHERE id = 'local'");
      return !f || !String(f.contenido).includes("martes");
    });
    const { respuestas } = await e.nube.control<{ respuestas: Record<string, unknown>[] }>("GET", "/linkedin/estado");
    expect(respuestas).toMatchObject([{ comment_id: "lk-1", text: "Sí, los martes y jueves.", author: "human" }]);
    expect(await guardados()).toEqual([]);
    // The warning goes once the page's own write of the settled intention has returned and the thread is drawn
    // again, which can come after the row is seen gone.
    await expect.poll(() => panel.getByText("Sin confirmar").count(), { timeout: POCO }).toBe(0);
    await panel.locator(".nube-burbuja").getByText("Sí, los martes y jueves.").waitFor({ timeout: POCO });
  }, 120_000);
});
