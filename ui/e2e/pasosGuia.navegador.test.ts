// The activation guide's account, channels and documents steps in Chromium over the real core: the account against
// the fake cloud and its code mailbox, WhatsApp against the simulated channel child, and the documents through the
// real store and its sealed container.

import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { abrirSesion, dejarEnEntrada, POCO, rutaCaptura, type OpcionesSesion, type Sesion } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const e = usarNubeFalsa("tl-pasos-e2e-");

async function sesion(opciones: OpcionesSesion = {}): Promise<Sesion & { abrir(): Promise<void> }> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, sinAbrir: true, ...opciones });
  e.abiertas.push(s);
  return s;
}

const paso = (p: Page, clave: string) => p.locator(`.guia-paso[data-paso="${clave}"]`);
const caja = (p: Page, n: number) => p.getByRole("textbox", { name: `Dígito ${n}` });

async function esperarAbierto(p: Page, clave: string): Promise<void> {
  await expect.poll(() => p.locator("[data-guia=guia]").getAttribute("data-abierto"), { timeout: POCO }).toBe(clave);
}

async function abrirPaso(p: Page, clave: string): Promise<void> {
  await paso(p, clave).getByRole("button").click({ timeout: POCO });
  await esperarAbierto(p, clave);
}

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

async function codigoDelBuzon(email: string): Promise<string> {
  let codigos: string[] = [];
  await expect
    .poll(
      async () => {
        codigos = await e.nube.control<string[]>("GET", `/buzon?email=${encodeURIComponent(email)}`);
        return codigos.length;
      },
      { timeout: POCO },
    )
    .toBeGreaterThan(0);
  return codigos.at(-1)!;
}

async function llenarCuenta(p: Page): Promise<void> {
  await p.getByRole("textbox", { name: "Tu nombre" }).fill("Ana", { timeout: POCO });
  await p.getByRole("textbox", { name: /^Correo electrónico/ }).fill("  Ana@Ejemplo.COM ");
  await p.getByRole("textbox", { name: "Empresa" }).fill("Muebles Sol");
}

const pedidos = async (ruta: string) =>
  (await e.nube.registro()).filter((r) => r.servidor === "hospedado" && r.ruta === ruta);

describe("the account step", () => {
  for (const oscuro of [false, true]) {
    it(`confirms the e-mail with the mailed code and opens the channels (${oscuro ? "dark" : "light"})`, async () => {
      const s = await sesion({ oscuro });
      await s.abrir();
      const p = s.pagina;
      await esperarAbierto(p, "cuenta");
      await expect.poll(() => p.locator(".guia-porcentaje").textContent(), { timeout: POCO }).toBe("17%");
      await llenarCuenta(p);
      await p.screenshot({ path: rutaCaptura(`pasos-cuenta-${oscuro ? "oscuro" : "claro"}.png`) });
      // Enter submits the form.
      await p.getByRole("textbox", { name: "Empresa" }).press("Enter");
      await p.getByRole("heading", { name: "Confirmar código" }).waitFor({ timeout: POCO });
      const otp = await pedidos("/auth/v1/otp");
      expect(otp.map((r) => (JSON.parse(r.cuerpo) as { email: string }).email)).toEqual(["ana@ejemplo.com"]);
      const codigo = await codigoDelBuzon("ana@ejemplo.com");

      // By keyboard: typing moves on, Backspace in an empty box goes back, the arrows move, a paste replaces all.
      await expect.poll(() => caja(p, 1).evaluate((e) => e === document.activeElement)).toBe(true);
      await p.keyboard.type("9");
      await expect.poll(() => caja(p, 2).evaluate((e) => e === document.activeElement)).toBe(true);
      await p.keyboard.press("Backspace");
      await expect.poll(() => caja(p, 1).inputValue()).toBe("");
      await p.keyboard.press("ArrowRight");
      await expect.poll(() => caja(p, 2).evaluate((e) => e === document.activeElement)).toBe(true);
      await p.keyboard.press("ArrowLeft");
      await p.screenshot({ path: rutaCaptura(`pasos-cuenta-codigo-${oscuro ? "oscuro" : "claro"}.png`) });
      await caja(p, 1).fill(codigo);

      await esperarAbierto(p, "canales");
      expect(await pedidos("/auth/v1/verify")).toHaveLength(1);
      const [cuenta] = await filas(s, "SELECT email, verificado_en, remoto_id FROM dulvo_cuenta WHERE id = 'local'");
      expect(cuenta).toMatchObject({ email: "ana@ejemplo.com", verificado_en: expect.any(String) as unknown });
      expect(await filas(s, "SELECT id FROM dulvo_sesion")).toHaveLength(1);
      await expect.poll(() => paso(p, "cuenta").getAttribute("data-estado"), { timeout: POCO }).toBe("hecho");
      await p.screenshot({ path: rutaCaptura(`pasos-canales-${oscuro ? "oscuro" : "claro"}.png`) });
    });
  }

  it("waits out the resend minute and stops checking an expired code, by the page's clock", async () => {
    const s = await sesion();
    await s.pagina.clock.install();
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await llenarCuenta(p);
    await p.getByRole("button", { name: "Enviarme el código" }).click();
    await p.getByRole("heading", { name: "Confirmar código" }).waitFor({ timeout: POCO });
    await p.clock.fastForward(40_000);
    await p.getByText("Podés pedir otro código en 20 s.").waitFor({ timeout: POCO });
    expect(await p.getByRole("button", { name: "Enviarme otro código" }).isDisabled()).toBe(true);
    await p.clock.fastForward(20_000);
    await expect
      .poll(() => p.getByRole("button", { name: "Enviarme otro código" }).isEnabled(), { timeout: POCO })
      .toBe(true);

    await p.clock.fastForward(540_000);
    await p.getByText("El código venció. Pedí uno nuevo para seguir.").waitFor({ timeout: POCO });
    await caja(p, 1).fill(await codigoDelBuzon("ana@ejemplo.com"));
    await p.clock.fastForward(2_000);
    expect(await pedidos("/auth/v1/verify")).toHaveLength(0);
  });
});

describe("the channels step", () => {
  function carpetaCanal(s: Sesion): string {
    return join(s.puente.datos, "canal");
  }

  it("links through the child, then a disconnection that leaves 2 files keeps the owner row and a clean one removes it", async () => {
    const s = await sesion({ canal: true });
    mkdirSync(carpetaCanal(s), { recursive: true });
    writeFileSync(join(carpetaCanal(s), "ensayo.json"), JSON.stringify({ qr: "2@prueba,a=,b=,c=" }));
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await abrirPaso(p, "canales");
    await p.locator('[data-canal="whatsapp"]').click({ timeout: POCO });
    await p.getByRole("button", { name: "Generar código" }).click();
    await p.getByRole("img", { name: "Código QR para vincular WhatsApp" }).waitFor({ timeout: POCO });
    dejarEnEntrada(carpetaCanal(s), String(Date.now()), { accion: "vinculado", numero: "50688887777", nombre: "Ana" });
    await p.getByRole("dialog", { name: "Conectar WhatsApp" }).waitFor({ state: "detached", timeout: POCO });
    await esperarAbierto(p, "documentos");
    expect(await filas(s, "SELECT agente_id FROM dulvo_canal WHERE id = 'local'")).toHaveLength(1);

    await abrirPaso(p, "canales");
    await p.getByRole("button", { name: "Desconectar WhatsApp" }).click({ timeout: POCO });
    const ventana = p.getByRole("alertdialog", { name: "¿Desconectar WhatsApp?" });
    await p.screenshot({ path: rutaCaptura("pasos-desconectar.png") });
    // Escape while confirming cancels.
    await p.keyboard.press("Escape");
    await ventana.waitFor({ state: "detached", timeout: POCO });

    // The core's answer when two session files could not be removed, in the shape it gives: these tests run as
    // root, for whom no folder's permissions keep the child from deleting.
    await s.guionar("dulvo_canal_desvincular", [
      {
        ok: {
          ok: true,
          logout: "hecho",
          borrados: 0,
          errores: 2,
          restantes: 2,
          reaparecidos: 0,
          sesionEnDisco: true,
          canalVivo: false,
        },
      },
    ]);
    await p.getByRole("button", { name: "Desconectar WhatsApp" }).click();
    await ventana.getByRole("button", { name: "Sí, desconectar" }).click();
    await ventana.getByText("quedaron 2 archivos de la sesión en esta computadora").waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("pasos-desconectar-fallo.png") });
    await p.evaluate(() => {
      for (const g of (window as unknown as { __guiones: { comando: string; respuestas: unknown[] }[] }).__guiones) {
        if (g.comando === "dulvo_canal_desvincular") g.respuestas.length = 0;
      }
    });
    expect(await filas(s, "SELECT agente_id FROM dulvo_canal WHERE id = 'local'")).toHaveLength(1);
    await ventana.getByRole("button", { name: "Listo, cerrar" }).click();

    await p.getByRole("button", { name: "Desconectar WhatsApp" }).click();
    await ventana.getByRole("button", { name: "Sí, desconectar" }).click();
    await ventana.getByRole("button", { name: "Listo, cerrar" }).waitFor({ timeout: POCO });
    expect(await ventana.locator("[role=status]").textContent()).toMatch(
      /^(WhatsApp quedó desconectado|La sesión se borró)/,
    );
    expect(await filas(s, "SELECT agente_id FROM dulvo_canal WHERE id = 'local'")).toEqual([]);
    await p.screenshot({ path: rutaCaptura("pasos-desconectar-listo.png") });
  });
});

describe("the documents step", () => {
  it("accepts a capital PDF of 25 MiB, refuses one byte more, and shows the progress and the core indexer's stall", async () => {
    const s = await sesion();
    await s.pagina.clock.install();
    await s.abrir();
    const p = s.pagina;
    await esperarAbierto(p, "cuenta");
    await abrirPaso(p, "documentos");
    await p.getByText("Continuar sin documentos").waitFor({ timeout: POCO });

    // Files this large go to the picker by path.
    const justo = Buffer.alloc(26_214_400, 0x20);
    justo.write("%PDF-1.4\n");
    const archivos = mkdtempSync(join(e.carpeta, "docs-"));
    writeFileSync(join(archivos, "X.PDF"), justo);
    writeFileSync(join(archivos, "Y.PDF"), Buffer.concat([justo, Buffer.from(" ")]));
    const zona = p.getByRole("button", { name: "Arrastrá tus archivos acá o hacé clic para elegirlos" });
    const elegir = p.waitForEvent("filechooser", { timeout: POCO });
    await zona.press("Enter");
    await (await elegir).setFiles([join(archivos, "X.PDF"), join(archivos, "Y.PDF")]);
    await p.getByText("«X.PDF» se cargó y está en preparación para el agente.").waitFor({ timeout: POCO });
    await p.getByText("«Y.PDF»: supera los 25 MB y no se cargó.").waitFor();
    expect(await filas(s, "SELECT name, size FROM dulvo_documentos")).toEqual([{ name: "X.PDF", size: 26_214_400 }]);
    await p.screenshot({ path: rutaCaptura("pasos-documentos.png") });

    // One indexed beside the pending one.
    const agente = ((await filas(s, "SELECT agente_id FROM dulvo_documentos")) as { agente_id: string }[])[0]!
      .agente_id;
    const ahora = new Date().toISOString();
    await s.sql(
      "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, embedding_chunks, " +
        "embedding_attempt_count, content_sha256, pending_delete, created_at, updated_at) " +
        "VALUES ('listo', ?, 'horarios.txt', 'documentos/listo.txt', 'text/plain', 10, 'indexed', 2, 1, NULL, 0, ?, ?)",
      [agente, ahora, ahora],
    );
    await p.clock.fastForward(2_000);
    await p.getByText("1 de 2 documentos listos").waitFor({ timeout: POCO });
    for (let i = 0; i < 30; i++) await p.clock.fastForward(2_000);
    await p
      .getByText("Todavía no arrancó el preparador de documentos. Dejá la app abierta unos segundos más.")
      .waitFor({ timeout: POCO });
    // The core's own indexer state said it has not started: this bridge runs no indexer.
    expect((await s.llamadas("dulvo_indexador_estado")).at(-1)).toMatchObject({ ok: { vivo: false } });
    await p.screenshot({ path: rutaCaptura("pasos-documentos-detenido.png") });
  });
});
