import { describe, expect, it } from "vitest";

import { areaProbar } from "./areaProbar";
import { POCO, rutaCaptura, usarNavegador } from "./navegador";

// The configuration engineer in Chromium over the real core, the fake engine answering both as the agent and as the
// engineer: a test-bench reply's "¿Te ayudo?" opens the panel, whose two proposals are applied and show in History;
// in window mode Tab stays inside the panel.

const sesion = usarNavegador();

describe("the configuration engineer in Chromium", () => {
  for (const oscuro of [false, true]) {
    const tema = oscuro ? "oscuro" : "claro";
    it(`opens from ¿Te ayudo? with the request sent once, ends its tour on Escape, applies two proposals and keeps Tab inside (${tema})`, async () => {
      const s = await sesion({
        oscuro,
        motor: {
          modo: "guion",
          respuesta: "Abrimos a las 9 de la mañana.",
          prosa: "Tu saludo es seco; propongo dos cambios.",
          cambios: [
            { campo: "saludo", despues: "¡Hola! Soy Lirio." },
            { campo: "indicaciones", despues: "Panadería Lirio, en Quilmes." },
          ],
        },
      });
      const p = await areaProbar(s, { saludo: "Buenas.", contexto: "Panadería Lirio." });
      // the engine box checks the agent's engine by itself on opening
      await p
        .locator("[data-caja-motor]")
        .getByText("El motor de IA está listo para responder.")
        .waitFor({ timeout: POCO });
      const campo = p.getByLabel("Tu mensaje de prueba");
      await campo.fill("¿A qué hora abren?");
      await campo.press("Enter");
      const burbuja = p.locator('[data-turno="agente"]').filter({ hasText: "Abrimos a las 9 de la mañana." });
      await burbuja.waitFor({ timeout: POCO });

      await p.getByRole("button", { name: "¿Te ayudo?" }).click();
      const ayuda = p.getByRole("dialog", { name: "¿Qué no te gustó de esta respuesta?" });
      await ayuda.getByLabel("Es muy larga").check();
      await ayuda.getByLabel("El tono no es el adecuado").check();
      await ayuda.getByRole("button", { name: "Pedir ayuda al ingeniero" }).click();

      const panel = p.locator(".ingeniero-ventana");
      await panel.locator('[data-recorrido="1"]').waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`ingeniero-recorrido-${tema}.png`) });
      // Escape ends the tour, not the panel.
      await p.keyboard.press("Escape");
      await panel.locator("[data-recorrido]").waitFor({ state: "detached", timeout: POCO });
      await panel.getByText("Tu saludo es seco; propongo dos cambios.").waitFor({ timeout: POCO });
      const preguntas = await s.llamadas("dulvo_ingeniero_preguntar");
      expect(preguntas).toHaveLength(1);
      const reclamo = String(preguntas[0]!.args["reclamo"]).split("\n");
      expect(reclamo[0]).toBe("Esta respuesta de mi agente en Probar no me gustó:");
      expect(reclamo.join("\n")).toContain("Abrimos a las 9 de la mañana.»");
      expect(reclamo.at(-1)).toBe("Motivos: Es muy larga, El tono no es el adecuado.");
      await p.screenshot({ path: rutaCaptura(`ingeniero-propuestas-${tema}.png`) });

      await panel.getByRole("button", { name: "Aplicar los 2 cambios" }).click();
      await expect
        .poll(() => panel.locator('[data-propuesta][data-estado="aplicada"]').count(), { timeout: POCO })
        .toBe(2);
      await expect
        .poll(
          () =>
            s.puente.invocar("dulvo_db_select", {
              sql: "SELECT greeting, context FROM dulvo_agentes WHERE id = 'a1'",
              params: [],
            }),
          { timeout: POCO },
        )
        .toEqual([{ greeting: "¡Hola! Soy Lirio.", context: "Panadería Lirio, en Quilmes." }]);

      const charla = panel.getByRole("tab", { name: "Charla" });
      await charla.focus();
      await p.keyboard.press("ArrowRight");
      await expect.poll(() => panel.locator("[data-version]").count(), { timeout: POCO }).toBe(2);
      await p.screenshot({ path: rutaCaptura(`ingeniero-historial-${tema}.png`) });

      // Window mode keeps Tab inside the panel, both ways: more presses than it has controls never leave it, and
      // focus moves on each time.
      const dondeEsta = () =>
        p.evaluate(() => {
          const ventana = document.querySelector(".ingeniero-ventana");
          const activo = document.activeElement;
          return ventana && activo && ventana.contains(activo)
            ? [...ventana.querySelectorAll("*")].indexOf(activo)
            : -1;
        });
      const controles = await panel.locator("button, textarea, input, select, a[href], [tabindex]").count();
      for (const tecla of ["Tab", "Shift+Tab"]) {
        const vistos: number[] = [await dondeEsta()];
        for (let i = 0; i <= controles; i++) {
          await p.keyboard.press(tecla);
          vistos.push(await dondeEsta());
        }
        expect(vistos).not.toContain(-1);
        expect(vistos.every((v, i) => i === 0 || v !== vistos[i - 1])).toBe(true);
      }

      // With the tour over, Escape closes the panel and the call-out comes back.
      await p.keyboard.press("Escape");
      await p.locator("[data-llamado-ingeniero]").waitFor({ timeout: POCO });
      expect(await s.llamadas("dulvo_ingeniero_preguntar")).toHaveLength(1);
    });
  }
});
