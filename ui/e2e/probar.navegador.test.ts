import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { areaProbar } from "./areaProbar";
import {
  escenarioMotor,
  POCO,
  recargar,
  rutaCaptura,
  soltarTrasCancelar,
  ULTIMA_MIGRACION,
  usarNavegador,
  type Sesion,
} from "./navegador";

// The test bench in Chromium over the real core, with the fake engine as the owner's engine.

const AHORA = "2026-12-16T07:00:00.000Z";
const sesion = usarNavegador();

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

const CONTEOS =
  "SELECT (SELECT COUNT(*) FROM dulvo_mensajes) AS mensajes, (SELECT COUNT(*) FROM dulvo_outbox) AS salida, " +
  "(SELECT COUNT(*) FROM dulvo_conversaciones) AS conversaciones";

describe("the test bench in Chromium", () => {
  for (const oscuro of [false, true]) {
    const tema = oscuro ? "oscuro" : "claro";
    it(`answers a message with its notes and stores nothing, and an unknown failure shows the registered code (${tema})`, async () => {
      const s = await sesion({ oscuro, motor: { modo: "fijo", respuesta: "Abrimos a las 9." } });
      const p = await areaProbar(s, { contexto: "Panadería Lirio. Abrimos a las 9 de la mañana." });
      // the engine box checks the agent's engine by itself on opening
      await p
        .locator("[data-caja-motor]")
        .getByText("El motor de IA está listo para responder.")
        .waitFor({ timeout: POCO });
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

      if (oscuro) {
        // the flow editor with its test panel, in the dark theme too
        await p.getByRole("button", { name: "Abrir la configuración" }).click();
        await p.getByRole("navigation").getByRole("button", { name: "General", exact: true }).click({ timeout: POCO });
        await p.getByRole("button", { name: "Editor de flujos" }).click({ timeout: POCO });
        await p.locator(".lienzo-paleta-item", { hasText: "Tarea" }).press("Enter");
        await p.locator(".lienzo-barra").getByRole("button", { name: "Probar" }).click();
        await p.locator(".probar-compacta").getByLabel("Tu mensaje de prueba").waitFor({ timeout: POCO });
        await p.screenshot({ path: rutaCaptura("probar-lienzo-oscuro.png") });
      }
    });
  }

  it("Shift+Enter breaks the line and an empty draft sends nothing", async () => {
    const s = await sesion({ motor: { modo: "fijo", respuesta: "Hola" } });
    const p = await areaProbar(s, { contexto: "Panadería Lirio. Abrimos a las 9 de la mañana." });
    const campo = p.getByLabel("Tu mensaje de prueba");
    await campo.press("Enter");
    await campo.pressSequentially("uno");
    await campo.press("Shift+Enter");
    await campo.pressSequentially("dos");
    await expect.poll(() => campo.inputValue(), { timeout: POCO }).toBe("uno\ndos");
    expect(await s.llamadas("dulvo_probar_agente")).toEqual([]);
  });

  it("a Tarea dragged onto the canvas is saved as a task the test panel's agent reads; delete asks and undo restores; Detener cancels", async () => {
    const carpeta = mkdtempSync(join(tmpdir(), "tl-lienzo-"));
    const prompts = join(carpeta, "prompts.jsonl");
    try {
      const s = await sesion({ motor: { modo: "fijo", prompts, respuesta: "Claro, te ayudo." } });
      const p = s.pagina;
      await expect
        .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
        .toEqual([{ user_version: ULTIMA_MIGRACION }]);
      await s.sql(
        "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, is_active, created_at, updated_at) " +
          "VALUES ('a1', 'Lirio', 'claude', 1, 1, ?, ?)",
        [AHORA, AHORA],
      );
      await recargar(p);
      await p.getByRole("button", { name: "Abrir la configuración" }).click({ timeout: POCO });
      await p.getByRole("navigation").getByRole("button", { name: "General", exact: true }).click({ timeout: POCO });
      await p.getByRole("button", { name: "Editor de flujos" }).click({ timeout: POCO });
      const tablero = p.locator("[data-lienzo-tablero]");
      await tablero.waitFor({ timeout: POCO });

      await p
        .locator(".lienzo-paleta-item", { hasText: "Tarea" })
        .dragTo(tablero, { targetPosition: { x: 260, y: 160 } });
      const bloque = p.locator('.react-flow__node[data-id] [data-bloque="TaskBlock"]');
      await bloque.waitFor({ timeout: POCO });
      await bloque.click();
      const panel = p.locator("[data-panel-bloque]");
      await panel.getByLabel("Nombre", { exact: true }).fill("Saludo");
      await panel.getByRole("textbox", { name: /^Instrucciones/ }).fill("Saludá con calidez");
      await expect
        .poll(
          async () => {
            const [fila] = await filas(s, "SELECT nodes FROM dulvo_agente_canvas WHERE agente_id = 'a1'");
            const nodos = fila ? (JSON.parse(String(fila["nodes"])) as { data: { formData: unknown } }[]) : [];
            return nodos.map((n) => n.data.formData);
          },
          { timeout: POCO },
        )
        .toEqual([expect.objectContaining({ type: "task", name: "Saludo", task_context: "Saludá con calidez" })]);

      // The test panel beside the canvas runs through the core, which reads the saved canvas into the agent's prompt.
      await p.locator(".lienzo-barra").getByRole("button", { name: "Probar" }).click();
      const campo = p.locator(".probar-compacta").getByLabel("Tu mensaje de prueba");
      await campo.fill("Hola");
      await campo.press("Enter");
      await p
        .locator('.probar-compacta [data-turno="agente"]')
        .getByText("Claro, te ayudo.")
        .waitFor({ timeout: POCO });
      // the task's name in bold with its colon, then its instructions
      expect(readFileSync(prompts, "utf8")).toMatch(/\*\*Saludo(\*\*:|:\*\*) Saludá con calidez/);
      await p.screenshot({ path: rutaCaptura("probar-lienzo-claro.png") });

      // Delete asks first; undo brings the block back. The block's settings close to leave the board its room.
      await panel.getByRole("button", { name: "Cerrar la configuración del bloque" }).click();
      await bloque.click();
      await p.keyboard.press("Delete");
      const confirmar = p.getByRole("alertdialog");
      await confirmar.getByText("Se quita el bloque «Saludo»").waitFor({ timeout: POCO });
      await confirmar.getByRole("button", { name: "Quitar" }).click();
      await expect.poll(() => bloque.count(), { timeout: POCO }).toBe(0);
      await p.getByRole("status").getByRole("button", { name: "Deshacer" }).click();
      await bloque.waitFor({ timeout: POCO });

      // By keyboard: Enter on a palette entry adds the block and opens its settings; Ctrl+Z undoes a removal.
      await p.locator(".lienzo-paleta-item", { hasText: "Objetivo" }).press("Enter");
      await panel.getByText("Bloque Objetivo").waitFor({ timeout: POCO });
      await panel.getByRole("button", { name: "Cerrar la configuración del bloque" }).click();
      const objetivo = p.locator('.react-flow__node [data-bloque="GoalBlock"]');
      await objetivo.click();
      // Escape answers the question with "keep it"
      await p.keyboard.press("Delete");
      await confirmar.waitFor({ timeout: POCO });
      await p.keyboard.press("Escape");
      await confirmar.waitFor({ state: "detached", timeout: POCO });
      expect(await objetivo.count()).toBe(1);
      // still selected: Delete asks again
      await p.keyboard.press("Delete");
      await confirmar.getByRole("button", { name: "Quitar" }).click();
      await expect.poll(() => objetivo.count(), { timeout: POCO }).toBe(0);
      await p.keyboard.press("Control+z");
      await objetivo.waitFor({ timeout: POCO });

      // Detener: the core flags the running test, the panel says it was cancelled, the late answer is dropped.
      const hogar = join(s.puente.datos, "..", "..");
      const empezado = join(carpeta, "empezado.txt");
      const soltar = join(carpeta, "soltar");
      escenarioMotor(hogar, { modo: "pausa", empezado, soltar, respuesta: "Tarde." });
      await campo.fill("¿Siguen ahí?");
      await campo.press("Enter");
      await expect.poll(() => existsSync(empezado), { timeout: POCO }).toBe(true);
      await p.locator(".probar-compacta").getByRole("button", { name: "Detener" }).click();
      await p.locator('[data-turno="fallido"]').getByText("cancelada").waitFor({ timeout: POCO });
      await soltarTrasCancelar(s, soltar, 2);
      expect(await p.getByText("Tarde.").count()).toBe(0);
      await p.screenshot({ path: rutaCaptura("probar-lienzo-cancelada-claro.png") });

      // A pan is kept: the editor opens again where it was left.
      const caja = (await tablero.boundingBox())!;
      await p.mouse.move(caja.x + 20, caja.y + 20);
      await p.mouse.down();
      await p.mouse.move(caja.x + 60, caja.y + 50, { steps: 5 });
      await p.mouse.move(caja.x + 100, caja.y + 80, { steps: 5 });
      await p.mouse.up();
      const vista = p.locator(".react-flow__viewport");
      const guardada = async () => {
        const [fila] = await filas(s, "SELECT viewport FROM dulvo_agente_canvas WHERE agente_id = 'a1'");
        return fila ? (JSON.parse(String(fila["viewport"])) as { x: number; y: number; zoom: number }) : null;
      };
      // the pan's end is saved, its position rounded to whole pixels
      const panActual = async () => {
        const m = /translate\((-?[\d.]+)px, (-?[\d.]+)px\)/.exec((await vista.getAttribute("style")) ?? "");
        return m ? [Math.round(Number(m[1])), Math.round(Number(m[2]))] : null;
      };
      await expect
        .poll(
          async () => {
            const v = await guardada();
            return v ? [v.x, v.y] : null;
          },
          { timeout: POCO },
        )
        .toEqual(await panActual());
      const v = (await guardada())!;
      await p.getByRole("button", { name: "Volver a la configuración" }).click();
      await p.getByRole("button", { name: "Editor de flujos" }).click({ timeout: POCO });
      await bloque.waitFor({ timeout: POCO });
      expect(await vista.getAttribute("style")).toBe(`transform: translate(${v.x}px, ${v.y}px) scale(${v.zoom});`);
    } finally {
      rmSync(carpeta, { recursive: true, force: true });
    }
  });
});
