import { execFileSync } from "node:child_process";
import { join } from "node:path";

import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";

import { abrirSesion, lanzarNavegador, POCO, type Sesion } from "./navegador";
import { mensajesGuardados, prepararSmtpLocal, type SmtpLocal } from "./smtpLocal";

// The e-mail section in Chromium over the real core, against Debian's aiosmtpd on 127.0.0.1 with a certificate
// made here, which the core trusts through SSL_CERT_FILE.

const USUARIO = "dueno";
const CLAVE = "clave-secreta-de-prueba";
const AVISO_A = "dueno@negocio.test";

let navegador: Browser;
let smtp: SmtpLocal;
const abiertas: Sesion[] = [];
const servidorSmtp = (modo: "plain" | "starttls") => smtp.servidor(modo, USUARIO, CLAVE);

beforeAll(async () => {
  // The bridges started from here trust this server's certificate.
  smtp = prepararSmtpLocal();
  navegador = await lanzarNavegador();
});
afterEach(async () => {
  while (abiertas.length > 0) await abiertas.pop()!.cerrar();
});
afterAll(async () => {
  await navegador.close();
  smtp.detener();
});

async function seccionCorreo(): Promise<{ s: Sesion; p: Page; d: Locator }> {
  const s = await abrirSesion(navegador);
  abiertas.push(s);
  const p = s.pagina;
  await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
  await p.getByRole("navigation").getByRole("button", { name: "Correo de avisos" }).click();
  await p.getByLabel("Servidor", { exact: true }).waitFor({ state: "visible", timeout: POCO });
  await expect.poll(() => p.getByLabel("Servidor", { exact: true }).isEnabled(), { timeout: POCO }).toBe(true);
  return { s, p, d: p.getByRole("dialog") };
}

async function completar(p: Page, puerto: number, seguridad: string, clave: string | null): Promise<void> {
  await p.getByLabel("Servidor", { exact: true }).fill("127.0.0.1");
  await p.getByLabel("Puerto", { exact: true }).fill(String(puerto));
  await p.getByLabel("Cifrado").selectOption({ label: seguridad });
  await p.getByLabel("Usuario").fill(USUARIO);
  if (clave !== null) await p.getByLabel("Contraseña").fill(clave);
  await p.getByLabel("Enviar desde").fill("avisos@negocio.test");
  await p.getByLabel("Avisar a").fill(AVISO_A);
}

describe("the e-mail account section in Chromium over the real core", () => {
  it("saves an account whose password is then only said to exist, and its test reaches the server", async () => {
    const { puerto, salida } = await servidorSmtp("starttls");
    const { s, p, d } = await seccionCorreo();
    await completar(p, puerto, "Cifrado al conectar", CLAVE);
    await d.getByRole("button", { name: "Guardar", exact: true }).click();
    await expect
      .poll(async () => JSON.stringify(await s.llamadas("dulvo_correo_guardar")), { timeout: POCO })
      .toContain('"ok":null');
    await p.getByText("Guardado.").waitFor({ timeout: POCO });

    const leida = await s.puente.invocar("dulvo_correo_leer");
    expect(leida).toMatchObject({ tieneContrasena: true, config: { servidor: "127.0.0.1", puerto } });
    expect(JSON.stringify(leida)).not.toContain(CLAVE);
    const respuestas = (await s.llamadas("dulvo_correo_leer")).map((l) => JSON.stringify(l.ok));
    expect(respuestas.join("")).not.toContain(CLAVE);

    // Opened again, the section says a password is stored and shows none.
    await p.getByRole("button", { name: "Cerrar", exact: true }).click();
    await p.getByRole("button", { name: "Abrir la configuración" }).click();
    await p.getByRole("navigation").getByRole("button", { name: "Correo de avisos" }).click();
    await p.getByText("Hay una contraseña guardada para esta cuenta.").waitFor({ timeout: POCO });
    expect(await p.getByLabel("Contraseña").inputValue()).toBe("");

    await d.getByRole("button", { name: "Probar" }).click();
    await p.getByText(`Listo: el correo salió. Revisá ${AVISO_A}.`).waitFor({ timeout: POCO });
    await p
      .getByText("No hay nada más que hacer. Si no llega en un minuto, mirá la carpeta de correo no deseado.")
      .waitFor();
    const guardados = mensajesGuardados(salida);
    expect(guardados).toHaveLength(1);
    // The subject as a mail reader decodes it.
    const asunto = execFileSync("/usr/bin/python3", [
      "-c",
      "import email, email.policy, sys; print(email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)['subject'])",
      join(salida, guardados[0]!),
    ]);
    expect(asunto.toString().trim()).toBe("Tirsa Dulvo: prueba de correo");
  });

  it("tells a server without STARTTLS to use 465 with encryption from the start", async () => {
    const { puerto } = await servidorSmtp("plain");
    const { p, d } = await seccionCorreo();
    await completar(p, puerto, "Cifrado al conectar", CLAVE);
    await d.getByRole("button", { name: "Probar" }).click();
    await p.getByText("Ese servidor no ofrece «Cifrado al conectar» en este puerto.").waitFor({ timeout: POCO });
    await p.getByText("Probá el puerto 465 con «Cifrado desde el inicio».").waitFor();
  });

  it("keeps the window and what was typed when the save fails on the way out", async () => {
    const { s, p } = await seccionCorreo();
    await completar(p, 587, "Cifrado al conectar", "otra-clave");
    await s.guionar("dulvo_correo_guardar", [{ error: "keychain: sin servicio" }]);
    await p.getByRole("button", { name: "Cerrar", exact: true }).click();
    await p.getByText("Hay cambios sin guardar").waitFor({ timeout: POCO });
    await p.getByRole("alertdialog").getByRole("button", { name: "Guardar" }).click();
    await p
      .getByText("No se pudo guardar. Tus cambios siguen acá: probá de nuevo o seguí editando.")
      .waitFor({ timeout: POCO });
    await p.getByRole("button", { name: "Seguir editando" }).click();
    await p.getByText("No se pudo completar la operación:", { exact: false }).waitFor();
    expect(await p.getByText("keychain: sin servicio").count()).toBe(0);
    expect(await p.getByLabel("Servidor", { exact: true }).inputValue()).toBe("127.0.0.1");
    expect(await p.getByLabel("Contraseña").inputValue()).toBe("otra-clave");
    await expect
      .poll(async () => (await s.llamadas("dulvo_ui_registrar_fallo")).length, { timeout: POCO })
      .toBeGreaterThan(0);
  });
});
