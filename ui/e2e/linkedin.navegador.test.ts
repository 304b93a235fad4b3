import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { claudeDisponible, abrirSesion, POCO, rutaCaptura, type Sesion } from "./navegador";
import { guardarSesionNube, sembrarSinPagina, usarNubeFalsa } from "./nubeEnNavegador";

// The agent's WhatsApp, engine and LinkedIn sections in Chromium over the real core, with the maker's cloud (and its
// LinkedIn social API) leading to the fake.

const AHORA = "2026-12-16T07:00:00.000Z";
const e = usarNubeFalsa("tl-linkedin-e2e-");

async function sesion(motor?: Record<string, unknown>): Promise<Sesion> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, ...(motor ? { motor } : {}) });
  e.abiertas.push(s);
  return s;
}

/** A verified cloud account with a live session of the fake's, and one agent; read by a fresh load of the page. */
async function conCuentaYAgente(s: Sesion, iaLista = false): Promise<void> {
  await s.pagina.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await sembrarSinPagina(s, async () => {
    await guardarSesionNube(e, s, 3_600_000, true);
    await s.sql(
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, ?)",
      [AHORA, AHORA],
    );
    if (iaLista) {
      await claudeDisponible(s, true);
      // Something to write about: without any material the writer refuses.
      await s.sql("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'", [
        "Panadería Lirio. Pan integral cada mañana desde las 9.",
      ]);
    }
  });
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

  it("drafts a requested post through the core's writer with the engine and publishes it once approved", async () => {
    const s = await sesion({ modo: "fijo", respuesta: "  Pan integral cada mañana en Panadería Lirio.  " });
    await conCuentaYAgente(s, true);
    await e.nube.control("POST", "/linkedin/pagina", { account_id: "pg-1", display_name: "Panadería Lirio" });
    const p = s.pagina;
    await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
    await riel(p, "LinkedIn").click({ timeout: POCO });
    const lirio = p.locator("li.linkedin-pagina").filter({ hasText: "Panadería Lirio" });
    await lirio.getByRole("button", { name: "Vincular" }).click({ timeout: POCO });
    await lirio.getByRole("radio", { name: "Publicaciones", exact: true }).check();
    await lirio.getByRole("button", { name: "Vincular" }).click();
    await lirio.getByText("Guardado.").waitFor({ timeout: POCO });

    await lirio.getByRole("textbox", { name: "Tema (opcional)" }).fill("pan integral");
    await lirio.getByRole("button", { name: "Pedir una publicación" }).click();
    const revisar = p
      .getByRole("region", { name: "Publicaciones para revisar" })
      .or(p.locator("section", { hasText: "Publicaciones para revisar" }));
    const borrador = revisar.getByRole("listitem").filter({ hasText: "Borrador para Panadería Lirio" });
    await borrador
      .getByText("Pan integral cada mañana en Panadería Lirio.", { exact: true })
      .waitFor({ timeout: POCO });
    const redactados = (await s.llamadas("dulvo_linkedin_redactar")).filter((l) => "ok" in l);
    expect(redactados).toHaveLength(1);
    expect(redactados[0]!.args).toMatchObject({ agenteId: "a1", tema: "pan integral" });
    const publicaciones = async () =>
      (await e.nube.registro())
        .filter((r) => /\/pages\/pg-1\/posts\/text(\?|$)/.test(r.ruta))
        .map((r) => JSON.parse(r.cuerpo) as { text: string; publish: boolean; client_post_id: string });
    // Sent to wait for the owner's approval, with the drafted text trimmed (each engine pass may ask again about the
    // same post, by its client id, still without publishing).
    await expect.poll(async () => (await publicaciones()).length, { timeout: POCO }).toBeGreaterThan(0);
    const antes = await publicaciones();
    expect(new Set(antes.map((c) => c.client_post_id)).size).toBe(1);
    expect(antes.every((c) => c.text === "Pan integral cada mañana en Panadería Lirio." && !c.publish)).toBe(true);

    await borrador.getByRole("button", { name: "Aprobar y publicar" }).click({ timeout: POCO });
    await p.getByText("Publicada.", { exact: true }).waitFor({ timeout: POCO });
    const publicadas = (await publicaciones()).filter((c) => c.publish);
    expect(publicadas).toEqual([expect.objectContaining({ client_post_id: antes[0]!.client_post_id, publish: true })]);
    await borrador.waitFor({ state: "detached", timeout: POCO });
    // The drafter ran once: approving sends the stored text, it does not write another.
    expect((await s.llamadas("dulvo_linkedin_redactar")).filter((l) => "ok" in l)).toHaveLength(1);
  });
});
