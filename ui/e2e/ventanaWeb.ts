// The web chat widget window reached in Chromium over the real core: a page with a verified account and a live
// session with the fake cloud, the window opened from the channels step's tile.

import type { Page } from "playwright-core";
import { expect } from "vitest";

import { abrirSesion, POCO, type Sesion } from "./navegador";
import { guardarSesionNube, sembrarSinPagina, type EntornoNube } from "./nubeEnNavegador";

export async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

/** A page whose store has a verified account and a live session with the fake, started again over them. */
export async function sesionConCuenta(e: EntornoNube, oscuro: boolean): Promise<Sesion> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, oscuro });
  e.abiertas.push(s);
  await sembrarSinPagina(s, () => guardarSesionNube(e, s, 3_600_000, true));
  return s;
}

export async function abrirVentana(p: Page): Promise<void> {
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

export const pedidosApi = async (e: EntornoNube, metodo: string, ruta: string) =>
  (await e.nube.registro()).filter((r) => r.servidor === "api" && r.metodo === metodo && r.ruta === ruta);

/** A 4,000 × 1,000 PNG drawn by the page itself. */
export async function pngAncho(p: Page): Promise<Buffer> {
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
