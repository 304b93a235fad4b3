// The cloud rows of the unified list, in Chromium over the real core and the fake cloud: a tag filter leaves no
// cloud row; a cloud conversation archived here keeps its snapshot while the cloud forgets it and comes back when
// restored; the AI-general switch asks before pausing; a CRM request opens a cloud conversation; and a reply whose
// request was in flight when the program was killed stays blocked after the restart.

import { mkdtempSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import {
  abrirBandeja,
  AHORA,
  bandejaMixta,
  esperar,
  filaNube,
  GUARDAR,
  guardados,
  llavesAbiertas,
  PROVISION_CORTA,
} from "./bandejaMixta";
import { filas } from "./conversacionSembrada";
import { abrirSesion, POCO } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const e = usarNubeFalsa("tl-lista-nube-e2e-");

const lista = (p: Page) => p.locator(".lista-panel");
const fila = (p: Page, clave: string) => p.locator(`li[data-fila="${clave}"]`);
const filasNube = (p: Page) => p.locator('li[data-fila^="nube:"]');
const pestana = (p: Page, nombre: string) => p.getByRole("tab", { name: new RegExp(`^${nombre}`) });
const actualizarNube = (p: Page) =>
  p.getByRole("button", { name: "Actualizar las conversaciones de redes y web" }).click({ timeout: POCO });

async function filtrarPorEtiqueta(p: Page, etiqueta: string): Promise<void> {
  await p.getByRole("button", { name: "Más opciones" }).first().click({ timeout: POCO });
  await p.getByRole("menuitem", { name: "Filtros…" }).click({ timeout: POCO });
  const filtros = p.getByRole("dialog", { name: "Filtros" });
  await filtros.getByRole("button", { name: etiqueta }).click({ timeout: POCO });
  await filtros.getByRole("button", { name: "Aceptar" }).click();
  await filtros.waitFor({ state: "detached", timeout: POCO });
}

describe("cloud rows in the unified list", () => {
  it("lists no cloud row while a tag filter is on, and every row again once it is off", async () => {
    const { s, p } = await bandejaMixta(e, {
      n1: filaNube("Nube Ana", "2026-12-16T08:00:00.000000Z"),
      n2: filaNube("Nube Beto", "2026-12-16T06:00:00.000000Z"),
    });
    await s.sql(
      "INSERT INTO dulvo_tags (id, agente_id, nombre, created_at, updated_at) VALUES ('t1', 'a1', 'VIP', ?, ?)",
      [AHORA, AHORA],
    );
    await s.sql(
      "INSERT INTO dulvo_conversacion_tags (conversacion_id, tag_id, agente_id, created_at) VALUES ('c-local', 't1', 'a1', ?)",
      [AHORA],
    );
    await abrirBandeja(s, PROVISION_CORTA);
    await expect.poll(() => filasNube(p).count(), { timeout: POCO }).toBe(2);
    await lista(p).getByText("Lucía Local", { exact: true }).waitFor({ timeout: POCO });
    await expect.poll(() => pestana(p, "Todas").textContent(), { timeout: POCO }).toBe("Todas3");

    await filtrarPorEtiqueta(p, "VIP");
    await expect.poll(() => pestana(p, "Todas").textContent(), { timeout: POCO }).toBe("Todas1");
    expect(await filasNube(p).count()).toBe(0);
    await lista(p).getByText("Lucía Local", { exact: true }).waitFor({ timeout: POCO });

    await filtrarPorEtiqueta(p, "VIP");
    await expect.poll(() => filasNube(p).count(), { timeout: POCO }).toBe(2);
    expect(await pestana(p, "Todas").textContent()).toBe("Todas3");
  }, 120_000);

  it("keeps an archived cloud conversation from its snapshot while the cloud no longer lists it, and restores it", async () => {
    // Whole rows, as the cloud lists them: a snapshot needs the agent and the epoch too.
    const completa = (nombre: string, interaccion: string) => ({
      ...filaNube(nombre, interaccion),
      agent_id: "cfg-1",
      unix_epoch: Date.parse(interaccion) / 1000,
    });
    const ana0 = completa("Nube Ana", "2026-12-16T08:00:00.000000Z");
    const beto = completa("Nube Beto", "2026-12-16T06:00:00.000000Z");
    const { s, p } = await bandejaMixta(e, { n1: ana0, n2: beto });
    const ana = fila(p, "nube:web:n1");
    await ana.waitFor({ timeout: POCO });
    await ana.hover();
    await ana.getByRole("button", { name: "Archivar", exact: true }).click({ timeout: POCO });
    await p
      .getByRole("alertdialog", { name: "¿Archivar conversación?" })
      .getByRole("button", { name: "Archivar" })
      .click();
    await ana.waitFor({ state: "detached", timeout: POCO });
    const [marca] = await filas(s, "SELECT canal, stable_id, snapshot_json FROM dulvo_conversaciones_archivadas");
    expect(marca).toMatchObject({ canal: "web", stable_id: "n1" });
    expect(JSON.parse(String(marca!["snapshot_json"]))).toMatchObject({ name: "Nube Ana", channel: "web" });

    // The cloud forgets it; a new preview of the other row shows the list was read again.
    await e.nube.control("POST", "/bandeja", {
      conversaciones: { n1: null, n2: { ...beto, last_message_preview: "otra vez" } },
    });
    await actualizarNube(p);
    await lista(p).getByText("otra vez").waitFor({ timeout: POCO });
    await pestana(p, "Archivadas").click();
    await ana.waitFor({ timeout: POCO });
    await ana.getByText("Nube Ana", { exact: true }).waitFor({ timeout: POCO });
    await ana.getByText("Archivada", { exact: true }).waitFor({ timeout: POCO });

    // Listed again and restored: back among every conversation, no longer archived.
    await e.nube.control("POST", "/bandeja", {
      conversaciones: { n1: ana0, n2: { ...beto, last_message_preview: "y otra" } },
    });
    await actualizarNube(p);
    await pestana(p, "Todas").click();
    await lista(p).getByText("y otra").waitFor({ timeout: POCO });
    expect(await ana.count()).toBe(0);
    await pestana(p, "Archivadas").click();
    await ana.hover({ timeout: POCO });
    await ana.getByRole("button", { name: "Desarchivar" }).click({ timeout: POCO });
    await p
      .getByRole("alertdialog", { name: "¿Desarchivar conversación?" })
      .getByRole("button", { name: "Desarchivar" })
      .click();
    await ana.waitFor({ state: "detached", timeout: POCO });
    await pestana(p, "Todas").click();
    await ana.getByText("Nube Ana", { exact: true }).waitFor({ timeout: POCO });
    expect(await ana.getByText("Archivada", { exact: true }).count()).toBe(0);
    expect(await filas(s, "SELECT canal, stable_id, snapshot_json FROM dulvo_conversaciones_archivadas")).toEqual([]);
  }, 120_000);

  it("asks before pausing the AI everywhere: cancelling changes nothing, confirming pauses it", async () => {
    const { s, p } = await bandejaMixta(e, {}, { iaEncendida: true });
    const interruptor = p.getByRole("switch", { name: "IA" });
    await expect.poll(() => interruptor.getAttribute("aria-checked"), { timeout: POCO }).toBe("true");
    const iaGuardada = async () =>
      (await filas(s, "SELECT ai_enabled FROM dulvo_agentes WHERE id = 'a1'"))[0]?.["ai_enabled"];

    await interruptor.click();
    const pregunta = p.getByRole("alertdialog", { name: "¿Pausar la IA en todas las conversaciones?" });
    await pregunta.getByRole("button", { name: "Cancelar" }).click({ timeout: POCO });
    await pregunta.waitFor({ state: "detached", timeout: POCO });
    await expect.poll(() => interruptor.evaluate((b) => b === document.activeElement), { timeout: POCO }).toBe(true);
    expect(await interruptor.getAttribute("aria-checked")).toBe("true");
    expect(await iaGuardada()).toBe(1);

    await interruptor.click();
    await pregunta.getByRole("button", { name: "Pausar la IA" }).click({ timeout: POCO });
    await expect.poll(() => interruptor.getAttribute("aria-checked"), { timeout: POCO }).toBe("false");
    expect(await iaGuardada()).toBe(0);
  }, 120_000);

  it("holds a CRM request until the cloud list is read, then opens the row of the one channel it is listed with", async () => {
    const LISTA = "/agents/agent-conversation-v2/";
    await e.nube.ruta("bandeja", "POST", LISTA, { retener: true });
    const { p } = await bandejaMixta(e, {
      f1: { ...filaNube("Nube Comentario", AHORA), channel: "facebook_comment" },
    });
    await lista(p).getByText("Lucía Local", { exact: true }).waitFor({ timeout: POCO });
    await esperar(async () => (await e.nube.registro()).some((r) => r.ruta.startsWith(LISTA)));
    await p.evaluate(() =>
      (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
        "dulvo-crm-abrir",
        { canal: "facebook", conversacionId: "f1" },
      ),
    );
    await e.nube.ruta("bandeja", "POST", LISTA, {});
    await e.nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta: LISTA });
    const panel = p.locator(".nube-panel");
    await panel.getByText("Nube Comentario").first().waitFor({ timeout: POCO });
    expect(await fila(p, "nube:facebook_comment:f1").locator('[aria-current="true"]').count()).toBe(1);
  }, 120_000);
});

describe("a cloud reply across a crash", () => {
  it("keeps a reply whose request was in flight when the program was killed blocked after the restart", async () => {
    const hogar = mkdtempSync(join(e.carpeta, "hogar-"));
    const conversaciones = { n1: filaNube("Nube Ana", AHORA) };
    const { s, p } = await bandejaMixta(e, conversaciones, { hogar });
    await lista(p).getByText("Nube Ana", { exact: true }).click({ timeout: POCO });
    const texto = "Te confirmo el turno";
    let caja = p.locator(".nube-panel").getByRole("textbox", { name: "Mensaje" });
    let boton = p.locator(".nube-panel").getByRole("button", { name: "Enviar (Enter)" });
    await e.nube.ruta("bandeja", "POST", GUARDAR, { retener: true });
    await caja.fill(texto);
    await expect.poll(() => boton.isEnabled(), { timeout: POCO }).toBe(true);
    await caja.press("Enter");
    await esperar(async () => (await guardados(e)).length === 1);
    const [llave] = await llavesAbiertas(s);
    expect(llave).toBe((await guardados(e))[0]!.client_message_id);

    // Killed while the cloud holds the request: its answer is never read.
    e.abiertas.splice(e.abiertas.indexOf(s), 1);
    await s.puente.matar();
    await s.contexto.close();
    await e.nube.ruta("bandeja", "POST", GUARDAR, {});

    const s2 = await abrirSesion(e.navegador, { nube: e.ajustesNube, hogar });
    e.abiertas.push(s2);
    const p2 = await abrirBandeja(s2, PROVISION_CORTA);
    await lista(p2).getByText("Nube Ana", { exact: true }).click({ timeout: POCO });
    const panel = p2.locator(".nube-panel");
    await panel.getByText("Sin confirmar", { exact: true }).waitFor({ timeout: POCO });
    expect(await llavesAbiertas(s2)).toEqual([llave]);
    caja = panel.getByRole("textbox", { name: "Mensaje" });
    boton = panel.getByRole("button", { name: "Enviar (Enter)" });
    // Another text may go, so the composer is ready; the same one stays blocked, even by Enter.
    await caja.fill("Otra cosa");
    await expect.poll(() => boton.isEnabled(), { timeout: POCO }).toBe(true);
    await caja.fill(texto);
    expect(await boton.isDisabled()).toBe(true);
    await caja.press("Enter");
    await caja.fill("Otra cosa");
    await expect.poll(() => boton.isEnabled(), { timeout: POCO }).toBe(true);
    await caja.press("Enter");
    await esperar(async () => (await guardados(e)).length === 2);
    expect((await guardados(e)).map((g) => g.content)).toEqual([texto, "Otra cosa"]);
  }, 120_000);
});
