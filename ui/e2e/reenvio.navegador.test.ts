// Forwarding in the inbox over the real core and the simulated WhatsApp child: the 30-message limit, two messages to
// three conversations written as forwarded sends, and the child receiving every copy through the outbox.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { crearBase } from "../src/datos/base";
import { MINUTO, sembrarAgentes, sembrarConversacion, sembrarMensajes } from "../src/datos/prueba/semillaBandeja";
import { dejarEnEntrada, POCO, recargar, rutaCaptura, ULTIMA_MIGRACION, usarNavegador, type Sesion } from "./navegador";

const sesion = usarNavegador();

async function filas(s: Sesion, sql: string): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: [] })) as Record<string, unknown>[];
}

function enviosAlHijo(testigo: string): { texto?: string; jid?: string }[] {
  try {
    return readFileSync(testigo, "utf8")
      .split("\n")
      .filter((l) => l !== "")
      .map((l) => JSON.parse(l) as { texto?: string; jid?: string });
  } catch {
    return [];
  }
}

const DESTINOS = [
  { id: "c2", nombre: "Beto Solís", numero: "50688002222" },
  { id: "c3", nombre: "Carla Vega", numero: "50688003333" },
  { id: "c4", nombre: "Dani Ruiz", numero: "50688004444" },
];

/** One agent with the linked channel, a source conversation of 31 messages and three others of the same agent. */
async function conOrigen(s: Sesion, testigo: string): Promise<Page> {
  const p = s.pagina;
  await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect
    .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
    .toEqual([{ user_version: ULTIMA_MIGRACION }]);
  const base = crearBase(s.puente.invocar);
  await sembrarAgentes(base);
  await sembrarConversacion(base, { id: "c1", nombre: "Origen Díaz", numero: "50688001111", actividad: MINUTO(100) });
  for (const [i, d] of DESTINOS.entries()) await sembrarConversacion(base, { ...d, actividad: MINUTO(50 - i) });
  await sembrarMensajes(
    base,
    Array.from({ length: 31 }, (_, i) => ({
      id: `m${String(i + 1)}`,
      conversacion: "c1",
      orden: i + 1,
      direction: "inbound" as const,
      content: `pedido ${String(i + 1)}`,
      creado: MINUTO(i + 1),
    })),
  );
  const canal = join(s.puente.datos, "canal");
  mkdirSync(canal, { recursive: true });
  writeFileSync(join(canal, "ensayo.json"), JSON.stringify({ testigo }));
  dejarEnEntrada(canal, "1", { accion: "vinculado", numero: "50670000000", nombre: "Tienda" });
  await recargar(p);
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
  await p.getByText("Origen Díaz").first().click({ timeout: POCO });
  await p.locator("[data-cabecera]").getByText("Origen Díaz").waitFor({ timeout: POCO });
  await p.locator('[data-burbuja="m31"]').waitFor({ timeout: POCO });
  // The thread shows the newest page first: scrolling to its top brings the older messages in.
  await expect
    .poll(
      async () => {
        await p
          .locator("[data-burbuja]")
          .first()
          .evaluate((el) => {
            let caja: HTMLElement | null = el.parentElement;
            while (caja && caja.scrollHeight <= caja.clientHeight) caja = caja.parentElement;
            if (caja) caja.scrollTop = 0;
          });
        return p.locator('[data-burbuja="m1"]').count();
      },
      { timeout: POCO },
    )
    .toBe(1);
  return p;
}

async function empezarDesde(p: Page, id: string): Promise<void> {
  // The older page that the scroll brought in can still move the thread under the pointer: a right click that lands
  // beside the bubble opens no menu, so it is made again until the menu is there.
  const reenviar = p.getByRole("menuitem", { name: "Reenviar" });
  await expect
    .poll(
      async () => {
        await p.locator(`[data-burbuja="${id}"]`).click({ button: "right" });
        return reenviar.waitFor({ timeout: 5_000 }).then(
          () => true,
          () => false,
        );
      },
      { timeout: POCO },
    )
    .toBe(true);
  await reenviar.click({ timeout: POCO });
}

const casilla = (p: Page, id: string) =>
  p.locator(`[data-mensaje-id="${id}"]`).getByRole("checkbox", { name: "Seleccionar mensaje para reenviar" });

describe("forwarding over the real core", () => {
  it("refuses a 31st message, then forwards two messages to three conversations and the child gets six sends", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await conOrigen(s, testigo);
    const barra = p.getByRole("toolbar");

    await empezarDesde(p, "m1");
    for (let i = 2; i <= 30; i++) await casilla(p, `m${String(i)}`).click();
    await barra.getByText("30 mensajes seleccionados").waitFor({ timeout: POCO });
    await casilla(p, "m31").click();
    await barra.getByRole("alert").getByText("Podés reenviar hasta 30 mensajes a la vez.").waitFor({ timeout: POCO });
    expect(await casilla(p, "m31").isChecked()).toBe(false);
    await barra.getByRole("button", { name: "Cancelar" }).click();
    await barra.waitFor({ state: "detached", timeout: POCO });

    // By keyboard: the check box toggles with Space.
    await empezarDesde(p, "m30");
    await casilla(p, "m31").focus();
    await p.keyboard.press("Space");
    await barra.getByText("2 mensajes seleccionados").waitFor({ timeout: POCO });
    await barra.getByRole("button", { name: "Reenviar" }).click();
    const dialogo = p.getByRole("dialog", { name: "Reenviar mensajes (2)" });
    for (const d of DESTINOS)
      await dialogo.getByRole("checkbox", { name: `Seleccionar ${d.nombre} para reenviar` }).check({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("reenvio-destinos.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "dark"));
    await p.screenshot({ path: rutaCaptura("reenvio-destinos-oscuro.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "light"));
    await dialogo.getByRole("button", { name: "Reenviar a 3" }).click();

    await p
      .getByRole("status")
      .getByText("Los mensajes quedaron listos para enviarse a 3 conversaciones.")
      .waitFor({ timeout: POCO });
    await dialogo.waitFor({ state: "detached", timeout: POCO });
    await barra.waitFor({ state: "detached", timeout: POCO });
    await p.screenshot({ path: rutaCaptura("reenvio-resumen.png") });

    const escritas = await filas(
      s,
      "SELECT m.conversacion_id AS destino, m.content AS texto, json_extract(m.metadata, '$.forwarded') AS marca," +
        " json_extract(m.metadata, '$.forwarded_from_conversation_id') AS origen FROM dulvo_mensajes m" +
        " JOIN dulvo_outbox o ON o.mensaje_id = m.id WHERE m.conversacion_id <> 'c1'" +
        " ORDER BY m.conversacion_id, m.content",
    );
    expect(escritas).toEqual(
      DESTINOS.flatMap((d) => [
        { destino: d.id, texto: "pedido 30", marca: 1, origen: "c1" },
        { destino: d.id, texto: "pedido 31", marca: 1, origen: "c1" },
      ]),
    );
    await expect.poll(() => enviosAlHijo(testigo).length, { timeout: POCO }).toBe(6);
    expect(
      enviosAlHijo(testigo)
        .map((e) => `${e.jid ?? ""} ${e.texto ?? ""}`)
        .sort(),
    ).toEqual(
      DESTINOS.flatMap((d) => [`${d.numero}@s.whatsapp.net pedido 30`, `${d.numero}@s.whatsapp.net pedido 31`]).sort(),
    );
  });
});
