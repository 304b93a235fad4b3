// The agent step in Chromium over the real core, on a page of its own built from e2e/paginas: a fresh store, the
// owner's typing, and what the core's store holds afterwards.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import es from "../src/i18n/diccionarios/es.json";
import { abrirSesion, lanzarNavegador, POCO, rutaCaptura, type Sesion } from "./navegador";

const EJEMPLO = es.activacion.agente.ejemplos.muebles.texto;

let navegador: Browser;
let pagina: string;
const abiertas: Sesion[] = [];

beforeAll(async () => {
  pagina = mkdtempSync(join(tmpdir(), "tl-paso-agente-"));
  await build({
    root: resolve(import.meta.dirname, "paginas"),
    base: "/",
    logLevel: "warn",
    configFile: false,
    build: { outDir: pagina, emptyOutDir: true, rollupOptions: { input: "pasoAgente.html" } },
  });
  navegador = await lanzarNavegador();
});
afterEach(async () => {
  while (abiertas.length > 0) await abiertas.pop()!.cerrar();
});
afterAll(async () => {
  await navegador.close();
  rmSync(pagina, { recursive: true, force: true });
});

async function sesion(): Promise<Sesion> {
  const s = await abrirSesion(navegador, { interfaz: pagina, ruta: "/pasoAgente.html" });
  abiertas.push(s);
  return s;
}

async function agentes(s: Sesion) {
  return (await s.puente.invocar("dulvo_db_select", {
    sql: "SELECT id, name, context FROM dulvo_agentes WHERE deleted_at IS NULL",
    params: [],
  })) as { id: string; name: string; context: string }[];
}

async function escribirNombre(p: Page, nombre: string) {
  const campo = p.getByRole("textbox", { name: "Nombre del agente" });
  await campo.waitFor({ state: "visible", timeout: POCO });
  await campo.fill(nombre);
}

async function usarEjemplo(p: Page, titulo: string) {
  await p.getByRole("button", { name: "Ver ejemplos" }).click();
  const ventana = p.getByRole("dialog", { name: "Ejemplos de instrucciones" });
  await ventana.locator("li", { hasText: titulo }).getByRole("button", { name: "Usar este ejemplo" }).click();
  await ventana.waitFor({ state: "detached", timeout: POCO });
}

describe("the agent step in Chromium over the real core", () => {
  it("saves Muebles Sol with the shop template: the store gets one agent with the template as its context", async () => {
    const s = await sesion();
    const p = s.pagina;
    await escribirNombre(p, "Muebles Sol");
    await usarEjemplo(p, "Una tienda");
    await p.screenshot({ path: rutaCaptura("paso-agente.png") });
    await p.getByRole("button", { name: "Guardar y continuar" }).click();
    await p.locator('main[data-paso="fuera"]').waitFor({ timeout: POCO });
    const guardados = await agentes(s);
    expect(guardados).toEqual([{ id: expect.any(String) as string, name: "Muebles Sol", context: EJEMPLO }]);
    const [config] = (await s.puente.invocar("dulvo_db_select", {
      sql: "SELECT pronoun_type, customer_journey, send_to_human_message FROM dulvo_agente_config WHERE agente_id = ?",
      params: [guardados[0]!.id],
    })) as unknown[];
    expect(config).toEqual({ pronoun_type: "tú", customer_journey: "", send_to_human_message: "" });
  });

  it("asks through the guard when the owner leaves with edits, and its save writes them", async () => {
    const s = await sesion();
    const p = s.pagina;
    await escribirNombre(p, "Clínica Norte");
    await usarEjemplo(p, "Una clínica o consultorio");
    await p.getByRole("button", { name: "Salir" }).click();
    const pregunta = p.getByRole("alertdialog", { name: "Hay cambios sin guardar" });
    await pregunta.getByRole("button", { name: "Seguir editando" }).click();
    expect(await agentes(s)).toEqual([]);
    await p.getByRole("button", { name: "Salir" }).click();
    await pregunta.getByRole("button", { name: "Guardar" }).click();
    await p.locator('main[data-paso="fuera"]').waitFor({ timeout: POCO });
    expect(await agentes(s)).toMatchObject([
      { name: "Clínica Norte", context: es.activacion.agente.ejemplos.clinica.texto },
    ]);
  });
});
