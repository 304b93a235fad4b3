// The automatic-mode band and the bulk hand-back over the real core: taking a chat cancels the running reply in the
// core and leaves the cursor at the end of the composer, a hand-over's reason and waiting time follow the page's
// clock, and "48 horas hacia atrás" gives back exactly the conversations the store finds older.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { crearBase } from "../src/datos/base";
import { AGENTE, MINUTO, sembrarAgentes, sembrarConversacion } from "../src/datos/prueba/semillaBandeja";
import {
  claudeDisponible,
  dejarEnEntrada,
  escenarioMotor,
  POCO,
  recargar,
  rutaCaptura,
  ULTIMA_MIGRACION,
  usarNavegador,
  type Sesion,
} from "./navegador";

const sesion = usarNavegador();
const HORA = 3_600_000;

async function filas(s: Sesion, sql: string, params: unknown[] = []): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: params as never })) as Record<string, unknown>[];
}

async function esquemaListo(s: Sesion): Promise<void> {
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect
    .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
    .toEqual([{ user_version: ULTIMA_MIGRACION }]);
  await sembrarAgentes(crearBase(s.puente.invocar));
}

async function alaBandeja(p: Page): Promise<void> {
  await recargar(p);
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
}

async function abrir(p: Page, id: string): Promise<void> {
  await p.locator(`[data-fila="${id}"]`).click({ timeout: POCO });
  await p.locator(`[data-fila="${id}"][data-abierta]`).waitFor({ timeout: POCO });
}

const banda = (p: Page) => p.locator("[data-banda-ia]");
const caja = (p: Page) => p.getByRole("textbox", { name: "Mensaje" });
const automatic = async (s: Sesion, id: string) =>
  (await filas(s, "SELECT automatic FROM dulvo_conversaciones WHERE id = ?", [id]))[0]?.["automatic"];

describe("the automatic-mode band over the real core", () => {
  it("takes the chat: the core is asked to cancel the reply, the flag is 0 and the cursor ends the composer's text", async () => {
    const s = await sesion();
    await esquemaListo(s);
    await sembrarConversacion(crearBase(s.puente.invocar), {
      id: "c1",
      nombre: "Lucía Pérez",
      numero: "50688001111",
      actividad: MINUTO(1),
      automatic: 1,
    });
    const p = s.pagina;
    await alaBandeja(p);
    await abrir(p, "c1");

    const intervenir = banda(p).getByRole("button", { name: "Intervenir" });
    await intervenir.click({ timeout: POCO });
    await banda(p).getByRole("button", { name: "Devolver al agente" }).waitFor({ timeout: POCO });
    expect(await automatic(s, "c1")).toBe(0);
    await expect
      .poll(() => s.llamadas("dulvo_motor_cancelar"), { timeout: POCO })
      .toEqual([expect.objectContaining({ args: { conversacionId: "c1" } })]);
    expect((await s.llamadas("dulvo_motor_cancelar"))[0]).not.toHaveProperty("error");
    await expect.poll(() => caja(p).evaluate((el) => el === document.activeElement), { timeout: POCO }).toBe(true);
    await p.screenshot({ path: rutaCaptura("banda-manual.png") });

    // Written by hand, given back, taken again: the focus comes back after the text already there.
    await caja(p).pressSequentially("Hola Lucía");
    await banda(p).getByRole("button", { name: "Devolver al agente" }).click();
    await intervenir.waitFor({ timeout: POCO });
    expect(await automatic(s, "c1")).toBe(1);
    expect(
      await filas(s, "SELECT tipo, origen FROM dulvo_control_eventos WHERE conversacion_id = 'c1' ORDER BY seq"),
    ).toEqual([
      { tipo: "toma", origen: "operador" },
      { tipo: "devolucion", origen: "operador" },
    ]);
    await p.screenshot({ path: rutaCaptura("banda-automatico.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "dark"));
    await p.screenshot({ path: rutaCaptura("banda-automatico-oscuro.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "light"));

    // A second quick toggle while the take is still on its way: the band is locked and offers nothing else.
    await s.retener("dulvo_db_execute", "INSERT INTO dulvo_control_eventos");
    await intervenir.click();
    const enCurso = banda(p).getByRole("button", { name: "Interviniendo…" });
    await enCurso.waitFor({ timeout: POCO });
    expect(await enCurso.isDisabled()).toBe(true);
    await enCurso.click({ force: true });
    expect(await banda(p).getByRole("button", { name: "Devolver al agente" }).count()).toBe(0);
    await s.soltar();
    await expect
      .poll(
        () =>
          caja(p).evaluate((el) => {
            const t = el as HTMLTextAreaElement;
            return el === document.activeElement ? [t.value, t.selectionStart, t.selectionEnd] : null;
          }),
        { timeout: POCO },
      )
      .toEqual(["Hola Lucía", 10, 10]);
    expect(await automatic(s, "c1")).toBe(0);
    await expect.poll(async () => (await s.llamadas("dulvo_motor_cancelar")).length, { timeout: POCO }).toBe(2);
    // One take for the two presses.
    expect(await filas(s, "SELECT tipo FROM dulvo_control_eventos WHERE conversacion_id = 'c1' ORDER BY seq")).toEqual([
      { tipo: "toma" },
      { tipo: "devolucion" },
      { tipo: "toma" },
    ]);
  });

  it("takes the chat while the engine is still writing: the finished reply never reaches the child", async () => {
    const pausa = { modo: "pausa", respuesta: "Abrimos a las 9." };
    const s = await sesion({ canal: true, motor: pausa });
    const cache = join(s.puente.datos, "..", "..", ".codex", "cache");
    const empezado = join(cache, "empezado.txt");
    const soltar = join(cache, "soltar");
    escenarioMotor(join(cache, "..", ".."), { ...pausa, empezado, soltar });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = s.pagina;
    await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
    await expect
      .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
      .toEqual([{ user_version: ULTIMA_MIGRACION }]);
    const ahora = new Date().toISOString();
    for (const [sql, params] of [
      [
        "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, context, created_at, updated_at)" +
          " VALUES ('a1', 'Ana', 'claude', 1, 1, 'Panadería Lirio. Abrimos a las 9.', ?, ?)",
        [ahora, ahora],
      ],
      ["INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'a1', ?, ?)", [ahora, ahora]],
    ] as [string, unknown[]][]) {
      await s.sql(sql, params);
    }
    await claudeDisponible(s, false);
    const canal = join(s.puente.datos, "canal");
    mkdirSync(canal, { recursive: true });
    writeFileSync(join(canal, "ensayo.json"), JSON.stringify({ testigo }));
    dejarEnEntrada(canal, "1", { accion: "vinculado", numero: "50670000000", nombre: "Panadería" });
    dejarEnEntrada(canal, "2", {
      record: {
        key: { remoteJid: "50688001111@s.whatsapp.net", fromMe: false, id: "3EB0LENTO" },
        message: { conversation: "¿A qué hora abren?" },
        messageTimestamp: Math.floor(Date.now() / 1000),
        pushName: "Lucía Pérez",
      },
    });

    // The reply turn is running: the engine has its prompt and holds its answer.
    await expect.poll(() => existsSync(empezado), { timeout: POCO }).toBe(true);
    const [{ id } = { id: "" }] = await filas(s, "SELECT id FROM dulvo_conversaciones");
    expect(await filas(s, "SELECT automatic, agent_writing FROM dulvo_conversaciones")).toEqual([
      { automatic: 1, agent_writing: 1 },
    ]);
    await alaBandeja(p);
    await abrir(p, String(id));
    await banda(p).getByRole("button", { name: "Intervenir" }).click({ timeout: POCO });
    await expect
      .poll(() => s.llamadas("dulvo_motor_cancelar"), { timeout: POCO })
      .toEqual([expect.objectContaining({ args: { conversacionId: id } })]);
    expect(await automatic(s, String(id))).toBe(0);

    // The engine answers now; the turn finds the chat taken and ends without settling its reply.
    writeFileSync(soltar, "");
    await expect
      .poll(async () => (await filas(s, "SELECT agent_writing FROM dulvo_conversaciones"))[0]?.["agent_writing"], {
        timeout: POCO,
      })
      .toBe(0);
    expect(await filas(s, "SELECT count(*) AS n FROM dulvo_mensajes WHERE direction = 'outbound'")).toEqual([{ n: 0 }]);
    expect(await filas(s, "SELECT count(*) AS n FROM dulvo_outbox")).toEqual([{ n: 0 }]);
    expect(existsSync(testigo) ? readFileSync(testigo, "utf8") : "").toBe("");
  });

  it("shows a complaint's hand-over with its condition and quote, and the waiting time grows with the page's clock", async () => {
    const s = await sesion();
    await esquemaListo(s);
    const desde = new Date(Date.UTC(2026, 2, 10, 12, 0));
    await sembrarConversacion(crearBase(s.puente.invocar), {
      id: "c1",
      nombre: "Lucía Pérez",
      numero: "50688001111",
      actividad: desde.toISOString(),
      automatic: 0,
    });
    await s.sql(
      "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, tipo_condicion, evidencia," +
        " created_at, updated_at) VALUES ('h1', 'c1', ?, 'condiciones', 'Reclamo de cobro', 'queja', ?, ?, ?)",
      [
        AGENTE,
        JSON.stringify(["me cobraron dos veces", "quiero hablar con alguien"]),
        desde.toISOString(),
        desde.toISOString(),
      ],
    );
    const p = s.pagina;
    await p.clock.install({ time: new Date(desde.getTime() + 5 * 60_000) });
    await alaBandeja(p);
    await abrir(p, "c1");

    const b = banda(p);
    await b.getByText("Pendiente del equipo").waitFor({ timeout: POCO });
    await b.getByText("El agente lo pasó a una persona: Reclamo de cobro").waitFor({ timeout: POCO });
    await b.getByText("Condición que se activó: queja · condición configurada del agente").waitFor({ timeout: POCO });
    await b
      .getByText("Lo que dijo el cliente: “me cobraron dos veces” · “quiero hablar con alguien”")
      .waitFor({ timeout: POCO });
    const minutos = async () => Number(/Esperando hace (\d+) min/.exec((await b.textContent()) ?? "")?.[1] ?? NaN);
    await expect.poll(minutos, { timeout: POCO }).toBeGreaterThanOrEqual(5);
    await p.screenshot({ path: rutaCaptura("banda-espera.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "dark"));
    await p.screenshot({ path: rutaCaptura("banda-espera-oscuro.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "light"));

    // Only a new read moves the time shown: a minute of the page's clock holds two of the 30 s reads.
    const antes = await minutos();
    await p.clock.runFor(60_000);
    await expect.poll(minutos, { timeout: POCO }).toBeGreaterThan(antes);
  });
});

describe("the bulk hand-back over the real core", () => {
  it("gives back the manual conversations older than 48 hours, as the store counts them, and then finds none", async () => {
    const s = await sesion();
    await esquemaListo(s);
    const ahora = Date.UTC(2026, 2, 10, 12, 0);
    const hace = (horas: number) => new Date(ahora - horas * HORA).toISOString();
    const base = crearBase(s.puente.invocar);
    const semillas = [
      { id: "d1", horas: 80, automatic: 0 as const },
      { id: "d2", horas: 49, automatic: 0 as const },
      { id: "d3", horas: 47, automatic: 0 as const },
      { id: "d4", horas: 100, automatic: 1 as const },
      { id: "d5", horas: 2, automatic: 0 as const },
    ];
    for (const [i, d] of semillas.entries())
      await sembrarConversacion(base, {
        id: d.id,
        nombre: `Cliente ${d.id}`,
        numero: `5068800000${String(i)}`,
        actividad: hace(d.horas),
        automatic: d.automatic,
      });
    const manuales = async () =>
      (await filas(s, "SELECT id FROM dulvo_conversaciones WHERE automatic = 0 ORDER BY id")).map((f) => f["id"]);
    const antes = await manuales();

    const p = s.pagina;
    await p.clock.install({ time: new Date(ahora) });
    await alaBandeja(p);
    await p.locator('[data-fila="d5"]').waitFor({ timeout: POCO });

    const devolver = async () => {
      await p.getByRole("button", { name: "Más opciones" }).first().click();
      await p.getByRole("menuitem", { name: "Devolver conversaciones a la IA…" }).click({ timeout: POCO });
      await p.getByRole("radio", { name: "48 horas hacia atrás" }).check({ timeout: POCO });
      await p.getByRole("button", { name: "Aplicar" }).click();
    };
    await devolver();
    const resultado = p.getByRole("dialog", { name: "Conversaciones devueltas a la IA" });
    const texto = (await resultado.getByText(/^Se devolvieron \d+ conversaciones al agente\.$/).textContent({
      timeout: POCO,
    }))!;
    const despues = await manuales();
    const cambiadas = antes.filter((id) => !despues.includes(id));
    expect(cambiadas).toEqual(["d1", "d2"]);
    expect(texto).toBe(`Se devolvieron ${String(cambiadas.length)} conversaciones al agente.`);
    await p.screenshot({ path: rutaCaptura("devolucion-resultado.png") });
    await resultado.getByRole("button", { name: "Listo" }).press("Enter");
    await resultado.waitFor({ state: "detached", timeout: POCO });

    await devolver();
    await p.getByText("No había conversaciones que devolver").waitFor({ timeout: POCO });
    expect(await manuales()).toEqual(despues);
  });
});
