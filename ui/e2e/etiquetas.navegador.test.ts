// Conversation tags over the real core: a tag made in the list's manager, put on the open conversation from its
// header, shown on the list row, and gone from the row and every conversation's selector once deleted.

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { crearBase } from "../src/datos/base";
import { MINUTO, sembrarAgentes, sembrarConversacion } from "../src/datos/prueba/semillaBandeja";
import { POCO, recargar, rutaCaptura, ULTIMA_MIGRACION, usarNavegador, type Sesion } from "./navegador";

const sesion = usarNavegador();

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

async function bandejaConDos(s: Sesion): Promise<Page> {
  const p = s.pagina;
  await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect
    .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
    .toEqual([{ user_version: ULTIMA_MIGRACION }]);
  const base = crearBase(s.puente.invocar);
  await sembrarAgentes(base);
  await sembrarConversacion(base, { id: "c1", nombre: "Lucía Pérez", numero: "50688001111", actividad: MINUTO(10) });
  await sembrarConversacion(base, { id: "c2", nombre: "Beto Solís", numero: "50688002222", actividad: MINUTO(5) });
  await recargar(p);
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
  await p.locator('[data-fila="c2"]').waitFor({ timeout: POCO });
  return p;
}

async function abrir(p: Page, id: string, nombre: string): Promise<void> {
  await p.locator(`[data-fila="${id}"]`).getByText(nombre).click({ timeout: POCO });
  await p.locator("[data-cabecera]").getByText(nombre).waitFor({ timeout: POCO });
}

const botonSelector = (p: Page) =>
  p.locator("[data-cabecera]").getByRole("button", { name: "Etiquetas de la conversación" });
const selector = (p: Page) => p.getByRole("dialog", { name: "Etiquetas de la conversación" });
const gestor = (p: Page) => p.getByRole("dialog", { name: "Etiquetas" });
const chipsDeFila = (p: Page, id: string) => p.locator(`[data-fila="${id}"] .lista-tag`);

describe("conversation tags over the real core", () => {
  it("creates 'VIP' in red, applies it from the header, shows it on the row, and deleting it clears every selector", async () => {
    const s = await sesion();
    const p = await bandejaConDos(s);
    await abrir(p, "c1", "Lucía Pérez");

    await p.getByRole("button", { name: "Etiquetas", exact: true }).click();
    const g = gestor(p);
    await g.getByText("Aún no hay etiquetas. Creá la primera abajo.").waitFor({ timeout: POCO });
    await g.getByRole("textbox", { name: "Nombre de la etiqueta" }).fill("VIP");
    await g.getByRole("radio", { name: "Rojo" }).click();
    await g.getByRole("button", { name: "Crear" }).click();
    await g.locator(".inbox-tag-rojo").getByText("VIP").waitFor({ timeout: POCO });
    expect(await filas(s, "SELECT nombre, color, agente_id FROM dulvo_tags")).toEqual([
      { nombre: "VIP", color: "rojo", agente_id: "ag1" },
    ]);
    await p.screenshot({ path: rutaCaptura("etiquetas-gestor.png") });
    await p.keyboard.press("Escape");
    await g.waitFor({ state: "detached", timeout: POCO });

    // From the header, by keyboard: the search takes the focus, the arrow reaches the tag, Enter applies it.
    await botonSelector(p).click();
    const sel = selector(p);
    const vip = sel.getByRole("menuitemcheckbox", { name: "VIP" });
    await vip.waitFor({ timeout: POCO });
    await p.keyboard.press("ArrowDown");
    expect(await vip.evaluate((el) => el === document.activeElement)).toBe(true);
    await p.keyboard.press("Enter");
    await expect.poll(() => vip.getAttribute("aria-checked"), { timeout: POCO }).toBe("true");
    await sel.getByRole("button", { name: "Quitar la etiqueta de esta conversación" }).waitFor({ timeout: POCO });
    const chip = chipsDeFila(p, "c1");
    await chip.getByText("VIP").waitFor({ timeout: POCO });
    expect(await chip.getAttribute("data-color")).toBe("rojo");
    expect(await chipsDeFila(p, "c2").count()).toBe(0);
    await p.screenshot({ path: rutaCaptura("etiquetas-selector.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "dark"));
    await p.screenshot({ path: rutaCaptura("etiquetas-selector-oscuro.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "light"));
    await p.keyboard.press("Escape");
    await sel.waitFor({ state: "detached", timeout: POCO });
    expect(await botonSelector(p).evaluate((el) => el === document.activeElement)).toBe(true);

    // The other conversation's selector offers the tag too, not applied.
    await abrir(p, "c2", "Beto Solís");
    await botonSelector(p).click();
    expect(
      await selector(p).getByRole("menuitemcheckbox", { name: "VIP" }).getAttribute("aria-checked", {
        timeout: POCO,
      }),
    ).toBe("false");
    await p.keyboard.press("Escape");

    await p.getByRole("button", { name: "Etiquetas", exact: true }).click();
    await gestor(p).getByRole("button", { name: "Eliminar VIP" }).click({ timeout: POCO });
    await gestor(p).getByText("¿Quitarla de todas las conversaciones?").waitFor({ timeout: POCO });
    await gestor(p).getByRole("button", { name: "Eliminar", exact: true }).click();
    await gestor(p).getByText("Aún no hay etiquetas. Creá la primera abajo.").waitFor({ timeout: POCO });
    await p.keyboard.press("Escape");
    await expect.poll(() => chipsDeFila(p, "c1").count(), { timeout: POCO }).toBe(0);
    expect(
      await filas(
        s,
        "SELECT (SELECT COUNT(*) FROM dulvo_tags) AS tags, (SELECT COUNT(*) FROM dulvo_conversacion_tags) AS puestas",
      ),
    ).toEqual([{ tags: 0, puestas: 0 }]);

    for (const [id, nombre] of [
      ["c2", "Beto Solís"],
      ["c1", "Lucía Pérez"],
    ] as const) {
      if (id === "c1") await abrir(p, id, nombre);
      await botonSelector(p).click();
      await selector(p)
        .getByText("No hay etiquetas. Crealas desde el gestor de la bandeja.")
        .waitFor({ timeout: POCO });
      await p.keyboard.press("Escape");
    }
  });
});
