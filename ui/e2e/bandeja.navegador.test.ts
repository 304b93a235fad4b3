// The inbox over the real core and the simulated WhatsApp child: drafts kept with growing revisions, a manual
// send through the outbox that reaches the child, a send refused by the store, and quitting with a draft that could
// not be written.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { dejarEnEntrada, POCO, rutaCaptura, usarNavegador, type Sesion } from "./navegador";

const AHORA = "2026-12-16T07:00:00.000Z";
const NUMERO = "50688001122";

const sesion = usarNavegador();

async function filas(s: Sesion, sql: string, params: unknown[] = []): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: params as never })) as Record<string, unknown>[];
}

/** One agent with the channel, the owner's account, and one customer's conversation; the child is linked. */
async function bandejaConCliente(s: Sesion, testigo: string): Promise<Page> {
  const p = s.pagina;
  await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect.poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO }).toEqual([{ user_version: 72 }]);
  const sembrar: [string, unknown[]][] = [
    [
      "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 0, 1, ?, ?)",
      [AHORA, AHORA],
    ],
    ["INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'a1', ?, ?)", [AHORA, AHORA]],
    [
      "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, created_at, updated_at)" +
        " VALUES ('local', 'Duenia', 'duenia@tienda.test', 'Tienda', ?, ?)",
      [AHORA, AHORA],
    ],
    [
      "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at)" +
        " VALUES ('k1', 'whatsapp', ?, 'Lucía Pérez', ?, ?, ?, ?)",
      [NUMERO + "@s.whatsapp.net", NUMERO, NUMERO, AHORA, AHORA],
    ],
    [
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen, last_interaction_at," +
        " created_at, updated_at) VALUES ('c1', 'k1', 'a1', 'whatsapp', 'active', 0, 1, ?, ?, ?)",
      [AHORA, AHORA, AHORA],
    ],
  ];
  for (const [sql, params] of sembrar) await s.sql(sql, params);
  const canal = join(s.puente.datos, "canal");
  mkdirSync(canal, { recursive: true });
  writeFileSync(join(canal, "ensayo.json"), JSON.stringify({ testigo }));
  dejarEnEntrada(canal, "1", { accion: "vinculado", numero: "50670000000", nombre: "Tienda" });
  await p.reload();
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click();
  await p.getByText("Lucía Pérez").first().click({ timeout: POCO });
  await p.locator("[data-cabecera]").getByText("Lucía Pérez").waitFor({ timeout: POCO });
  return p;
}

const caja = (p: Page) => p.getByRole("textbox", { name: "Mensaje" });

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

describe("the inbox over the real core", () => {
  it("keeps the draft with growing revisions, sends through the outbox, and the child receives the text", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);

    await caja(p).pressSequentially("Hola Lucía", { delay: 15 });
    const borrador = () =>
      filas(s, "SELECT contenido, revision FROM dulvo_borradores WHERE conversacion_id = 'c1' AND origen = 'local'");
    await expect.poll(async () => (await borrador())[0]?.["contenido"], { timeout: POCO }).toBe("Hola Lucía");
    const primera = Number((await borrador())[0]!["revision"]);
    await caja(p).pressSequentially(", ya está", { delay: 15 });
    await expect.poll(async () => (await borrador())[0]?.["contenido"], { timeout: POCO }).toBe("Hola Lucía, ya está");
    expect(Number((await borrador())[0]!["revision"])).toBeGreaterThan(primera);
    await p.screenshot({ path: rutaCaptura("bandeja-borrador.png") });

    await caja(p).press("Enter");
    await expect
      .poll(() =>
        filas(
          s,
          "SELECT m.content AS texto, m.direction AS dir, o.idempotency_key = m.id AS idem FROM dulvo_mensajes m" +
            " JOIN dulvo_outbox o ON o.mensaje_id = m.id WHERE m.conversacion_id = 'c1'",
        ),
      )
      .toEqual([{ texto: "Hola Lucía, ya está", dir: "outbound", idem: 1 }]);
    // The optimistic bubble gives way to the stored message in the thread, and the draft is emptied.
    await expect.poll(() => p.locator("[data-optimista]").count(), { timeout: POCO }).toBe(0);
    await p.locator(".bandeja-transcripto").getByText("Hola Lucía, ya está").waitFor({ timeout: POCO });
    await expect.poll(async () => (await borrador())[0]?.["contenido"], { timeout: POCO }).toBe("");
    await expect
      .poll(() => enviosAlHijo(testigo).some((e) => e.texto === "Hola Lucía, ya está"), { timeout: POCO })
      .toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-enviado.png") });
  });

  it("shows a send refused by the store as a rejected bubble whose text can be recovered", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await caja(p).fill("Para un agente borrado");
    await s.sql("UPDATE dulvo_agentes SET deleted_at = ? WHERE id = 'a1'", [AHORA]);
    await caja(p).press("Enter");
    const rechazada = p.locator('[data-optimista]:has(.hilo-optimista[data-estado="fallo"])');
    await rechazada.waitFor({ timeout: POCO });
    await p.getByRole("alert").filter({ hasText: "No se pudo guardar el mensaje." }).waitFor();
    expect(await filas(s, "SELECT id FROM dulvo_mensajes")).toEqual([]);
    expect((await s.llamadas("dulvo_ui_registrar_fallo")).some((l) => l.args["clase"] === "inbox_enviar")).toBe(true);
    await p.screenshot({ path: rutaCaptura("bandeja-rechazado.png") });

    await rechazada.getByRole("button", { name: "Recuperar el texto" }).click();
    await expect.poll(() => caja(p).inputValue()).toBe("Para un agente borrado");
    await expect.poll(() => rechazada.count()).toBe(0);
  });

  it("warns about a draft that could not be written when quitting, and a second press quits", async () => {
    const s = await sesion();
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await s.guionar("dulvo_salir_confirmar", [{ ok: null }]);
    await s.guionar("dulvo_db_execute", [{ error: "disco lleno" }]);
    await caja(p).fill("No se guarda");
    await p.getByRole("alert").filter({ hasText: "No se pudo guardar el borrador." }).waitFor({ timeout: POCO });

    await p.evaluate(() =>
      (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
        "dulvo://salir-pedido",
        null,
      ),
    );
    const dialogo = p.getByRole("alertdialog", { name: "¿Salir de Tirsa Dulvo?" });
    await dialogo.getByRole("button", { name: "Salir y apagar la IA" }).click({ timeout: POCO });
    await dialogo.getByText("Hay un borrador que no se pudo guardar.").waitFor({ timeout: POCO });
    expect(await s.llamadas("dulvo_salir_confirmar")).toEqual([]);
    await p.screenshot({ path: rutaCaptura("bandeja-salir-borrador.png") });
    await dialogo.getByRole("button", { name: "Salir y apagar la IA" }).click();
    await expect.poll(async () => (await s.llamadas("dulvo_salir_confirmar")).length, { timeout: POCO }).toBe(1);
  });
});
