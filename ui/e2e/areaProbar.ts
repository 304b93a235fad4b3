// The "probar" area reached in Chromium over the real core: agent a1 "Lirio" stored with the owner's engine chosen,
// the page started again over it, and the area opened on its message box.

import type { Page } from "playwright-core";
import { expect } from "vitest";

import { POCO, recargar, type Sesion } from "./navegador";

const AHORA = "2026-12-16T07:00:00.000Z";

const pestana = (p: Page, nombre: string) => p.getByRole("navigation").getByRole("button", { name: nombre });

/** The agent's own greeting and business context. */
export interface AgenteLirio {
  readonly saludo?: string;
  readonly contexto: string;
}

export async function areaProbar(s: Sesion, agente: AgenteLirio): Promise<Page> {
  const p = s.pagina;
  await expect.poll(() => pestana(p, "Agentes").getAttribute("aria-current"), { timeout: POCO }).toBe("page");
  await s.sql(
    "INSERT INTO dulvo_agentes (id, name, greeting, context, cli, cli_elegido, is_active, created_at, updated_at) " +
      "VALUES ('a1', 'Lirio', ?, ?, 'claude', 1, 1, ?, ?)",
    [agente.saludo ?? "", agente.contexto, AHORA, AHORA],
  );
  await s.sql("INSERT INTO dulvo_agente_config (agente_id, updated_at) VALUES ('a1', ?)", [AHORA]);
  await recargar(p);
  await expect.poll(() => pestana(p, "Probar").getAttribute("data-cerrada"), { timeout: POCO }).toBe(null);
  await pestana(p, "Probar").click();
  await p.getByLabel("Tu mensaje de prueba").waitFor({ state: "visible", timeout: POCO });
  return p;
}
