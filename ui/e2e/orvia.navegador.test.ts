import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { claudeDisponible, POCO, recargar, rutaCaptura, usarNavegador, type Sesion } from "./navegador";
import { mensajesGuardados, prepararSmtpLocal, type SmtpLocal } from "./smtpLocal";

// The Orvia chat in Chromium over the real store, with the assistant's answers scripted in the page's bridge.

const AHORA = "2026-12-16T07:00:00.000Z";
const sesion = usarNavegador();

const pestana = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre });

async function areaOrvia(s: Sesion): Promise<Page> {
  const p = s.pagina;
  await expect.poll(() => pestana(p, "Agentes").getAttribute("aria-current"), { timeout: POCO }).toBe("page");
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?)",
    [AHORA, AHORA],
  );
  await s.sql("INSERT INTO dulvo_agente_config (agente_id, timezone, updated_at) VALUES ('a1', '-05:00', ?)", [AHORA]);
  await recargar(p);
  await expect.poll(() => pestana(p, "Orvia").getAttribute("data-cerrada"), { timeout: POCO }).toBe(null);
  await pestana(p, "Orvia").click();
  await p.getByLabel("Tu pregunta").waitFor({ state: "visible", timeout: POCO });
  return p;
}

describe("the Orvia chat in Chromium", () => {
  for (const oscuro of [false, true]) {
    const tema = oscuro ? "oscuro" : "claro";
    it(`asks with the zone as UTC for an offset zone, and a report's scripts, forms and links do nothing (${tema})`, async () => {
      const s = await sesion({ oscuro });
      const p = await areaOrvia(s);
      await p.screenshot({ path: rutaCaptura(`orvia-vacio-${tema}.png`) });
      const html =
        "<h1>Resumen</h1><script>parent.__marca = 1; top.__marca = 1;</script>" +
        "<form action='https://afuera.test/' target='_top'><button id='enviar'>Enviar</button></form>" +
        "<a id='enlace' href='https://afuera.test/' target='_top'>Afuera</a>";
      await s.guionar("dulvo_orvia_preguntar", [{ ok: { texto: html, formato: "html", consultas: [{}] } }]);
      await p.getByLabel("Tu pregunta").fill("Resumen del día");
      await p.getByLabel("Tu pregunta").press("Enter");
      const marco = p.frameLocator('iframe[title="Reporte de Orvia"]');
      await marco.locator("h1").waitFor({ state: "visible", timeout: POCO });
      const [llamada] = await s.llamadas("dulvo_orvia_preguntar");
      expect(llamada!.args).toMatchObject({ agenteId: "a1", pregunta: "Resumen del día", zona: "UTC", historial: [] });
      expect((llamada!.args as { hoy: string }).hoy).toMatch(/^\d{4}-\d{2}-\d{2}$/);

      const url = p.url();
      await marco.locator("#enviar").click();
      await marco.locator("#enlace").click();
      expect(p.url()).toBe(url);
      expect(await p.evaluate(() => (window as unknown as { __marca?: number }).__marca)).toBeUndefined();
      expect(await p.getByText("Con datos reales de tu actividad").count()).toBe(1);
      await p.screenshot({ path: rutaCaptura(`orvia-reporte-${tema}.png`) });
    });
  }

  it("draws a Markdown answer as elements", async () => {
    const s = await sesion();
    const p = await areaOrvia(s);
    await s.guionar("dulvo_orvia_preguntar", [
      { ok: { texto: "## Esta semana\n- **120** mensajes\n- 8 sin respuesta\n<b>crudo</b>", formato: "markdown" } },
    ]);
    await p.getByRole("button", { name: "¿Cuántos mensajes recibí esta semana?" }).click();
    await p.getByText("120").waitFor({ state: "visible", timeout: POCO });
    expect(await p.locator(".orvia-turno li").count()).toBe(2);
    expect(await p.getByText("<b>crudo</b>").count()).toBe(1);
    await p.screenshot({ path: rutaCaptura("orvia-respuesta-claro.png") });
  });

  it("lists a stored report under the chat and sends it now through the core command", async () => {
    const s = await sesion();
    const p = await areaOrvia(s);
    await s.sql(
      "INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, regla_rrule, hora_local, zona_iana, destino_email, created_at, updated_at) " +
        "VALUES ('r1', 'a1', 'resumen-del-dia', 'Resumen del día', 'Mensajes y pendientes', 'FREQ=DAILY', '18:00', 'UTC', '[\"dueno@negocio.test\"]', ?, ?)",
      [AHORA, AHORA],
    );
    await recargar(p);
    await pestana(p, "Orvia").click();
    const tarjeta = p.locator('[data-reporte="r1"]');
    await tarjeta.getByText("Todos los días a las 18:00 · Correo").waitFor({ state: "visible", timeout: POCO });
    await s.guionar("dulvo_reporte_correr", [{ ok: { estado: "ok", motivo: "" } }]);
    await tarjeta.getByRole("button", { name: "Enviar ahora" }).click();
    await p.getByRole("status").filter({ hasText: "El reporte salió." }).waitFor({ timeout: POCO });
    const [llamada] = await s.llamadas("dulvo_reporte_correr");
    expect(llamada!.args).toEqual({ agenteId: "a1", skillId: "r1" });
    await p.screenshot({ path: rutaCaptura("orvia-reportes-claro.png") });

    // The editor by keyboard: it opens on the name, shows the e-mail account is missing, and Escape closes it.
    await tarjeta.getByRole("button", { name: "Editar" }).focus();
    await p.keyboard.press("Enter");
    const editor = p.getByRole("dialog", { name: "Editar reporte" });
    await expect
      .poll(() => editor.getByLabel("Nombre").evaluate((e) => e === document.activeElement), { timeout: POCO })
      .toBe(true);
    await editor.getByText(/primero configurá la cuenta de correo/).waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("orvia-editor-claro.png") });
    await p.keyboard.press("Escape");
    await editor.waitFor({ state: "detached", timeout: POCO });
  });
});

describe("a report sent now from the page by e-mail", () => {
  const USUARIO = "dueno";
  const CLAVE = "clave-smtp-de-prueba";
  let smtp: SmtpLocal;
  // Before any bridge of these cases starts, so that the core trusts the server's certificate.
  beforeAll(() => {
    smtp = prepararSmtpLocal();
  });
  afterAll(() => smtp.detener());

  it("reaches a real SMTP server through the core and the card says when it went (oscuro)", async () => {
    const { puerto, salida } = await smtp.servidor("starttls", USUARIO, CLAVE);
    const s = await sesion({
      oscuro: true,
      motor: { modo: "orvia", plan: { consultas: [] }, respuesta: "Resumen: **12** mensajes, 2 sin respuesta." },
    });
    const p = await areaOrvia(s);
    const ahora = new Date().toISOString();
    await claudeDisponible(s, true);
    await s.puente.invocar("dulvo_correo_guardar", {
      config: {
        servidor: "127.0.0.1",
        puerto,
        seguridad: "starttls",
        usuario: USUARIO,
        remitente: "avisos@negocio.test",
        nombre: "Panadería Lirio",
        avisoA: "dueno@negocio.test",
      },
      contrasena: CLAVE,
    });
    // Due half a day from now, so that only the owner's "Enviar ahora" sends it.
    const hora = `${String((new Date().getUTCHours() + 12) % 24).padStart(2, "0")}:00`;
    await s.sql(
      "INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, activo, regla_rrule, hora_local, zona_iana, destino_email, created_at, updated_at) " +
        "VALUES ('r1', 'a1', 'resumen-del-dia', 'Resumen del día', 'Mensajes y pendientes', 1, 'FREQ=DAILY', ?, 'UTC', '[\"gerencia@negocio.test\"]', ?, ?)",
      [hora, ahora, ahora],
    );
    await recargar(p);
    await pestana(p, "Orvia").click();
    const tarjeta = p.locator('[data-reporte="r1"]');
    await tarjeta.getByText("Todavía no se envió").waitFor({ state: "visible", timeout: POCO });
    await tarjeta.getByRole("button", { name: "Enviar ahora" }).click();
    await p
      .getByRole("status")
      .filter({ hasText: "El reporte salió. Revisá el correo o el WhatsApp de destino." })
      .waitFor({ timeout: POCO });
    await tarjeta.getByText(/^Enviado el /).waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("orvia-reportes-oscuro.png") });

    const guardados = mensajesGuardados(salida);
    expect(guardados).toHaveLength(1);
    const sobre = JSON.parse(readFileSync(join(salida, guardados[0]!.replace(/\.eml$/, ".json")), "utf8")) as {
      para: string[];
    };
    expect(sobre.para).toEqual(["gerencia@negocio.test"]);
    const [asunto, cuerpo] = execFileSync("/usr/bin/python3", [
      "-c",
      "import email, email.policy, sys; m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default); " +
        "print(m['subject']); print(m.get_body(('plain',)).get_content().replace(chr(10), ' '))",
      join(salida, guardados[0]!),
    ])
      .toString()
      .split("\n");
    expect(asunto).toMatch(/^Resumen del día/);
    expect(cuerpo).toContain("12");

    // With the account ready the editor, once it has read the account, says nothing of it; its dark look is kept.
    const lecturas = (await s.llamadas("dulvo_correo_leer")).length;
    await tarjeta.getByRole("button", { name: "Editar" }).click();
    const editor = p.getByRole("dialog", { name: "Editar reporte" });
    await editor.getByText("gerencia@negocio.test").waitFor({ timeout: POCO });
    await expect
      .poll(async () => (await s.llamadas("dulvo_correo_leer")).slice(lecturas).map((l) => JSON.stringify(l.ok)), {
        timeout: POCO,
      })
      .toContainEqual(expect.stringContaining('"tieneContrasena":true'));
    expect(await editor.getByText(/primero configurá la cuenta de correo/).count()).toBe(0);
    await p.screenshot({ path: rutaCaptura("orvia-editor-oscuro.png") });
  });
});
