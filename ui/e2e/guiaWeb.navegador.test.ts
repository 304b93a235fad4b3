// The web chat widget window of the activation guide in Chromium over the real core, against the fake cloud: the
// chat is prepared once, the appearance save carries only what changed, a wide picture reaches the cloud as a small
// PNG, the site lands in the account row, and closing with edits names the tabs.

import { readdirSync } from "node:fs";
import { resolve } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { abrirSesion, POCO, rutaCaptura, type Sesion } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const e = usarNubeFalsa("tl-guia-web-e2e-");

const VERSION = Number(
  readdirSync(resolve(import.meta.dirname, "../src/datos/migraciones"))
    .filter((a) => a.endsWith(".sql"))
    .sort()
    .at(-1)!
    .split("_")[0],
);

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

/** A page whose store has a verified account and a live session with the fake, started again over them. */
async function sesionConCuenta(oscuro: boolean): Promise<Sesion> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, oscuro });
  e.abiertas.push(s);
  await expect
    .poll(async () => (await filas(s, "PRAGMA user_version"))[0]?.["user_version"], { timeout: POCO })
    .toBe(VERSION);
  const minted = await e.nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", {
    sub: "u-1",
  });
  const ahora = new Date().toISOString();
  await s.sql(
    "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', ?, 'u-1', ?, ?)",
    [ahora, ahora, ahora],
  );
  await s.sql(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, ?, ?)",
    [minted.access_token, minted.refresh_token, new Date(Date.now() + 3_600_000).toISOString(), ahora, ahora],
  );
  await s.pagina.reload();
  return s;
}

async function abrirVentana(p: Page): Promise<void> {
  // The guide settles its first measurement after the page starts and may reopen its welcome meanwhile: the step is
  // asked for until it is the open one.
  const guia = p.locator("[data-guia=guia]");
  await expect
    .poll(
      async () => {
        if ((await guia.getAttribute("data-abierto")) !== "canales") {
          await p.locator('.guia-paso[data-paso="canales"]').getByRole("button").click({ timeout: POCO });
        }
        return guia.getAttribute("data-abierto");
      },
      { timeout: POCO },
    )
    .toBe("canales");
  await p.locator('[data-canal="web"]').click({ timeout: POCO });
  await p.getByRole("dialog", { name: "Chat en tu sitio web" }).waitFor({ timeout: POCO });
}

const pedidosApi = async (metodo: string, ruta: string) =>
  (await e.nube.registro()).filter((r) => r.servidor === "api" && r.metodo === metodo && r.ruta === ruta);

/** A 4,000 × 1,000 PNG drawn by the page itself. */
async function pngAncho(p: Page): Promise<Buffer> {
  const b64 = await p.evaluate(async () => {
    const c = document.createElement("canvas");
    c.width = 4000;
    c.height = 1000;
    const x = c.getContext("2d")!;
    x.fillStyle = "#c0392b";
    x.fillRect(0, 0, 4000, 1000);
    x.fillStyle = "#ffffff";
    x.fillRect(200, 200, 600, 600);
    const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), "image/png"));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = "";
    for (const n of bytes) s += String.fromCharCode(n);
    return btoa(s);
  });
  return Buffer.from(b64, "base64");
}

describe("the web chat widget window", () => {
  it("prepares once, saves only the changed look, sends a small icon, stores the site and guards the close", async () => {
    const s = await sesionConCuenta(false);
    const p = s.pagina;
    await abrirVentana(p);
    const ventana = p.getByRole("dialog", { name: "Chat en tu sitio web" });
    await p.screenshot({ path: rutaCaptura("guia-web-preparar-claro.png") });

    await ventana.getByRole("button", { name: "Preparar el chat de tu sitio" }).click();
    const snippet = ventana.locator("[data-snippet]");
    await snippet.waitFor({ timeout: POCO });
    expect(await snippet.inputValue()).toBe("<script></script>");
    expect(await pedidosApi("POST", "/dulvo/v1/provision")).toHaveLength(1);

    // A second opening uses the stored provision.
    await ventana.getByRole("button", { name: "Cerrar", exact: true }).click();
    await ventana.waitFor({ state: "detached", timeout: POCO });
    await p.locator('[data-canal="web"]').click();
    await ventana.locator("[data-letra]").waitFor({ timeout: POCO });
    expect(await pedidosApi("POST", "/dulvo/v1/provision")).toHaveLength(1);

    await ventana.locator('[data-color="header_text"]').fill("#000000");
    await ventana.locator("[data-letra]").fill("30");
    await p.screenshot({ path: rutaCaptura("guia-web-colores-claro.png") });
    await ventana.getByRole("button", { name: "Guardar apariencia" }).click();
    await ventana.getByText("Guardado: así se va a ver el chat en tu sitio.").waitFor({ timeout: POCO });
    const [patch] = await pedidosApi("PATCH", "/dulvo/v1/widget");
    expect(JSON.parse(patch!.cuerpo)).toEqual({ widget_styles: { header_text: "#000000", font_size: 24 } });

    await ventana.locator('[data-imagen="icon"] input[type=file]').setInputFiles({
      name: "ancho.png",
      mimeType: "image/png",
      buffer: await pngAncho(p),
    });
    await ventana.getByText("Guardada: tu sitio la va a mostrar en menos de un minuto.").waitFor({ timeout: POCO });
    const [icono] = await pedidosApi("POST", "/dulvo/v1/widget/icon");
    const png = Buffer.from((JSON.parse(icono!.cuerpo) as { content_base64: string }).content_base64, "base64");
    expect(png.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([256, 64]);
    expect(png.length).toBeLessThanOrEqual(1_048_576);

    await ventana.getByRole("tab", { name: "Contenido" }).click();
    const sitio = ventana.locator("[data-sitio]");
    await sitio.fill("mi-negocio.com", { timeout: POCO });
    await ventana.getByRole("button", { name: "Guardar mi sitio" }).click();
    await ventana.getByText("Guardado: tu sitio quedó anotado en la cuenta de este equipo.").waitFor({ timeout: POCO });
    expect(await filas(s, "SELECT sitio FROM dulvo_cuenta WHERE id = 'local'")).toEqual([
      { sitio: "https://mi-negocio.com" },
    ]);

    // By keyboard: the tabs are buttons in the focus order; Escape asks before losing the edits.
    await sitio.fill("otro-negocio.com");
    await ventana.getByRole("tab", { name: "Posición" }).focus();
    await p.keyboard.press("Enter");
    await ventana.locator('[data-dispositivo="desktop"] [data-eje="x"]').fill("40");
    await p.screenshot({ path: rutaCaptura("guia-web-posicion-claro.png") });
    await p.keyboard.press("Escape");
    const pregunta = p.getByRole("alertdialog", { name: "¿Cerrar sin guardar?" });
    await pregunta
      .getByText("Hay cambios sin guardar en Contenido, Posición. Si cerrás ahora, se pierden.")
      .waitFor({ timeout: POCO });
    await p.keyboard.press("Escape");
    await pregunta.waitFor({ state: "detached", timeout: POCO });
    expect(await ventana.isVisible()).toBe(true);
    await p.keyboard.press("Escape");
    await pregunta.getByRole("button", { name: "Cerrar sin guardar" }).click({ timeout: POCO });
    await ventana.waitFor({ state: "detached", timeout: POCO });
  });

  it("opens from its tile in the dark theme and closes with Escape when nothing changed", async () => {
    const s = await sesionConCuenta(true);
    const p = s.pagina;
    await abrirVentana(p);
    const ventana = p.getByRole("dialog", { name: "Chat en tu sitio web" });
    await ventana.getByRole("button", { name: "Preparar el chat de tu sitio" }).click();
    await ventana.locator("[data-snippet]").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("guia-web-codigo-oscuro.png") });
    await ventana.getByRole("tab", { name: "Colores" }).click();
    await ventana.locator("[data-letra]").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("guia-web-colores-oscuro.png") });
    await p.keyboard.press("Escape");
    await ventana.waitFor({ state: "detached", timeout: POCO });
  });
});
