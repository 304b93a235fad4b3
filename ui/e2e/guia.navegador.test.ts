// The activation guide in Chromium over the real core: a fresh store, the agent step, and WhatsApp linked against
// the simulated channel child that the bridge runs as the application does.

import { execFileSync } from "node:child_process";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { dejarEnEntrada, POCO, rutaCaptura, usarNavegador, type Sesion } from "./navegador";

const TEXTO_QR = "2@pruebaDeVinculo,claveDeIdentidad=,claveDelServidor=,claveDelEnlace=";

const sesion = usarNavegador();

const pestana = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre });
const paso = (p: Page, clave: string) => p.locator(`.guia-paso[data-paso="${clave}"]`);

async function esperarAbierto(p: Page, clave: string): Promise<void> {
  await expect.poll(() => p.locator("[data-guia=guia]").getAttribute("data-abierto"), { timeout: POCO }).toBe(clave);
}

/** The channel child's folder, where its test settings and the phone's side of the linking go. */
function carpetaCanal(s: Sesion): string {
  return join(s.puente.datos, "canal");
}

function ensayar(s: Sesion, ajustes: Record<string, unknown>): void {
  mkdirSync(carpetaCanal(s), { recursive: true });
  writeFileSync(join(carpetaCanal(s), "ensayo.json"), JSON.stringify(ajustes));
}

function desdeElTelefono(s: Sesion, evento: Record<string, unknown>): void {
  dejarEnEntrada(carpetaCanal(s), String(Date.now()), evento);
}

async function abrirWhatsapp(p: Page): Promise<void> {
  await paso(p, "canales").getByRole("button").click();
  await esperarAbierto(p, "canales");
  await p.locator('[data-canal="whatsapp"]').click({ timeout: POCO });
  await p.getByRole("dialog", { name: "Conectar WhatsApp" }).waitFor({ timeout: POCO });
}

/**
 * Asks for a code and waits for the QR. A child that takes more than the window's 30 s to show its first code makes
 * the window stop asking and offer "Volver a intentar", as it would to an owner on a slow computer; the owner's
 * answer is to press it.
 */
async function generarQr(p: Page): Promise<Locator> {
  await p.getByRole("button", { name: "Generar código" }).click();
  const qr = p.getByRole("img", { name: "Código QR para vincular WhatsApp" });
  const otraVez = p.getByRole("button", { name: "Volver a intentar" });
  await expect
    .poll(
      async () => {
        if (await qr.isVisible()) return true;
        if (await otraVez.isVisible()) await otraVez.click().catch(() => undefined);
        return false;
      },
      { timeout: POCO },
    )
    .toBe(true);
  return qr;
}

describe("the activation guide over the real core", () => {
  for (const oscuro of [false, true]) {
    it(`on a fresh store shows 17 %, keeps the inbox and the bench closed, and saves the agent step (${oscuro ? "dark" : "light"})`, async () => {
      const s = await sesion({ oscuro });
      const p = s.pagina;
      await expect.poll(() => p.locator(".guia-porcentaje").textContent(), { timeout: POCO }).toBe("17%");
      for (const nombre of ["Operación", "Probar"]) {
        await expect.poll(() => pestana(p, nombre).getAttribute("data-cerrada"), { timeout: POCO }).toBe("si");
      }
      await esperarAbierto(p, "cuenta");
      await p.screenshot({ path: rutaCaptura(`guia-inicio-${oscuro ? "oscuro" : "claro"}.png`) });

      await paso(p, "agente").getByRole("button").click();
      await esperarAbierto(p, "agente");
      const nombre = p.getByLabel("Nombre del agente");
      await nombre.waitFor({ timeout: POCO });
      await nombre.fill("Muebles Sol");
      await p.getByRole("button", { name: "Ver ejemplos" }).click();
      const ejemplo = p.locator('[data-ejemplo="muebles"]');
      const plantilla = (await ejemplo.locator("pre").textContent())!;
      await ejemplo.getByRole("button").click();
      await p.getByRole("button", { name: "Guardar y continuar" }).click();

      await esperarAbierto(p, "motor");
      expect(
        await s.puente.invocar("dulvo_db_select", {
          sql: "SELECT name, context FROM dulvo_agentes WHERE deleted_at IS NULL",
          params: [],
        }),
      ).toEqual([{ name: "Muebles Sol", context: plantilla }]);
      await expect.poll(() => paso(p, "agente").getAttribute("data-estado"), { timeout: POCO }).toBe("hecho");
      await p.screenshot({ path: rutaCaptura(`guia-motor-${oscuro ? "oscuro" : "claro"}.png`) });
    });
  }

  it("links WhatsApp by QR with the simulated child: the QR decodes, the channel is assigned and the guide moves on", async () => {
    const s = await sesion({ canal: true, sinAbrir: true });
    ensayar(s, { qr: TEXTO_QR });
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await abrirWhatsapp(p);
    const qr = await generarQr(p);
    await p.screenshot({ path: rutaCaptura("guia-whatsapp-qr.png") });
    const png = rutaCaptura("guia-qr.png");
    await qr.screenshot({ path: png });
    expect(execFileSync("zbarimg", ["--quiet", "--raw", png], { encoding: "utf8" }).trim()).toBe(TEXTO_QR);

    desdeElTelefono(s, { accion: "vinculado", numero: "50688887777", nombre: "Muebles Sol" });
    const tarjeta = p.getByRole("dialog", { name: "Conectar WhatsApp" }).locator("[data-perfil]");
    await tarjeta.getByText("+50688887777").waitFor({ timeout: POCO });
    await expect.poll(() => tarjeta.textContent()).toContain("Muebles Sol");
    await p.screenshot({ path: rutaCaptura("guia-whatsapp-vinculado.png") });
    // The window closes by itself and the guide goes on to the documents.
    await p.getByRole("dialog", { name: "Conectar WhatsApp" }).waitFor({ state: "detached", timeout: POCO });
    await esperarAbierto(p, "documentos");
    const canal = (await s.puente.invocar("dulvo_db_select", {
      sql: "SELECT a.name FROM dulvo_canal c JOIN dulvo_agentes a ON a.id = c.agente_id WHERE c.id = 'local'",
      params: [],
    })) as { name: string }[];
    expect(canal).toEqual([{ name: "Servicio al cliente" }]);
    await expect.poll(() => paso(p, "canales").getAttribute("data-estado"), { timeout: POCO }).toBe("hecho");
  });

  it("links by phone number: the child gets the bare digits and its code shows in two groups", async () => {
    const s = await sesion({ canal: true, sinAbrir: true });
    ensayar(s, { codigo: "ABCDEFGH", numero_esperado: "50688887777" });
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await abrirWhatsapp(p);
    await p.getByRole("button", { name: "Generar código" }).click();
    await p.getByRole("button", { name: "Usar código" }).click({ timeout: POCO });
    await p.getByLabel("Número de WhatsApp con código de país").fill("+506 8888-7777");
    await p.getByRole("button", { name: "Obtener código" }).click();
    await p.getByText("ABCD-EFGH").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("guia-whatsapp-codigo.png") });
    const pedidos = (await s.llamadas("dulvo_canal_pedir_codigo")).map((l) => [l.args, l.ok]);
    expect(pedidos).toEqual([[{ numero: "50688887777" }, { ok: true }]]);
  });

  it("after three stumbles of the channel gives the permanent text and no retry", async () => {
    const s = await sesion({ canal: true, sinAbrir: true, oscuro: true });
    ensayar(s, { rechazar: { vincular: "prueba" } });
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await abrirWhatsapp(p);
    await p.getByRole("button", { name: "Generar código" }).click();
    for (let i = 0; i < 2; i++) await p.getByRole("button", { name: "Volver a intentar" }).click({ timeout: POCO });
    await p
      .getByText("El problema con WhatsApp es permanente, no es posible hacer la conexión en este momento.", {
        exact: false,
      })
      .waitFor({ timeout: POCO });
    expect(await p.getByRole("button", { name: "Volver a intentar" }).count()).toBe(0);
    await p.screenshot({ path: rutaCaptura("guia-whatsapp-tropiezo-oscuro.png") });
  });

  it("sets up the engines with the fake engine program: a missing one offers its installer, choosing codex saves it and it stands ready", async () => {
    const s = await sesion({ sinAbrir: true });
    // The bridge's home: codex is installed where the engine finder looks, claude is not.
    const hogar = resolve(s.puente.datos, "..", "..");
    mkdirSync(join(hogar, ".local", "bin"), { recursive: true });
    symlinkSync(
      resolve(import.meta.dirname, "..", "..", "tests", "fakes", "motor.js"),
      join(hogar, ".local", "bin", "codex"),
    );
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await paso(p, "motor").getByRole("button").click();
    await esperarAbierto(p, "motor");

    const claude = p.locator('[data-motor="claude"]');
    const codex = p.locator('[data-motor="codex"]');
    await expect.poll(() => claude.getAttribute("data-estado"), { timeout: POCO }).toBe("ausente");
    expect(await claude.getByRole("radio").isDisabled()).toBe(true);
    await claude.getByRole("button", { name: "Instalar Claude" }).waitFor({ timeout: POCO });
    await expect.poll(() => codex.getByRole("radio").isEnabled(), { timeout: POCO }).toBe(true);

    await codex.getByRole("radio").check();
    await expect
      .poll(
        () =>
          s.puente.invocar("dulvo_db_select", {
            sql: "SELECT name, cli, cli_elegido FROM dulvo_agentes WHERE deleted_at IS NULL",
            params: [],
          }),
        { timeout: POCO },
      )
      .toEqual([{ name: "Servicio al cliente", cli: "codex", cli_elegido: 1 }]);
    // The core's check of the fake engine finds it signed in and answering: the step may go on with it.
    await expect.poll(() => codex.getAttribute("data-estado"), { timeout: POCO }).toBe("disponible");
    await p.getByRole("button", { name: "Continuar", exact: true }).waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("guia-motor-listo.png") });
  });
});
