// The feedback area in Chromium against the fake cloud over HTTPS: the browser reaches the cloud API origin the
// interface was built with, mapped to the fake's port, and trusts the fake's certificate alone.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { ETIQUETA_VERSION } from "../src/marco/version";
import { abrirSesion, POCO, rutaCaptura } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const e = usarNubeFalsa("tl-feedback-e2e-");

async function areaFeedback(opciones: { oscuro?: boolean; reloj?: boolean } = {}): Promise<Page> {
  const s = await abrirSesion(e.navegador, { oscuro: opciones.oscuro, sinAbrir: true });
  e.abiertas.push(s);
  if (opciones.reloj) await s.pagina.clock.install();
  await s.abrir();
  const p = s.pagina;
  await p.getByRole("navigation").getByRole("button", { name: "Feedback" }).click({ timeout: POCO });
  await p.getByLabel("Explicación").waitFor({ state: "visible", timeout: POCO });
  return p;
}

async function feedbacks(): Promise<Record<string, unknown>[]> {
  return (await e.nube.registro())
    .filter((r) => r.ruta === "/personal/feedback")
    .map((r) => JSON.parse(r.cuerpo) as Record<string, unknown>);
}

describe("the feedback area in Chromium against the fake cloud", () => {
  for (const oscuro of [false, true]) {
    const tema = oscuro ? "oscuro" : "claro";
    it(`sends the subject and the detail cut to 8,000 characters with the build label (${tema})`, async () => {
      const p = await areaFeedback({ oscuro });
      await p.getByLabel("Problema o idea en una línea").fill("El reporte no llega");
      await p.getByLabel("Explicación").fill("x".repeat(8000));
      await p.screenshot({ path: rutaCaptura(`feedback-formulario-${tema}.png`) });
      await p.getByRole("button", { name: "Enviar", exact: true }).click();
      await p.getByRole("heading", { name: "¡Gracias por contarnos!" }).waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`feedback-gracias-${tema}.png`) });
      const [c] = await feedbacks();
      expect(c).toMatchObject({
        source_app: "Tirsa Dulvo (escritorio)",
        app_version: ETIQUETA_VERSION,
        wants_contact: true,
        name: null,
        email: null,
        whatsapp: null,
      });
      const mensaje = c!["message"] as string;
      expect(mensaje.startsWith("El reporte no llega\n\nxxx")).toBe(true);
      expect(mensaje).toHaveLength(8000);
      await p.getByRole("button", { name: "Enviar otro comentario" }).click();
      expect(await p.getByLabel("Explicación").inputValue()).toBe("");
    });
  }

  it.each([
    { estado: 422, texto: "Tirsa no aceptó el comentario" },
    { estado: 503, texto: "Tirsa no pudo recibir tu comentario ahora" },
  ])("explains a $estado answer and keeps the text", async ({ estado, texto }) => {
    await e.nube.ruta("api", "POST", "/personal/feedback", { estado, cuerpo: {} });
    const p = await areaFeedback();
    await p.getByLabel("Explicación").fill("Algo falla");
    await p.getByRole("button", { name: "Enviar", exact: true }).click();
    await p.getByRole("alert").filter({ hasText: texto }).waitFor({ timeout: POCO });
    expect(await p.getByLabel("Explicación").inputValue()).toBe("Algo falla");
    if (estado === 503) await p.screenshot({ path: rutaCaptura("feedback-error-claro.png") });
  });

  it("gives a hung server up after 15 seconds of the page's clock, keeping the text; each message has its own id", async () => {
    const p = await areaFeedback({ reloj: true });
    await p.getByLabel("Explicación").fill("Primero");
    await p.getByRole("button", { name: "Enviar", exact: true }).click();
    await p.getByRole("heading", { name: "¡Gracias por contarnos!" }).waitFor({ timeout: POCO });
    await p.getByRole("button", { name: "Enviar otro comentario" }).click();

    await e.nube.ruta("api", "POST", "/personal/feedback", { colgar: true });
    await p.getByLabel("Explicación").fill("Segundo");
    await p.getByRole("button", { name: "Enviar", exact: true }).click();
    await p.getByRole("button", { name: "Enviando…" }).waitFor({ timeout: POCO });
    await expect.poll(async () => (await feedbacks()).length, { timeout: POCO }).toBe(2);
    await p.clock.fastForward(15_000);
    await p.getByRole("alert").filter({ hasText: "revisá tu conexión a Internet" }).waitFor({ timeout: POCO });
    expect(await p.getByLabel("Explicación").inputValue()).toBe("Segundo");
    const [a, b] = await feedbacks();
    expect(a!["installation_id"]).not.toBe(b!["installation_id"]);
  });
});
