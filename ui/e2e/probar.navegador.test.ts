import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { POCO, rutaCaptura, usarNavegador, type Sesion } from "./navegador";

// The test bench in Chromium over the real core, with the fake engine as the owner's engine.

const AHORA = "2026-12-16T07:00:00.000Z";
const sesion = usarNavegador();

const pestana = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre });

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

async function areaProbar(s: Sesion): Promise<Page> {
  const p = s.pagina;
  await expect.poll(() => pestana(p, "Agentes").getAttribute("aria-current"), { timeout: POCO }).toBe("page");
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, context, cli, cli_elegido, created_at, updated_at) " +
      "VALUES ('a1', 'Lirio', 'Panadería Lirio. Abrimos a las 9 de la mañana.', 'claude', 1, ?, ?)",
    [AHORA, AHORA],
  );
  await s.sql("INSERT INTO dulvo_agente_config (agente_id, updated_at) VALUES ('a1', ?)", [AHORA]);
  await p.reload();
  await expect.poll(() => pestana(p, "Probar").getAttribute("data-cerrada"), { timeout: POCO }).toBe(null);
  await pestana(p, "Probar").click();
  await p.getByLabel("Tu mensaje de prueba").waitFor({ state: "visible", timeout: POCO });
  return p;
}

const CONTEOS =
  "SELECT (SELECT COUNT(*) FROM dulvo_mensajes) AS mensajes, (SELECT COUNT(*) FROM dulvo_outbox) AS salida, " +
  "(SELECT COUNT(*) FROM dulvo_conversaciones) AS conversaciones";

describe("the test bench in Chromium", () => {
  for (const oscuro of [false, true]) {
    const tema = oscuro ? "oscuro" : "claro";
    it(`answers a message with its notes and stores nothing, and an unknown failure shows the registered code (${tema})`, async () => {
      const s = await sesion({ oscuro, motor: { modo: "fijo", respuesta: "Abrimos a las 9." } });
      const p = await areaProbar(s);
      await p.screenshot({ path: rutaCaptura(`probar-vacio-${tema}.png`) });
      const antes = await filas(s, CONTEOS);

      const campo = p.getByLabel("Tu mensaje de prueba");
      await campo.fill("¿A qué hora abren?");
      await campo.press("Enter");
      await p.locator('[data-turno="agente"]').getByText("Abrimos a las 9.").waitFor({ timeout: POCO });
      await p.locator("[data-notas]").getByText("NO consultó ningún documento").waitFor({ timeout: POCO });
      expect(await campo.inputValue()).toBe("");
      const [prueba] = await s.llamadas("dulvo_probar_agente");
      expect(prueba!.args).toMatchObject({ agenteId: "a1", mensaje: "¿A qué hora abren?", historial: [], canal: null });
      await expect
        .poll(async () => (await s.llamadas("dulvo_estado_ia_registrar_prueba")).map((l) => l.args), { timeout: POCO })
        .toEqual([{ cli: "claude", termino: true }]);
      expect(await filas(s, CONTEOS)).toEqual(antes);
      await p.screenshot({ path: rutaCaptura(`probar-conversacion-${tema}.png`) });

      // A failure text that is no public code never reaches the screen: the core registers it and names the code.
      const crudo = "fallo interno en /home/dueno/.config/secreto";
      await s.guionar("dulvo_probar_agente", [{ error: crudo }]);
      await campo.fill("¿Y los domingos?");
      await campo.press("Enter");
      const aviso = p.locator("[data-error]");
      await aviso.getByText("No pudimos leer todo lo necesario para esta prueba.").waitFor({ timeout: POCO });
      const [rechazo] = await s.llamadas("dulvo_probar_registrar_rechazo");
      expect(rechazo).toMatchObject({ args: { detalle: crudo }, ok: "TL_PRUEBA_PREPARACION" });
      expect(await p.getByText(crudo).count()).toBe(0);
      // the message went back to the field, the earlier exchange stays
      expect(await campo.inputValue()).toBe("¿Y los domingos?");
      expect(await p.locator("[data-turno]").count()).toBe(2);
      await p.screenshot({ path: rutaCaptura(`probar-fallo-${tema}.png`) });
    });
  }

  it("Shift+Enter breaks the line and an empty draft sends nothing", async () => {
    const s = await sesion({ motor: { modo: "fijo", respuesta: "Hola" } });
    const p = await areaProbar(s);
    const campo = p.getByLabel("Tu mensaje de prueba");
    await campo.press("Enter");
    await campo.pressSequentially("uno");
    await campo.press("Shift+Enter");
    await campo.pressSequentially("dos");
    await expect.poll(() => campo.inputValue(), { timeout: POCO }).toBe("uno\ndos");
    expect(await s.llamadas("dulvo_probar_agente")).toEqual([]);
  });
});
