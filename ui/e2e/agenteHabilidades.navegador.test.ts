import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import {
  abrirSesion,
  POCO,
  recargar,
  rutaCaptura,
  ULTIMA_MIGRACION,
  type OpcionesSesion,
  type Sesion,
} from "./navegador";
import { guardarSesionNube, sembrarSinPagina, usarNubeFalsa } from "./nubeEnNavegador";

// The agent's skills, files and prices sections in Chromium over the real core.

const AHORA = "2026-12-16T07:00:00.000Z";
// One browser for the file, with the maker's cloud leading to the fake; the core's cloud is aimed at it too.
const e = usarNubeFalsa("tl-habilidades-e2e-");
async function sesion(opciones: OpcionesSesion = {}): Promise<Sesion> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, ...opciones });
  e.abiertas.push(s);
  return s;
}

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

const RESERVA = "https://tirsa.example/calendar/ana/consulta";

const CRM_FALSO = resolve(import.meta.dirname, "..", "..", "tests", "fakes", "crm.mjs");

/** The stand-in companion CRM on this session's mailbox (beside the data folder), with its state kept beside it. */
function crmFalso(s: Sesion): (...argumentos: string[]) => Record<string, unknown> {
  const raiz = join(dirname(s.puente.datos), "com.belmo.tirsa-enlace");
  const estado = join(dirname(s.puente.datos), "crm-falso.json");
  return (orden, ...resto) =>
    JSON.parse(
      execFileSync(process.execPath, [CRM_FALSO, orden, raiz, estado, ...resto], { encoding: "utf8" }),
    ) as Record<string, unknown>;
}

const riel = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre, exact: true });
const tarjeta = (p: Page, clave: string) => p.locator(`[data-habilidad="${clave}"]`);

/** Opens the settings of the one agent on `seccion`, once the page has read what the store holds. */
async function abrirSeccion(p: Page, seccion: string): Promise<void> {
  await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
  await riel(p, seccion).click({ timeout: POCO });
}

async function conAgente(s: Sesion): Promise<void> {
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect
    .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
    .toEqual([{ user_version: ULTIMA_MIGRACION }]);
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, ?)",
    [AHORA, AHORA],
  );
  await s.sql(
    "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, updated_at) " +
      "VALUES ('a1', 'crm', 0, 'Anotá los pedidos', '{\"origen\":\"mostrador\"}', 2, ?), " +
      "('a1', 'agenda', 0, 'Ofrecé turnos', '{\"duracion\":30}', 2, ?)",
    [AHORA, AHORA],
  );
  // Written behind the page's back: a fresh load reads it, as a start of the program would.
  await recargar(s.pagina);
}

describe("the agent's skills, files and prices in Chromium over the real core", () => {
  it("resolves two windows saving the agenda: the second keeps its draft over the first one's calendar choice", async () => {
    const s = await sesion();
    await conAgente(s);
    // The agent's calendar comes from the cloud: a verified account and a calendar with a booking link.
    await guardarSesionNube(e, s, 3_600_000, true);
    await e.nube.control("POST", "/agenda", { calendar: { name: "Consultorio", booking_link: RESERVA } });
    const primera = s.pagina;
    const segunda = await s.contexto.newPage();
    await segunda.goto(s.origen);
    for (const p of [primera, segunda]) {
      await abrirSeccion(p, "Habilidades");
      await tarjeta(p, "agenda").getByText("Versión 2").waitFor({ timeout: POCO });
    }

    // The first window chooses the calendar, a change of the skill's settings, and saves at revision 2.
    await tarjeta(primera, "agenda")
      .getByRole("combobox", { name: "Calendario" })
      .selectOption(RESERVA, { timeout: POCO });
    await tarjeta(primera, "agenda").getByRole("button", { name: "Guardar", exact: true }).click();
    await tarjeta(primera, "agenda").getByText("Guardado", { exact: true }).waitFor({ timeout: POCO });

    // The second one, still at revision 2, changes the instructions.
    await tarjeta(segunda, "agenda").getByRole("button", { name: "Editar instrucciones" }).click();
    const caja = tarjeta(segunda, "agenda").getByRole("textbox", { name: "Instrucciones" });
    await caja.fill("Ofrecé turnos de mañana");
    await tarjeta(segunda, "agenda").getByRole("button", { name: "Guardar", exact: true }).click();
    await tarjeta(segunda, "agenda")
      .getByText(/Alguien guardó esta habilidad/)
      .waitFor({ timeout: POCO });
    await tarjeta(segunda, "agenda").getByRole("button", { name: "Revisar la versión guardada" }).click();
    await tarjeta(segunda, "agenda").getByText("Versión guardada: 3").waitFor({ timeout: POCO });
    await segunda.screenshot({ path: rutaCaptura("habilidades-comparar-claro.png"), fullPage: true });
    await tarjeta(segunda, "agenda").getByRole("button", { name: "Conservar mi borrador" }).click();
    await tarjeta(segunda, "agenda").getByRole("button", { name: "Guardar", exact: true }).click();
    await tarjeta(segunda, "agenda").getByText("Guardado", { exact: true }).waitFor({ timeout: POCO });

    const [fila] = await filas(
      s,
      "SELECT enabled, instructions, settings, revision FROM dulvo_agente_habilidades WHERE clave = 'agenda'",
    );
    expect(fila).toMatchObject({ enabled: 0, instructions: "Ofrecé turnos de mañana", revision: 4 });
    expect(JSON.parse(String(fila?.["settings"]))).toEqual({
      duracion: 30,
      calendar_booking_link: RESERVA,
      calendar_name: "Consultorio",
    });

    // By keyboard: the editor, still open, gives the focus back to its button on Escape.
    await caja.focus();
    await segunda.keyboard.press("Escape");
    const boton = tarjeta(segunda, "agenda").getByRole("button", { name: "Editar instrucciones" });
    await expect.poll(() => boton.evaluate((e) => e === document.activeElement), { timeout: POCO }).toBe(true);
    expect(await caja.count()).toBe(0);
  });

  it("checks a save whose answer was lost after the core committed it, and then reads it as saved", async () => {
    const s = await sesion();
    await conAgente(s);
    const p = s.pagina;
    await abrirSeccion(p, "Habilidades");
    await tarjeta(p, "crm").getByText("Versión 2").waitFor({ timeout: POCO });
    await s.perderRespuesta("dulvo_db_execute", "UPDATE dulvo_agente_habilidades", "la respuesta no llegó");

    await tarjeta(p, "crm").getByRole("switch").press("Space");
    await tarjeta(p, "crm").getByRole("button", { name: "Guardar", exact: true }).click();
    await tarjeta(p, "crm")
      .getByText("No se pudo confirmar si se guardó. Comprobalo antes de seguir.")
      .waitFor({ timeout: POCO });
    expect(await filas(s, "SELECT enabled, revision FROM dulvo_agente_habilidades WHERE clave = 'crm'")).toEqual([
      { enabled: 1, revision: 3 },
    ]);
    expect(await tarjeta(p, "crm").getByRole("button", { name: "Guardar", exact: true }).isDisabled()).toBe(true);

    await tarjeta(p, "crm").getByRole("button", { name: "Comprobar guardado" }).click();
    await tarjeta(p, "crm").getByText("Guardado", { exact: true }).waitFor({ timeout: POCO });
    // The checked copy stands at the stored revision: the next save goes through without a conflict.
    await tarjeta(p, "crm").getByRole("switch").press("Space");
    await tarjeta(p, "crm").getByRole("button", { name: "Guardar", exact: true }).click();
    await expect
      .poll(() => filas(s, "SELECT enabled, revision FROM dulvo_agente_habilidades WHERE clave = 'crm'"), {
        timeout: POCO,
      })
      .toEqual([{ enabled: 0, revision: 4 }]);
  });

  it("blocks online sales without a store or link, then shows the linked store's sales in the interface's locale and keeps them, marked stale, when the cloud fails", async () => {
    const s = await sesion();
    await conAgente(s);
    const p = s.pagina;

    // No store and no payment link: online sales switched on cannot be saved.
    await sembrarSinPagina(s, async () => {
      await guardarSesionNube(e, s, 3_600_000, true);
      await e.nube.control("POST", "/estado", { tienda: { connected: false, reason: "sin_tienda" } });
    });
    await abrirSeccion(p, "Habilidades");
    await tarjeta(p, "ecommerce").getByRole("textbox", { name: "Enlace de pago" }).waitFor({ timeout: POCO });
    await tarjeta(p, "ecommerce").getByRole("switch").press("Space");
    await tarjeta(p, "ecommerce")
      .getByText("Escribí el enlace de pago para activar las ventas en línea.")
      .waitFor({ timeout: POCO });
    expect(await tarjeta(p, "ecommerce").getByRole("button", { name: "Guardar", exact: true }).isDisabled()).toBe(true);

    await e.nube.control("POST", "/estado", { tienda: { connected: true, provider: "woocommerce" } });
    const resumen = {
      origin: "dulvo",
      conversation_ref: null,
      sales: { count: 3, totals: [{ currency: "USD", amount: "1234.50" }] },
      pending_payment: 1,
      not_counted: 0,
    };
    await e.nube.ruta("api", "GET", "/dulvo/v1/store/sales", { cuerpo: resumen });
    await recargar(p);
    await abrirSeccion(p, "Habilidades");
    const panel = tarjeta(p, "ecommerce").locator("[data-ventas]");
    await tarjeta(p, "ecommerce").getByText("Ventas: 3").waitFor({ timeout: POCO });
    // es-CR groups the thousands and writes a decimal comma.
    await tarjeta(p, "ecommerce")
      .getByText(/1.234,50/)
      .waitFor();
    expect(await panel.getAttribute("data-ventas")).toBe("frescas");

    await e.nube.ruta("api", "GET", "/dulvo/v1/store/sales", { cortar: true });
    await tarjeta(p, "ecommerce").getByRole("button", { name: "Actualizar" }).click();
    await tarjeta(p, "ecommerce")
      .getByText("No se pudo actualizar: estas cifras pueden estar desactualizadas.")
      .waitFor({ timeout: POCO });
    expect(await tarjeta(p, "ecommerce").getByText("Ventas: 3").isVisible()).toBe(true);
    const pedidos = (await e.nube.registro()).filter((r) => r.ruta.startsWith("/dulvo/v1/store/sales"));
    expect(pedidos.length).toBeGreaterThanOrEqual(2);
    expect(pedidos.every((r) => r.cabeceras["authorization"]?.startsWith("Bearer "))).toBe(true);
  });

  it("pairs with the companion CRM through the real core: a code, the CRM's greeting approved, then unpaired after asking", async () => {
    // The background start runs the link's own thread, which is what finds the CRM's greeting.
    const s = await sesion({ canal: true });
    await conAgente(s);
    const p = s.pagina;
    const crm = crmFalso(s);
    await abrirSeccion(p, "Habilidades");
    const bloque = tarjeta(p, "crm").locator("[data-crm]");
    await expect.poll(() => bloque.getAttribute("data-crm"), { timeout: POCO }).toBe("sin_emparejar");

    await tarjeta(p, "crm").getByRole("button", { name: "Conectar", exact: true }).click();
    await expect.poll(() => bloque.getAttribute("data-crm"), { timeout: POCO }).toBe("esperando_codigo");
    const codigo = (await tarjeta(p, "crm").locator("[data-codigo-crm]").textContent()) ?? "";
    expect(codigo).toMatch(/^[A-Z2-7]{4}(-[A-Z2-7]{1,4})+$/);
    await tarjeta(p, "crm").getByText("Esperando a la app de CRM…").waitFor();

    // The CRM answers the code with its greeting; the link's next pass finds it.
    crm("pair", codigo);
    const saludoPendiente = async () =>
      ((await s.puente.invocar("dulvo_crm_enlace_estado")) as { saludoPendiente?: unknown }).saludoPendiente;
    await expect.poll(saludoPendiente, { timeout: POCO }).toBe(true);
    // The window hands the core's notice to the page, as the shell does; this bridge has no window of its own.
    await p.evaluate(() =>
      (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
        "dulvo-crm-enlace",
        { clase: "saludo" },
      ),
    );
    const saludo = tarjeta(p, "crm")
      .getByRole("group")
      .filter({ hasText: "La app de CRM quiere conectarse. ¿Aceptás?" });
    await saludo.getByRole("button", { name: "Aceptar", exact: true }).click({ timeout: POCO });
    await expect.poll(() => bloque.getAttribute("data-crm"), { timeout: POCO }).toBe("emparejado");
    await tarjeta(p, "crm").getByText("La app de CRM está conectada.").waitFor();
    expect(crm("await-answer")).toMatchObject({ tipo: "aprobado", cuerpo: { app: "tirsa-dulvo" } });

    // Unpairing asks first: the question alone changes nothing, and cancelling keeps the link.
    await tarjeta(p, "crm").getByRole("button", { name: "Desconectar", exact: true }).click();
    const pregunta = tarjeta(p, "crm")
      .getByRole("group")
      .filter({ hasText: "¿Desconectar la app de CRM? Deja de recibir oportunidades." });
    await pregunta.getByRole("button", { name: "Cancelar", exact: true }).click();
    expect(await pregunta.count()).toBe(0);
    expect(await s.llamadas("dulvo_crm_enlace_desemparejar")).toEqual([]);
    expect(await bloque.getAttribute("data-crm")).toBe("emparejado");

    await tarjeta(p, "crm").getByRole("button", { name: "Desconectar", exact: true }).click();
    await pregunta.getByRole("button", { name: "Sí, desconectar", exact: true }).click();
    await expect.poll(() => bloque.getAttribute("data-crm"), { timeout: POCO }).toBe("sin_emparejar");
    await tarjeta(p, "crm").getByRole("button", { name: "Conectar", exact: true }).waitFor();
    // The CRM is told, sealed under the key the pairing agreed on.
    expect((crm("collect").mensajes as { tipo: string }[]).map((m) => m.tipo)).toEqual(["desemparejado"]);
  });

  it("shows the skills, files and prices sections in light and dark, and a re-chosen price option writes nothing", async () => {
    const s = await sesion();
    await conAgente(s);
    const p = s.pagina;
    await abrirSeccion(p, "Habilidades");
    await tarjeta(p, "crm").getByText("Versión 2").waitFor({ timeout: POCO });

    await riel(p, "Precios").click();
    const documentos = p.getByRole("radio", { name: /De mis documentos/ });
    await expect.poll(() => documentos.isChecked(), { timeout: POCO }).toBe(true);
    expect(await p.getByRole("radio", { name: /De mi tienda/ }).isDisabled()).toBe(true);
    const antes = (await s.llamadas("dulvo_db_execute")).length;
    await documentos.focus();
    await p.keyboard.press("Space");
    await documentos.click({ force: true });
    await p.getByText("Ahora el agente toma los precios de tus documentos.").waitFor();
    expect((await s.llamadas("dulvo_db_execute")).length).toBe(antes);

    for (const esquema of ["light", "dark"] as const) {
      await p.emulateMedia({ colorScheme: esquema });
      const nombre = esquema === "light" ? "claro" : "oscuro";
      await riel(p, "Habilidades").click();
      await tarjeta(p, "crm").getByText("Versión 2").waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`habilidades-${nombre}.png`), fullPage: true });
      await riel(p, "Documentos").click();
      await p.getByText("Todavía no hay archivos para enviar.").waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`archivos-${nombre}.png`), fullPage: true });
      await riel(p, "Precios").click();
      await p.getByText("Ahora el agente toma los precios de tus documentos.").waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`precios-${nombre}.png`), fullPage: true });
    }
  });
});
