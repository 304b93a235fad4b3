// The web chat widget window of the activation guide in Chromium over the real core, against the fake cloud: the
// chat is prepared once, the appearance save carries only what changed, a wide picture reaches the cloud as a small
// PNG, the site lands in the account row, and closing with edits names the tabs.

import { describe, expect, it } from "vitest";

import { POCO, rutaCaptura } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";
import { abrirVentana, filas, pedidosApi, pngAncho, sesionConCuenta } from "./ventanaWeb";

const e = usarNubeFalsa("tl-guia-web-e2e-");

describe("the web chat widget window", () => {
  it("prepares once, saves only the changed look, sends a small icon, stores the site and guards the close", async () => {
    const s = await sesionConCuenta(e, false);
    const p = s.pagina;
    await abrirVentana(p);
    const ventana = p.getByRole("dialog", { name: "Chat en tu sitio web" });
    await p.screenshot({ path: rutaCaptura("guia-web-preparar-claro.png") });

    await ventana.getByRole("button", { name: "Preparar el chat de tu sitio" }).click();
    const snippet = ventana.locator("[data-snippet]");
    await snippet.waitFor({ timeout: POCO });
    expect(await snippet.inputValue()).toBe("<script></script>");
    expect(await pedidosApi(e, "POST", "/dulvo/v1/provision")).toHaveLength(1);

    // A second opening uses the stored provision.
    await ventana.getByRole("button", { name: "Cerrar", exact: true }).click();
    await ventana.waitFor({ state: "detached", timeout: POCO });
    await p.locator('[data-canal="web"]').click();
    await ventana.locator("[data-letra]").waitFor({ timeout: POCO });
    expect(await pedidosApi(e, "POST", "/dulvo/v1/provision")).toHaveLength(1);

    await ventana.locator('[data-color="header_text"]').fill("#000000");
    await ventana.locator("[data-letra]").fill("30");
    await p.screenshot({ path: rutaCaptura("guia-web-colores-claro.png") });
    await ventana.getByRole("button", { name: "Guardar apariencia" }).click();
    await ventana.getByText("Guardado: así se va a ver el chat en tu sitio.").waitFor({ timeout: POCO });
    const [patch] = await pedidosApi(e, "PATCH", "/dulvo/v1/widget");
    expect(JSON.parse(patch!.cuerpo)).toEqual({ widget_styles: { header_text: "#000000", font_size: 24 } });
    // The window reads the saved look back: the field shows what was stored, and nothing is left to save.
    await expect.poll(() => ventana.locator("[data-letra]").inputValue(), { timeout: POCO }).toBe("24");
    expect(await ventana.getByRole("button", { name: "Guardar apariencia" }).isDisabled()).toBe(true);

    await ventana.locator('[data-imagen="icon"] input[type=file]').setInputFiles({
      name: "ancho.png",
      mimeType: "image/png",
      buffer: await pngAncho(p),
    });
    await ventana.getByText("Guardada: tu sitio la va a mostrar en menos de un minuto.").waitFor({ timeout: POCO });
    const [icono] = await pedidosApi(e, "POST", "/dulvo/v1/widget/icon");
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
    const s = await sesionConCuenta(e, true);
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
