import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { abrirSesion, POCO, rutaCaptura, type Sesion } from "./navegador";
import { guardarSesionNube, usarNubeFalsa } from "./nubeEnNavegador";

// The agent's WhatsApp, engine and LinkedIn sections in Chromium over the real core, with the maker's cloud (and its
// LinkedIn social API) leading to the fake.

const AHORA = "2026-12-16T07:00:00.000Z";
const e = usarNubeFalsa("tl-linkedin-e2e-");

async function sesion(): Promise<Sesion> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube });
  e.abiertas.push(s);
  return s;
}

/** A verified cloud account with a live session of the fake's, and one agent; read by a fresh load of the page. */
async function conCuentaYAgente(s: Sesion): Promise<void> {
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await guardarSesionNube(e, s, 3_600_000, true);
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, ?)",
    [AHORA, AHORA],
  );
  await s.pagina.reload();
}

const riel = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre, exact: true });

describe("the agent's LinkedIn pages in Chromium over the real core", () => {
  it("links a page in the mode left free, by keyboard too, and shows the three sections in light and dark", async () => {
    const s = await sesion();
    await conCuentaYAgente(s);
    await e.nube.control("POST", "/linkedin/pagina", {
      account_id: "pg-1",
      display_name: "Panadería Lirio",
      others: [{ agent_id: "a2", agent_name: "Beto", comments_enabled: false, posts_enabled: true }],
    });
    await e.nube.control("POST", "/linkedin/pagina", { account_id: "pg-2", display_name: "Lirio Eventos" });
    const p = s.pagina;
    await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
    await riel(p, "LinkedIn").click({ timeout: POCO });

    const lirio = p.getByRole("listitem").filter({ hasText: "Panadería Lirio" });
    await lirio.getByText("Beto atiende las publicaciones.").waitFor({ timeout: POCO });
    await lirio.getByRole("button", { name: "Vincular" }).click();
    expect(await lirio.getByRole("radio", { name: "Comentarios", exact: true }).isChecked()).toBe(true);
    expect(await lirio.getByRole("radio", { name: "Publicaciones", exact: true }).isDisabled()).toBe(true);
    expect(await lirio.getByRole("radio", { name: "Comentarios y publicaciones" }).isDisabled()).toBe(true);
    await lirio.getByRole("button", { name: "Vincular" }).click();
    await lirio.getByText("Guardado.").waitFor({ timeout: POCO });
    const [fila] = (await s.puente.invocar("dulvo_db_select", {
      sql: "SELECT datos FROM dulvo_linkedin_local WHERE clase = 'pagina' AND clave = 'pg-1'",
      params: [],
    })) as { datos: string }[];
    expect(JSON.parse(fila?.datos ?? "{}")).toMatchObject({
      ajustes: { comments_enabled: true, posts_enabled: false, posts_need_approval: true, posts_per_week: 0 },
    });

    // Radios move by arrows; the question closes on Escape; the card folds and unfolds with Enter.
    const eventos = p.getByRole("listitem").filter({ hasText: "Lirio Eventos" });
    await eventos.getByRole("button", { name: "Vincular" }).click();
    await eventos.getByRole("radio", { name: "Comentarios y publicaciones" }).focus();
    await p.keyboard.press("ArrowUp");
    await expect
      .poll(() => eventos.getByRole("radio", { name: "Publicaciones", exact: true }).isChecked(), { timeout: POCO })
      .toBe(true);
    await eventos.getByRole("button", { name: "Cancelar" }).click();
    await lirio.getByRole("button", { name: "Desvincular" }).click();
    const pregunta = p.getByRole("group", { name: "¿Dejar de atender Panadería Lirio con este agente?" });
    await pregunta.waitFor({ timeout: POCO });
    await p.keyboard.press("Escape");
    await pregunta.waitFor({ state: "detached", timeout: POCO });
    const resumen = p.locator("summary", { hasText: "LinkedIn" });
    await resumen.focus();
    await p.keyboard.press("Enter");
    await lirio.waitFor({ state: "hidden", timeout: POCO });
    await p.keyboard.press("Enter");
    await lirio.waitFor({ state: "visible", timeout: POCO });

    for (const esquema of ["light", "dark"] as const) {
      await p.emulateMedia({ colorScheme: esquema });
      const nombre = esquema === "light" ? "claro" : "oscuro";
      await riel(p, "LinkedIn").click();
      await p.getByText("Beto atiende las publicaciones.").waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`linkedin-${nombre}.png`), fullPage: true });
      await riel(p, "WhatsApp").click();
      await p
        .getByRole("button", { name: /WhatsApp/ })
        .first()
        .waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`whatsapp-${nombre}.png`), fullPage: true });
      await riel(p, "Motor de IA").click();
      await p.getByRole("radio").first().waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`motor-${nombre}.png`), fullPage: true });
    }
  });
});
