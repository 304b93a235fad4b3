// One agent with the simulated WhatsApp child linked and one customer's conversation open in the inbox, over the
// real core: the common start of the inbox's browser runs.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { expect } from "vitest";

import { dejarEnEntrada, POCO, recargar, ULTIMA_MIGRACION, type Sesion } from "./navegador";

export const AHORA = "2026-12-16T07:00:00.000Z";
export const NUMERO = "50688001122";

export async function filas(s: Sesion, sql: string, params: unknown[] = []): Promise<Record<string, unknown>[]> {
  return (await s.puente.invocar("dulvo_db_select", { sql, params: params as never })) as Record<string, unknown>[];
}

/** One agent with the channel, the owner's account (unless told), and one customer's conversation; the child is linked. */
export async function bandejaConCliente(s: Sesion, testigo: string, conCuenta = true): Promise<Page> {
  const p = s.pagina;
  await p.getByRole("navigation").getByRole("button", { name: "Agentes" }).waitFor({ timeout: POCO });
  await expect
    .poll(() => filas(s, "PRAGMA user_version"), { timeout: POCO })
    .toEqual([{ user_version: ULTIMA_MIGRACION }]);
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
  for (const [sql, params] of sembrar) if (conCuenta || !sql.includes("dulvo_cuenta")) await s.sql(sql, params);
  const canal = join(s.puente.datos, "canal");
  mkdirSync(canal, { recursive: true });
  writeFileSync(join(canal, "ensayo.json"), JSON.stringify({ testigo }));
  dejarEnEntrada(canal, "1", { accion: "vinculado", numero: "50670000000", nombre: "Tienda" });
  await recargar(p);
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click();
  await p.getByText("Lucía Pérez").first().click({ timeout: POCO });
  await p.locator("[data-cabecera]").getByText("Lucía Pérez").waitFor({ timeout: POCO });
  return p;
}

export const caja = (p: Page) => p.getByRole("textbox", { name: "Mensaje" });

/** Every send the child was asked for, as its witness file logs them. */
export function enviosAlHijo(testigo: string): { texto?: string; jid?: string }[] {
  try {
    return readFileSync(testigo, "utf8")
      .split("\n")
      .filter((l) => l !== "")
      .map((l) => JSON.parse(l) as { texto?: string; jid?: string });
  } catch {
    return [];
  }
}
