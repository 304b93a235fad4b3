import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { POCO, rutaCaptura, usarNavegador } from "./navegador";

// The help centre in Chromium over the real core: reached with F1 from anywhere, used by keyboard alone.

const sesion = usarNavegador();

const caja = (p: Page) => p.getByRole("searchbox", { name: "Buscar en la ayuda" });
// The help centre's own tabs: the inbox behind it has tabs of its own, drawn whenever its list arrives.
const pestanaActual = (p: Page) => p.getByRole("dialog").locator('[role="tab"][aria-selected="true"]');

async function abrirConF1(p: Page): Promise<void> {
  await p.getByRole("navigation").first().waitFor({ state: "visible", timeout: POCO });
  await p.keyboard.press("F1");
  await caja(p).waitFor({ state: "visible", timeout: POCO });
  await expect.poll(() => caja(p).evaluate((el) => el === document.activeElement), { timeout: POCO }).toBe(true);
}

describe("the help centre in Chromium over the real core", () => {
  for (const oscuro of [false, true]) {
    const tema = oscuro ? "oscuro" : "claro";
    it(`opens with F1, searches, and closes with a second Escape (${tema})`, async () => {
      const s = await sesion({ oscuro });
      const p = s.pagina;
      await abrirConF1(p);
      await p.screenshot({ path: rutaCaptura(`ayuda-curso-${tema}.png`) });

      await p.keyboard.type("whatsapp");
      await p.getByText(/^Resultados · \d+$/).waitFor({ state: "visible", timeout: POCO });
      const primero = p.locator(".ayuda-resultados li").first();
      expect(await primero.textContent()).toContain("WhatsApp");
      await p.screenshot({ path: rutaCaptura(`ayuda-busqueda-${tema}.png`) });

      await p.keyboard.press("Escape");
      await expect.poll(() => caja(p).inputValue(), { timeout: POCO }).toBe("");
      expect(await p.getByRole("dialog").count()).toBe(1);
      expect(await caja(p).evaluate((el) => el === document.activeElement)).toBe(true);

      await p.keyboard.press("Escape");
      await p.getByRole("dialog").waitFor({ state: "detached", timeout: POCO });
    });
  }

  it("walks the tabs with the arrow keys and leads a chosen result to its entry", async () => {
    const s = await sesion();
    const p = s.pagina;
    await abrirConF1(p);
    await p.getByRole("tab", { name: "Curso" }).focus();
    for (const nombre of ["Problemas", "Preguntas", "Atajos"]) {
      await p.keyboard.press("ArrowRight");
      await expect.poll(() => pestanaActual(p).textContent(), { timeout: POCO }).toBe(nombre);
    }
    await p.getByRole("cell", { name: "Ctrl+F" }).waitFor({ state: "visible", timeout: POCO });
    await p.screenshot({ path: rutaCaptura("ayuda-atajos-claro.png") });
    await p.keyboard.press("End");
    await expect.poll(() => pestanaActual(p).textContent(), { timeout: POCO }).toBe("Acerca de");
    await p.getByText("ver. ", { exact: false }).first().waitFor({ state: "visible", timeout: POCO });

    await caja(p).focus();
    await p.keyboard.type("microfono");
    const resultado = p.locator(".ayuda-resultados button").first();
    await resultado.waitFor({ state: "visible", timeout: POCO });
    await resultado.focus();
    await p.keyboard.press("Enter");
    const entrada = p.locator("#ayuda-problemas-nota-voz-microfono");
    await expect.poll(() => entrada.getAttribute("open"), { timeout: POCO }).toBe("");
    await expect
      .poll(() => entrada.locator("summary").evaluate((el) => el === document.activeElement), { timeout: POCO })
      .toBe(true);
    expect(await pestanaActual(p).textContent()).toBe("Problemas");
  });
});
