// The channels step's cloud connections in Chromium over the real core, against the fake cloud: the Meta pages
// window and the LinkedIn and TikTok section. The bridge's URL opener writes down each address instead of starting a
// browser, and the fake completes the authorisations on command.

import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { ORIGENES } from "../src/nube/origenes";
import { abrirSesion, POCO, recargar, rutaCaptura, type Sesion } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const e = usarNubeFalsa("tl-redes-e2e-");

/** A session with a verified account and a live cloud session, on the channels step. */
async function enCanales(
  nombre: string,
  oscuro = false,
  mas: { zona?: string; antesDeRecargar?: (s: Sesion, sesion: { access_token: string }) => Promise<void> } = {},
): Promise<{ s: Sesion; p: Page; abiertos: string }> {
  const abiertos = join(e.carpeta, `${nombre}-abiertos.txt`);
  const s = await abrirSesion(e.navegador, {
    nube: e.ajustesNube,
    abiertos,
    sinAbrir: true,
    oscuro,
    ...(mas.zona ? { zona: mas.zona } : {}),
  });
  e.abiertas.push(s);
  const minted = await e.nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", {
    sub: "u-1",
  });
  await s.abrir();
  const p = s.pagina;
  await p.locator("[data-guia=guia]").waitFor({ timeout: POCO });
  const ahora = new Date().toISOString();
  await s.sql(
    "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', ?, 'u-1', ?, ?)",
    [ahora, ahora, ahora],
  );
  await s.sql(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, ?, ?)",
    [minted.access_token, minted.refresh_token, new Date(Date.now() + 3_600_000).toISOString(), ahora, ahora],
  );
  // The addresses the fake hands out must name the inbox as the interface knows it.
  await e.nube.control("POST", "/origen-bandeja", { origen: ORIGENES.bandeja });
  await mas.antesDeRecargar?.(s, minted);
  await recargar(p);
  await abrirCanales(p);
  return { s, p, abiertos };
}

async function abrirCanales(p: Page): Promise<void> {
  await p.locator('.guia-paso[data-paso="canales"]').getByRole("button").click({ timeout: POCO });
  await expect
    .poll(() => p.locator("[data-guia=guia]").getAttribute("data-abierto"), { timeout: POCO })
    .toBe("canales");
}

const leidos = (archivo: string) =>
  existsSync(archivo)
    ? readFileSync(archivo, "utf8")
        .split("\n")
        .filter((l) => l !== "")
    : [];

describe("the channels step's cloud connections", () => {
  it("links a Facebook page through the warning and the browser", async () => {
    const { p, abiertos } = await enCanales("meta");
    const tile = p.locator('[data-canal="facebook"]');
    // Read with the cloud's (empty) page list: no page, so not active.
    await expect.poll(() => tile.getAttribute("data-estado"), { timeout: POCO }).toBe("inactivo");
    await tile.click();
    const ventana = p.getByRole("dialog", { name: "Conexión con Meta" });
    await ventana.getByText("Todo listo para conectar").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("redes-meta-claro.png") });
    await ventana.getByRole("button", { name: "Conectar con Facebook" }).click();
    const aviso = p.getByRole("alertdialog", { name: "Antes de abrir Facebook" });
    await aviso.waitFor({ timeout: POCO });
    // The focus starts on Cancelar and Tab keeps it inside the warning.
    await p.keyboard.press("Tab");
    await p.keyboard.press("Tab");
    expect(await aviso.evaluate((a) => a.contains(document.activeElement))).toBe(true);
    await aviso.getByRole("button", { name: "Entendido, abrir Facebook" }).click();
    await expect.poll(() => leidos(abiertos).length, { timeout: POCO }).toBe(1);
    const abierta = new URL(leidos(abiertos)[0]!);
    expect(abierta.pathname).toBe("/dulvo/meta/oauth/begin/");
    expect(abierta.searchParams.get("ticket")).toBeTruthy();
    await ventana.getByText("Esperando la autorización en Meta…").waitFor({ timeout: POCO });

    await e.nube.control("POST", "/meta/completar", {
      pagina: { page_id: "pg-1", page_name: "Tortas Ana", platform: "facebook", selected: true },
    });
    await ventana.getByText("¡Tu página quedó vinculada!").waitFor({ timeout: POCO });
    await ventana.getByRole("button", { name: "Listo, cerrar" }).click();
    await expect.poll(() => tile.getAttribute("data-estado"), { timeout: POCO }).toBe("activo");
    // A linked Meta page is a linked channel: the guide counts the step done.
    await expect
      .poll(() => p.locator('.guia-paso[data-paso="canales"]').getAttribute("data-estado"), { timeout: POCO })
      .toBe("hecho");
  });

  it("stops polling Meta after 40 tries on the page clock, says so, and polls again on demand", async () => {
    const { p } = await enCanales("meta-demora", true, {
      antesDeRecargar: async (s) => {
        await s.pagina.clock.install();
      },
    });
    const estados = async () =>
      (await e.nube.registro()).filter((r) => r.ruta.startsWith("/dulvo/v1/meta/oauth/status")).length;
    await p.locator('[data-canal="instagram"]').click({ timeout: POCO });
    const ventana = p.getByRole("dialog", { name: "Conexión con Meta" });
    await ventana.getByRole("button", { name: "Conectar con Instagram" }).click({ timeout: POCO });
    await ventana.getByText("Esperando la autorización en Meta…").waitFor({ timeout: POCO });
    const demorado = ventana.getByText(/Pasaron 120 segundos y todavía no vemos la autorización/);
    // One period at a time, as often as it takes: how the page groups its timers is not assumed. The next period
    // runs only once the fake has answered every poll so far: a period run while a poll waits for its answer would
    // bring that poll's own ceiling, on the same clock, closer than the fake can answer on a loaded machine.
    let periodos = 0;
    await expect
      .poll(
        async () => {
          if (await demorado.isVisible()) return true;
          if ((await estados()) < periodos) return false;
          await p.clock.runFor(3_000);
          periodos++;
          return false;
        },
        { timeout: POCO, interval: 20 },
      )
      .toBe(true);
    // The fake logs a request once answered: the log may trail the page by a moment.
    await expect.poll(estados, { timeout: POCO }).toBe(40);
    await p.screenshot({ path: rutaCaptura("redes-meta-demorado-oscuro.png") });
    // Late, it no longer polls, however long the page waits.
    await p.clock.runFor(60_000);
    expect(await estados()).toBe(40);
    await ventana.getByRole("button", { name: "Volver a comprobar" }).click();
    await expect
      .poll(
        async () => {
          await p.clock.runFor(3_000);
          return estados();
        },
        { timeout: POCO, interval: 20 },
      )
      .toBeGreaterThan(40);
    await expect(demorado.isVisible()).resolves.toBe(false);
  });

  it("connects LinkedIn, shows the chooser of two pages and links the one chosen", async () => {
    const { p, abiertos } = await enCanales("social", true);
    const seccion = p.getByRole("region", { name: "LinkedIn y TikTok" });
    await seccion.getByRole("button", { name: "Conectar LinkedIn" }).click({ timeout: POCO });
    await expect.poll(() => leidos(abiertos).length, { timeout: POCO }).toBe(1);
    expect(new URL(leidos(abiertos)[0]!).pathname).toMatch(/^\/dulvo\/linkedin\/oauth\/begin\//);
    await seccion.getByText(/Terminá de conectar LinkedIn en tu navegador/).waitFor({ timeout: POCO });

    await e.nube.control("POST", "/social/completar", {
      eleccion: { accounts: [{ external_id: "org-1", display_name: "Tienda" }, { external_id: "org-2" }] },
    });
    const elegir = seccion.getByRole("group", { name: "¿Qué páginas querés conectar?" });
    await elegir.waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("redes-social-oscuro.png") });
    await elegir.getByRole("checkbox", { name: "Tienda" }).check();
    await elegir.getByRole("button", { name: "Conectar las elegidas" }).click();
    await seccion.getByText("Listo: Tienda ya está conectada.").waitFor({ timeout: POCO });
    const pedido = (await e.nube.registro()).find((r) => r.ruta.startsWith("/dulvo/v1/social/connections/choices/"));
    expect(JSON.parse(pedido?.cuerpo ?? "null")).toEqual({ external_ids: ["org-1"] });
    await seccion.locator('[data-red="linkedin"]').getByText("Tienda").waitFor({ timeout: POCO });
  });
  it("reads a bare review date as that day west of UTC and says when a page choice has expired", async () => {
    await e.nube.control("POST", "/social/oferta", {
      networks: {
        linkedin: { availability: "approved", can_connect: true, test_mode: false },
        tiktok: { availability: "review", can_connect: false, test_mode: false, review_since: "2025-03-01" },
      },
    });
    const { p } = await enCanales("vencida", false, { zona: "America/Los_Angeles" });
    const seccion = p.getByRole("region", { name: "LinkedIn y TikTok" });
    await seccion.getByText("En revisión desde el 1 de marzo de 2025.").waitFor({ timeout: POCO });
    await seccion.screenshot({ path: rutaCaptura("redes-social-claro.png") });

    await seccion.getByRole("button", { name: "Conectar LinkedIn" }).click({ timeout: POCO });
    await seccion.getByText(/Terminá de conectar LinkedIn en tu navegador/).waitFor({ timeout: POCO });
    const { choice_id } = await e.nube.control<{ choice_id: string }>("POST", "/social/completar", {
      eleccion: { accounts: [{ external_id: "org-1", display_name: "Tortas" }, { external_id: "org-2" }] },
    });
    const elegir = seccion.getByRole("group", { name: "¿Qué páginas querés conectar?" });
    await elegir.waitFor({ timeout: POCO });
    await e.nube.control("POST", "/social/vencer", { choice_id });
    await elegir.getByRole("checkbox", { name: "Tortas" }).check();
    await elegir.getByRole("button", { name: "Conectar las elegidas" }).click();
    await seccion
      .getByText("Se terminó el tiempo para elegir. Volvé a conectar LinkedIn para elegir de nuevo.")
      .waitFor({ timeout: POCO });
  });

  it("lists the inbox's read-only social listing, without actions, when the cloud API has none", async () => {
    await e.nube.control("POST", "/social/oferta", {
      networks: {
        linkedin: { availability: "approved", can_connect: true, test_mode: false },
        tiktok: { availability: "review", can_connect: false, test_mode: false, review_since: "2025-03-01" },
      },
    });
    // The cloud API lists nothing (404): the inbox's listing for this installation's institution is shown instead.
    await e.nube.ruta("api", "GET", "/dulvo/v1/social/connections", { estado: 404, cuerpo: { detail: "no" } });
    const { p } = await enCanales("solo-lectura", false, {
      antesDeRecargar: async (s, { access_token }) => {
        const provision = (await (
          await e.nube.fetch(`${e.nube.origenes.api}/dulvo/v1/provision`, {
            method: "POST",
            headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" },
            body: "{}",
          })
        ).json()) as { institution_id: string; configuration_id: string };
        await s.pagina.evaluate(
          (v) => localStorage.setItem("tirsa-dulvo-provision", v),
          JSON.stringify({ institutionId: provision.institution_id, configurationId: provision.configuration_id }),
        );
      },
    });
    const seccion = p.getByRole("region", { name: "LinkedIn y TikTok" });
    await seccion.getByText("En revisión desde el 1 de marzo de 2025.").waitFor({ timeout: POCO });
    await seccion.getByText("Contestá los comentarios de las páginas de empresa de LinkedIn.").waitFor();
    // Nothing to connect, unlink or choose.
    await expect(seccion.getByRole("button").count()).resolves.toBe(0);
    expect(
      (await e.nube.registro()).some((r) => r.servidor === "bandeja" && r.ruta.startsWith("/social/connections/")),
    ).toBe(true);
  });
});
