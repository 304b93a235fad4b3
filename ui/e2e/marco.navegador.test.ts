import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import {
  POCO,
  recargar,
  rutaCaptura,
  ULTIMA_MIGRACION,
  usarNavegador,
  type LlamadaRegistrada,
  type Sesion,
} from "./navegador";

const AHORA = "2026-12-16T07:00:00.000Z";

const sesion = usarNavegador();

const pestana = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre });

/** Waits until the element's attribute reads `valor` (null: absent). */
async function esperarAtributo(l: Locator, nombre: string, valor: string | null): Promise<void> {
  await expect.poll(() => l.getAttribute(nombre), { timeout: POCO }).toBe(valor);
}

async function esperarLlamada(
  s: Sesion,
  comando: string,
  cumple: (l: LlamadaRegistrada) => boolean = () => true,
): Promise<LlamadaRegistrada> {
  let hallada: LlamadaRegistrada | undefined;
  await expect
    .poll(async () => (hallada = (await s.llamadas(comando)).find(cumple)) !== undefined, { timeout: POCO })
    .toBe(true);
  return hallada!;
}

/** A store with one agent, added once the page's first start has landed on the agents. */
async function conAgente(s: Sesion, iaEncendida: boolean): Promise<void> {
  await esperarAtributo(pestana(s.pagina, "Agentes"), "aria-current", "page");
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?, ?)",
    [iaEncendida ? 1 : 0, AHORA, AHORA],
  );
  await recargar(s.pagina);
}

function estadoDeBandeja(l: LlamadaRegistrada): string {
  return (l.args as { textos: { estado: string } }).textos.estado;
}

describe("the frame in Chromium over the real core", () => {
  it("migrates a new store, lands once on the guide, and shows the closed card in the closed areas", async () => {
    const s = await sesion({ paginaMigra: true });
    const p = s.pagina;
    await esperarAtributo(pestana(p, "Agentes"), "aria-current", "page");
    expect(await s.puente.invocar("dulvo_db_select", { sql: "PRAGMA user_version", params: [] })).toEqual([
      { user_version: ULTIMA_MIGRACION },
    ]);
    // The page itself took the store there, one migration after another.
    const historia = (await s.llamadas("dulvo_db_execute")).filter((l) =>
      String(l.args["sql"]).startsWith("INSERT INTO dulvo_schema_migrations"),
    );
    expect(historia.map((l) => (l.args["params"] as unknown[])[0])).toEqual(
      Array.from({ length: ULTIMA_MIGRACION }, (_, i) => i + 1),
    );
    for (const nombre of ["Operación", "Probar", "Orvia"]) {
      await esperarAtributo(pestana(p, nombre), "data-cerrada", "si");
      // Playwright takes aria-disabled for disabled; a closed tab is meant to stay clickable.
      await pestana(p, nombre).click({ force: true });
      await p
        .getByText("Para comenzar a usar Tirsa Dulvo primero tenés que")
        .waitFor({ state: "visible", timeout: POCO });
    }
    await p.getByRole("button", { name: "activar un agente" }).click();
    await esperarAtributo(pestana(p, "Agentes"), "aria-current", "page");
    // The version label is what the ready report says the header shows.
    const listo = await esperarLlamada(s, "ui_ready");
    expect((listo.args as { versionShown: string }).versionShown).toBe("ver. 0112260251");
  });

  it("turns an older dark theme key into the chosen theme before the first paint", async () => {
    const s = await sesion({ almacen: { "tirsa-dulvo-theme": "dark" } });
    await esperarAtributo(s.pagina.locator("html"), "data-theme", "dark");
    const guardado = await s.pagina.evaluate(() => [
      localStorage.getItem("tirsa-dulvo-tema-elegido"),
      localStorage.getItem("tirsa-dulvo-theme"),
    ]);
    expect(guardado).toEqual(["dark", null]);
    await recargar(s.pagina);
    await esperarAtributo(s.pagina.locator("html"), "data-theme", "dark");
  });

  it("switches to French, tells the core, and keeps it", async () => {
    const s = await sesion({ paginaMigra: true });
    const p = s.pagina;
    await p.getByRole("button", { name: "Idioma: Español (vos). Cambiar" }).click();
    await p.getByRole("option", { name: "Français" }).click();
    await esperarAtributo(p.locator("html"), "lang", "fr");
    await pestana(p, "Opération").waitFor({ state: "visible", timeout: POCO });
    // A report made while the store is still being migrated fails and is sent again until the core takes it.
    const informe = await esperarLlamada(s, "dulvo_idioma_ui", (l) => l.args["idioma"] === "fr" && "ok" in l);
    expect(informe).toEqual({ comando: "dulvo_idioma_ui", args: { idioma: "fr" }, ok: null });
    expect(await p.evaluate(() => localStorage.getItem("tirsa_dulvo_idioma"))).toBe("fr");
    expect(await p.getByRole("listbox").count()).toBe(0);
    // The tray follows the language.
    await esperarLlamada(s, "dulvo_bandeja_estado", (l) => estadoDeBandeja(l).startsWith("L'IA ne répond pas"));
  });

  it.each([
    { caso: "no agent", agente: null, estado: "La IA no contesta: faltan los primeros pasos" },
    { caso: "the AI switched off", agente: false, estado: "La IA está apagada y no contesta" },
    // Without a linked channel the step is still unknown here, so the tray says it is checking.
    { caso: "an agent with the AI on", agente: true, estado: "Revisando si la IA está contestando…" },
  ])("tells the tray its state with $caso", async ({ agente, estado }) => {
    const s = await sesion();
    if (agente !== null) await conAgente(s, agente);
    const llamada = await esperarLlamada(s, "dulvo_bandeja_estado", (l) => estadoDeBandeja(l) === estado);
    // The bridge has no tray to update, so the core's answer is its failure, which the frame ignores.
    expect(llamada).toMatchObject({
      comando: "dulvo_bandeja_estado",
      args: {
        textos: {
          titulo: `Tirsa Dulvo: ${estado}`,
          estado,
          abrir: "Abrir Tirsa Dulvo",
          salir: "Salir de Tirsa Dulvo…",
        },
        contestando: false,
      },
    });
  });

  it("follows the channel's live state while WhatsApp is linked", async () => {
    const s = await sesion();
    await esperarAtributo(pestana(s.pagina, "Agentes"), "aria-current", "page");
    await s.sql(
      "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?)",
      [AHORA, AHORA],
    );
    await s.sql("INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'a1', ?, ?)", [
      AHORA,
      AHORA,
    ]);
    await recargar(s.pagina);
    const p = s.pagina;
    // The channel child cannot link a real WhatsApp here: its state is scripted, the rest is the real core.
    await s.guionar("dulvo_transporte_estado", [{ ok: { sesionGuardada: true, vinculado: true } }]);
    const luz = p.getByRole("button", { name: /^WhatsApp (conectado|desconectado)$/ });
    await p.evaluate(() => window.dispatchEvent(new Event("focus")));
    await esperarAtributo(luz, "aria-label", "WhatsApp conectado");

    await s.guionar("dulvo_transporte_estado", [{ ok: { sesionGuardada: true, vinculado: false } }]);
    await esperarAtributo(luz, "aria-label", "WhatsApp desconectado");
    // A reply without the session flag changes nothing.
    await s.guionar("dulvo_transporte_estado", [{ ok: {} }]);
    await expect
      .poll(async () => (await s.llamadas("dulvo_transporte_estado")).at(-1)?.ok, { timeout: POCO })
      .toEqual({});
    await esperarAtributo(luz, "aria-label", "WhatsApp desconectado");
    // A read slower than 1,500 ms counts as unknown, which is not unlinked.
    await s.guionar("dulvo_transporte_estado", [{ ok: { sesionGuardada: true, vinculado: false }, demoraMs: 1_800 }]);
    await esperarAtributo(luz, "aria-label", "WhatsApp conectado");
    // A session lost after one was seen is unlinked.
    await s.guionar("dulvo_transporte_estado", [{ ok: { sesionGuardada: false } }]);
    await esperarAtributo(luz, "aria-label", "WhatsApp desconectado");
  });

  it.each([
    { guardado: "2", tecla: "Control+Equal", nivel: 2, queda: "2" },
    { guardado: "1.05", tecla: "Control+Minus", nivel: 0.9, queda: "0.9" },
    { guardado: "1.1", tecla: "Control+Digit0", nivel: 1, queda: null },
  ])("zooms from a stored $guardado with $tecla to $nivel", async ({ guardado, tecla, nivel, queda }) => {
    const s = await sesion({ almacen: { "tirsa-dulvo-zoom": guardado } });
    await esperarLlamada(s, "ui_ready");
    const antes = (await s.llamadas("plugin:webview|set_webview_zoom")).length;
    await s.pagina.keyboard.press(tecla);
    const llamada = await esperarLlamada(s, "plugin:webview|set_webview_zoom", (l) => l.args["value"] === nivel);
    expect(llamada.ok).toBeNull();
    expect((await s.llamadas("plugin:webview|set_webview_zoom")).length).toBe(antes + 1);
    expect(await s.pagina.evaluate(() => localStorage.getItem("tirsa-dulvo-zoom"))).toBe(queda);
  });

  it("keeps the browser's context menu for text fields only", async () => {
    const s = await sesion();
    const p = s.pagina;
    await esperarLlamada(s, "ui_ready");
    const suprimido = (selector: string) =>
      p.evaluate((sel) => {
        const el = document.querySelector(sel) ?? document.body.appendChild(document.createElement("input"));
        return !el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      }, selector);
    expect(await suprimido("header")).toBe(true);
    expect(await suprimido("input")).toBe(false);
  });
});

describe("screenshots of every area", () => {
  it.each([false, true])("dark %s", async (oscuro) => {
    const s = await sesion({ oscuro });
    const p = s.pagina;
    await esperarAtributo(p.locator("html"), "data-theme", oscuro ? "dark" : "light");
    await esperarAtributo(pestana(p, "Agentes"), "aria-current", "page");
    for (const [clave, nombre] of [
      ["activacion", "Agentes"],
      ["operacion", "Operación"],
      ["probar", "Probar"],
      ["orvia", "Orvia"],
      ["feedback", "Feedback"],
    ] as const) {
      await pestana(p, nombre).click({ force: true });
      await esperarAtributo(p.locator("main"), "data-area", clave);
      await p.screenshot({ path: rutaCaptura(`area-${clave}-${oscuro ? "oscuro" : "claro"}.png`) });
    }
  });
});
