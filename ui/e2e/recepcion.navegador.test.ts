// The reception notices over the real core, on a paused page clock: a saved session that stops receiving warns only
// once the outage is a minute old by the reads' own times, "Volver a conectar" reaches the core's recovery, and a
// dead credential warns on the next read. The transport state is scripted (the simulated child always receives);
// the recovery is the core's own answer.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { crearBase } from "../src/datos/base";
import { sembrarAgentes } from "../src/datos/prueba/semillaBandeja";
import { POCO, recargar, rutaCaptura, ULTIMA_MIGRACION, usarNavegador, type Sesion } from "./navegador";

const sesion = usarNavegador();
const LECTURA_MS = 5_000;

const CAIDO = { vinculado: true, sesionGuardada: true, recibiendo: false, mensajesPropios: 0, credencialMuerta: false };

async function lecturas(s: Sesion): Promise<number> {
  return (await s.llamadas("dulvo_transporte_estado")).length;
}

/** Moves the paused clock to the next poll and waits until that read has been answered. */
async function siguienteLectura(s: Sesion): Promise<number> {
  const antes = await lecturas(s);
  await s.pagina.clock.runFor(LECTURA_MS);
  await expect.poll(() => lecturas(s), { timeout: POCO }).toBeGreaterThan(antes);
  return s.pagina.evaluate(() => Date.now());
}

const aviso = (p: Page) => p.getByText("WhatsApp no está recibiendo mensajes");

describe("the reception notices over the real core", () => {
  it("warns a minute into the outage, not before, offers to reconnect, and warns at once for a dead credential", async () => {
    const s = await sesion({ sinAbrir: true, almacen: { "tirsa-dulvo-inbox-app-abierta-v1": "1" } });
    const p = s.pagina;
    await p.clock.install({ time: new Date(Date.UTC(2026, 2, 10, 12, 0)) });
    await s.abrir();
    await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
    await expect
      .poll(() => s.puente.invocar("dulvo_db_select", { sql: "PRAGMA user_version", params: [] }), { timeout: POCO })
      .toEqual([{ user_version: ULTIMA_MIGRACION }]);
    await sembrarAgentes(crearBase(s.puente.invocar));
    await recargar(p);
    await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
    // The inbox is up once its empty list shows the first-run hint; the core without a channel answers an undecided
    // transport state, which leaves the outage clock alone.
    await p.getByRole("heading", { name: "Aquí aparecerán tus conversaciones" }).waitFor({ timeout: POCO });
    await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1_000);
    await s.guionar("dulvo_transporte_estado", [{ ok: CAIDO }]);

    // The outage starts with the first scripted read; the warning may show only from a read a minute later.
    const inicio = await siguienteLectura(s);
    let ahora = inicio;
    while ((await aviso(p).count()) === 0) {
      expect(ahora - inicio).toBeLessThan(120_000);
      ahora = await siguienteLectura(s);
    }
    expect(ahora - inicio).toBeGreaterThanOrEqual(60_000);
    await p.screenshot({ path: rutaCaptura("recepcion-caida.png") });

    await p.getByRole("button", { name: "Volver a conectar" }).click();
    await p
      .getByText("No se pudo recuperar todavía. Revisá tu conexión a internet y volvé a intentarlo.")
      .waitFor({ timeout: POCO });
    // Without a running channel the core cannot recover it, and says so.
    expect(await s.llamadas("dulvo_canal_recuperar")).toEqual([expect.objectContaining({ ok: { ok: false } })]);
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "dark"));
    await p.screenshot({ path: rutaCaptura("recepcion-caida-oscuro.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "light"));

    await s.guionar("dulvo_transporte_estado", [{ ok: { ...CAIDO, recibiendo: true, credencialMuerta: true } }]);
    await siguienteLectura(s);
    await p.getByText("Hay que vincular este WhatsApp de nuevo").waitFor({ timeout: POCO });
    await p.getByRole("button", { name: "Escanear el código" }).waitFor({ timeout: POCO });
    expect(await aviso(p).count()).toBe(0);
    await p.screenshot({ path: rutaCaptura("recepcion-credencial.png") });
  });
});
