import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { POCO, recargar, rutaCaptura, ULTIMA_MIGRACION, usarNavegador, type Sesion } from "./navegador";

// The agent's settings form in Chromium over the real core: what Save writes is read back from the core's store.

const AHORA = "2026-12-16T07:00:00.000Z";
const sesion = usarNavegador();

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

/** Once the store has every migration, one agent is added and the settings open on the journey tab. */
async function formulario(s: Sesion): Promise<Page> {
  const p = s.pagina;
  await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect
    .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
    .toEqual([{ user_version: ULTIMA_MIGRACION }]);
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, ?)",
    [AHORA, AHORA],
  );
  // The agent was written behind the page's back: a fresh load reads it, as a start of the program would.
  await recargar(p);
  await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
  await riel(p, "Recorrido del cliente").click();
  await p.getByLabel("Saludo").waitFor({ timeout: POCO });
  return p;
}

const riel = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre, exact: true });

/** The journey editor opens and takes the focus a frame after the dialog does: typing before that lands elsewhere. */
async function editorAbierto(p: Page, titulo: string) {
  await p.getByRole("button", { name: "Agregar recorrido" }).click();
  const editor = p.getByRole("dialog", { name: titulo });
  const area = editor.locator(".tiptap");
  await expect.poll(() => area.evaluate((e) => e === document.activeElement), { timeout: POCO }).toBe(true);
  return { editor, area };
}

describe("the agent settings form in Chromium over the real core", () => {
  it("saves the greeting, the formatted journey and the hand-over settings where the core reads them", async () => {
    const s = await sesion();
    const p = await formulario(s);
    await p.getByLabel("Saludo").fill("¡Hola! Soy Ana, de la tienda.");
    await riel(p, "Traspaso").click();
    await riel(p, "Recorrido del cliente").click();
    expect(await p.getByLabel("Saludo").inputValue()).toBe("¡Hola! Soy Ana, de la tienda.");

    // The journey: two bullets and a pasted link.
    const { editor, area } = await editorAbierto(p, "Recorrido del cliente");
    await p.keyboard.type("Saludar");
    await p.keyboard.press("Enter");
    await p.keyboard.type("Mostrar precios");
    await p.keyboard.press("ControlOrMeta+a");
    await editor.getByRole("button", { name: "Viñetas" }).click();
    await expect.poll(() => area.locator("ul li").count(), { timeout: POCO }).toBe(2);
    // The editor keeps an empty paragraph after the list: the end of the document is there.
    await p.keyboard.press("ControlOrMeta+End");
    await p.keyboard.type("Ver el ");
    await area.evaluate((el) => {
      const datos = new DataTransfer();
      datos.setData("text/html", '<a href="https://tienda.test/catalogo">Catálogo</a>');
      datos.setData("text/plain", "Catálogo");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: datos, bubbles: true, cancelable: true }));
    });
    await p.screenshot({ path: rutaCaptura("agente-editor-claro.png") });
    await editor.getByRole("button", { name: "Aplicar al formulario" }).click();

    // Follow-ups on without a zone keep Save off.
    await riel(p, "Seguimiento").click();
    await p.getByRole("switch", { name: "Activar el seguimiento" }).check();
    await p.getByText("Elegí la zona horaria en General para activar el seguimiento.").waitFor();
    expect(await p.getByRole("button", { name: "Guardar", exact: true }).isDisabled()).toBe(true);
    await p.getByRole("switch", { name: "Activar el seguimiento" }).uncheck();

    // Hand-over: a Dominican number, a Sunday that ends before it starts, an eleventh address.
    await riel(p, "Traspaso").click();
    await p.getByLabel("País").selectOption("do");
    await p.getByLabel("Número de WhatsApp").fill("555 1234");
    await p.getByLabel("Número de WhatsApp").press("Enter");
    await p.getByText("+1-8095551234").waitFor();
    await p.getByLabel("Usar horario de atención").check();
    const domingo = p.locator('[data-dia="0"]');
    await domingo.getByRole("checkbox").check();
    await domingo.getByLabel("Domingo inicio").fill("17:00");
    await domingo.getByLabel("Domingo fin").fill("09:00");
    await p.getByText("Elegí la hora de inicio y la de fin: el fin tiene que ser después del inicio.").waitFor();
    expect(await p.getByRole("button", { name: "Guardar", exact: true }).isDisabled()).toBe(true);
    await domingo.getByLabel("Domingo fin").fill("19:00");
    for (let i = 0; i < 11; i++) {
      await p.getByLabel("Dirección de correo").fill(`aviso${i}@tienda.test`);
      await p.getByRole("button", { name: "Agregar dirección" }).click();
    }
    await p.getByText("Ya tenés 10 direcciones, que es el máximo.", { exact: false }).waitFor();
    await p.screenshot({ path: rutaCaptura("agente-traspaso-claro.png") });

    await p.getByRole("button", { name: "Guardar", exact: true }).click();
    await p.getByText("Datos guardados").waitFor({ timeout: POCO });

    const [config] = await filas(
      s,
      "SELECT greeting, customer_journey, send_to_human_whatsapp_number, send_to_human_email, send_to_human_hours, cm_instructions FROM dulvo_agente_config",
    );
    expect(config).toMatchObject({
      greeting: "¡Hola! Soy Ana, de la tienda.",
      customer_journey: "• Saludar\n• Mostrar precios\nVer el Catálogo (https://tienda.test/catalogo)",
      send_to_human_whatsapp_number: '["1-8095551234"]',
    });
    expect(JSON.parse(String(config!["send_to_human_email"]))).toHaveLength(10);
    expect(JSON.parse(String(config!["send_to_human_hours"]))).toEqual({
      enabled: true,
      slots: [{ day: 0, start: "17:00", end: "19:00" }],
    });
    expect(await filas(s, "SELECT greeting FROM dulvo_agentes")).toEqual([
      { greeting: "¡Hola! Soy Ana, de la tienda." },
    ]);

    // Reopened, the journey has its formatting; Escape closes the editor and gives the focus back.
    await riel(p, "Recorrido del cliente").click();
    const editar = p.getByRole("button", { name: "Editar recorrido" });
    await editar.click();
    await expect.poll(() => area.locator("ul li").count(), { timeout: POCO }).toBe(2);
    expect(await area.locator("a").getAttribute("href")).toBe("https://tienda.test/catalogo");
    await p.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
    expect(await editar.evaluate((e) => e === document.activeElement)).toBe(true);
    // The settings window is still open: Escape closed only the topmost dialog.
    await p.getByLabel("Saludo").waitFor();
  });

  it("keeps a switched-off Facebook inbox journey's text where the core does not read it", async () => {
    const s = await sesion({ oscuro: true });
    const p = await formulario(s);
    await riel(p, "General").click();
    await p.getByLabel("Nombre del agente").waitFor();
    await p.screenshot({ path: rutaCaptura("agente-general-oscuro.png") });
    await riel(p, "Recorrido del cliente").click();
    await p.getByRole("tab", { name: "Facebook" }).click();
    const { editor } = await editorAbierto(p, "Customer Journey · Facebook · Bandeja de entrada");
    await p.keyboard.type("Preguntar qué busca");
    await p.screenshot({ path: rutaCaptura("agente-editor-oscuro.png") });
    await editor.getByRole("button", { name: "Aplicar al formulario" }).click();
    await p.getByRole("checkbox", { name: "Recorrido del cliente" }).uncheck();
    await p.getByText("Este recorrido está apagado: se guarda, pero el agente no lo usa.").waitFor();
    await p.getByRole("button", { name: "Guardar", exact: true }).click();
    await p.getByText("Datos guardados").waitFor({ timeout: POCO });

    const [fila] = await filas(s, "SELECT cm_instructions FROM dulvo_agente_config");
    const cm = JSON.parse(String(fila!["cm_instructions"])) as { facebook: { inbox: Record<string, unknown> } };
    expect(cm.facebook.inbox).toMatchObject({
      customer_journey: "",
      customer_journey_enabled: false,
      customer_journey_texto: "Preguntar qué busca",
    });
  });

  it("hands the WhatsApp channel to the agent and frees it after a confirmation, in the core's store", async () => {
    const s = await sesion();
    const p = await formulario(s);
    await riel(p, "WhatsApp").click();
    await p.getByRole("button", { name: "Asignar el WhatsApp a Ana" }).click({ timeout: POCO });
    await expect
      .poll(() => filas(s, "SELECT agente_id, agente_pendiente FROM dulvo_canal"), { timeout: POCO })
      .toEqual([{ agente_id: "a1", agente_pendiente: null }]);
    await p.getByText("El WhatsApp lo atiende Ana.").waitFor({ timeout: POCO });
    expect(await p.getByRole("button", { name: "Ana ya tiene el WhatsApp" }).isDisabled()).toBe(true);

    await p.getByRole("button", { name: "Quitar la asignación" }).click();
    await p.getByText("¿Quitar el WhatsApp a Ana?", { exact: false }).waitFor({ timeout: POCO });
    await p
      .getByRole("group", { name: "Quitar la asignación" })
      .getByRole("button", { name: "Quitar la asignación" })
      .click();
    await expect.poll(() => filas(s, "SELECT agente_id FROM dulvo_canal"), { timeout: POCO }).toEqual([]);
    await p.getByRole("button", { name: "Asignar el WhatsApp a Ana" }).waitFor({ timeout: POCO });
  });
  it("keeps the writes done before a refused hand-over write, and the next Save writes the rest", async () => {
    const s = await sesion();
    const p = await formulario(s);
    await p.getByLabel("Saludo").fill("Buenas, soy Ana.");
    await riel(p, "Traspaso").click();
    await p.getByLabel("País").selectOption("do");
    await p.getByLabel("Número de WhatsApp").fill("555 1234");
    await p.getByLabel("Número de WhatsApp").press("Enter");
    await p.getByText("+1-8095551234").waitFor();
    // The journey is the first write of this Save; the hand-over, the next one, never reaches the core.
    await s.rechazar("dulvo_db_execute", "send_to_human_whatsapp_number", "disco lleno");
    const guardar = p.getByRole("button", { name: "Guardar", exact: true });
    await guardar.click();
    await p
      .getByRole("alert")
      .getByText("Volvé a intentarlo. Si continúa, cerrá y abrí la app.")
      .waitFor({ timeout: POCO });
    expect(await p.getByText(/disco lleno/).count()).toBe(0);
    const numeros = () => filas(s, "SELECT greeting, send_to_human_whatsapp_number AS n FROM dulvo_agente_config");
    expect((await numeros())[0]).toMatchObject({ greeting: "Buenas, soy Ana." });
    expect(String((await numeros())[0]!["n"])).not.toContain("809");
    expect(await filas(s, "SELECT greeting FROM dulvo_agentes")).toEqual([{ greeting: "Buenas, soy Ana." }]);

    // What was not written is still unsaved: the next Save writes it.
    await guardar.click({ timeout: POCO });
    await p.getByText("Datos guardados").waitFor({ timeout: POCO });
    expect(await numeros()).toEqual([{ greeting: "Buenas, soy Ana.", n: '["1-8095551234"]' }]);
  });

  it("stores the engine picked in the settings and checks that engine through the core", async () => {
    const s = await sesion({ motor: { modo: "guion", respuesta: "Hola." } });
    const p = await formulario(s);
    // An agent whose engine was never chosen: no card is checked.
    await s.sql("UPDATE dulvo_agentes SET cli = 'codex', cli_elegido = 0 WHERE id = 'a1'");
    await recargar(p);
    await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
    await riel(p, "Motor de IA").click();
    const claude = p.getByRole("radio", { name: "Claude" });
    const estado = () => p.locator('[data-motor="claude"]').getAttribute("data-estado");
    // Discovery has checked the fake engine on opening: what follows the pick is counted from here.
    await expect.poll(estado, { timeout: POCO }).toBe("disponible");
    // The cards wait for the agent's row, which may be read after discovery answered.
    await expect.poll(() => claude.isEnabled(), { timeout: POCO }).toBe(true);
    expect(await claude.isChecked()).toBe(false);
    expect(await p.getByRole("radio", { name: "ChatGPT" }).isChecked()).toBe(false);
    const comprobaciones = async () =>
      (await s.llamadas("dulvo_estado_ia_comprobar")).filter((l) => l.args["cli"] === "claude" && "ok" in l);
    const antes = (await comprobaciones()).length;

    await claude.check();
    await expect
      .poll(() => filas(s, "SELECT cli, cli_elegido FROM dulvo_agentes"), { timeout: POCO })
      .toEqual([{ cli: "claude", cli_elegido: 1 }]);
    await expect.poll(async () => (await comprobaciones()).length, { timeout: POCO }).toBeGreaterThan(antes);
    await expect.poll(estado, { timeout: POCO }).toBe("disponible");
    expect(await claude.isChecked()).toBe(true);
  });
});
