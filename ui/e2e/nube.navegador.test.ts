// The settings window's cloud account in Chromium over the real core, against the fake cloud. The browser reaches
// the production origins the interface was built with: its resolver maps them to the fake's ports, and it accepts
// the fake's certificate alone. The core behind the bridge is aimed at the same fake.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { abrirSesion, POCO, type Sesion } from "./navegador";
import { guardarSesionNube, sembrarSinPagina, usarNubeFalsa } from "./nubeEnNavegador";

const REFRESCO = "/auth/v1/token?grant_type=refresh_token";
const e = usarNubeFalsa("tl-nube-e2e-");

async function sesionConCuenta(expiraEnMs: number): Promise<{ s: Sesion; refresh: string }> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube });
  e.abiertas.push(s);
  await s.pagina.getByRole("button", { name: "Abrir la configuración" }).waitFor({ timeout: POCO });
  // The guide's account step checks the session when it sees the account become verified: the page starts again
  // with the account already there, so that only the refreshes a test makes are counted.
  const minted = await sembrarSinPagina(s, () => guardarSesionNube(e, s, expiraEnMs, true));
  await s.pagina.getByRole("button", { name: "Abrir la configuración" }).waitFor({ timeout: POCO });
  return { s, refresh: minted.refresh_token };
}

async function abrirSeccion(p: Page): Promise<void> {
  await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
  await p.getByRole("navigation").getByRole("button", { name: "Conexión con Tirsa" }).click();
}

/**
 * The section's text once its check has ended. The section checks once and shows the outcome until asked again, so
 * a case that expects another outcome fails at once with the one shown.
 */
async function comprobada(p: Page): Promise<string> {
  const seccion = p.locator("section.tirsa");
  await expect.poll(() => seccion.getAttribute("data-estado"), { timeout: POCO }).not.toBe("comprobando");
  return seccion.innerText();
}

async function filaSesion(s: Sesion): Promise<{ access_token: string; refresh_token: string } | undefined> {
  const filas = (await s.puente.invocar("dulvo_db_select", {
    sql: "SELECT access_token, refresh_token FROM dulvo_sesion WHERE id = 'local'",
    params: [],
  })) as { access_token: string; refresh_token: string }[];
  return filas[0];
}

async function refrescos(): Promise<number> {
  return (await e.nube.registro()).filter((p) => p.metodo === "POST" && p.ruta === REFRESCO).length;
}

describe("the cloud account in the settings window", () => {
  it("shows the account connected after a refresh, and expired when the hosted back end refuses it", async () => {
    const { s } = await sesionConCuenta(-1000);
    await abrirSeccion(s.pagina);
    expect(await comprobada(s.pagina)).toContain("Conectado como ana@ejemplo.com.");
    // The guide's channels step behind the window reads the Meta pages with the same session, so the page may
    // refresh more than once.
    expect(await refrescos()).toBeGreaterThanOrEqual(1);

    await e.nube.ruta("hospedado", "POST", "/auth/v1/token", { estado: 400, cuerpo: { error: "invalid_grant" } });
    await s.pagina.getByRole("button", { name: "Volver a comprobar" }).click();
    await s.pagina.getByText("La conexión venció").waitFor({ timeout: POCO });
  });

  it("signs out with the hosted back end not answering and still deletes the session", async () => {
    const { s } = await sesionConCuenta(3_600_000);
    await abrirSeccion(s.pagina);
    expect(await comprobada(s.pagina)).toContain("Conectado como ana@ejemplo.com.");
    await e.nube.ruta("hospedado", "POST", "/auth/v1/logout", { colgar: true });
    await e.nube.ruta("hospedado", "POST", "/auth/v1/token", { colgar: true });
    await s.pagina.getByRole("button", { name: "Desconectar" }).click();
    await s.pagina.getByRole("button", { name: "Sí, desconectar" }).click();
    await s.pagina.getByText("Sin conectar").waitFor({ timeout: POCO });
    expect(await filaSesion(s)).toBeUndefined();
  });

  it("lets the interface and the core refresh one expired session at once and agree on the pair stored", async () => {
    const { s, refresh } = await sesionConCuenta(-1000);
    await e.nube.ruta("hospedado", "POST", "/auth/v1/token", { retener: true });
    await abrirSeccion(s.pagina);
    const nucleo = fetch(`http://127.0.0.1:${s.puente.puerto}/nube/token`, {
      method: "POST",
      headers: { Authorization: `Bearer ${s.puente.token}` },
      body: JSON.stringify({ modulo: "tienda" }),
    }).then((r) => r.json() as Promise<{ ok?: string; error?: string }>);
    await expect.poll(refrescos, { timeout: POCO }).toBeGreaterThanOrEqual(2);
    const soltar = { servidor: "hospedado", metodo: "POST", ruta: "/auth/v1/token" };
    await e.nube.control("POST", "/soltar", { ...soltar, una: true });
    await expect.poll(async () => (await filaSesion(s))?.refresh_token, { timeout: POCO }).not.toBe(refresh);
    // One pair won and is stored; the others (the core's, and the page's when the guide behind the window asked
    // apart) now get their answers, and later ones are no longer held.
    await e.nube.ruta("hospedado", "POST", "/auth/v1/token", {});
    await e.nube.control("POST", "/soltar", soltar);

    const delNucleo = await nucleo;
    expect(delNucleo.ok).toMatch(/./);
    await s.pagina.getByText("Conectado como ana@ejemplo.com.").waitFor({ timeout: POCO });
    // Once the refreshes are over, the core hands out exactly the pair the page stored. A refresh the guide asked
    // apart can still land after the account shows connected, on a loaded machine: the two must come to agree.
    const entregadoYGuardado = async () => {
      const r = await fetch(`http://127.0.0.1:${s.puente.puerto}/nube/token`, {
        method: "POST",
        headers: { Authorization: `Bearer ${s.puente.token}` },
        body: JSON.stringify({ modulo: "tienda" }),
      });
      return [((await r.json()) as { ok?: string }).ok, (await filaSesion(s))?.access_token];
    };
    await expect.poll(entregadoYGuardado).toSatisfy(([entregado, guardado]) => !!guardado && entregado === guardado);
  });
});
