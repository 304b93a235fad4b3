// A page over the real core and the fake cloud showing the inbox with one local WhatsApp conversation beside the
// fake's cloud rows, and the helpers that read what the cloud side kept. Shared by the cloud inbox's browser files.

import type { Page } from "playwright-core";
import { expect } from "vitest";

import { filas } from "./conversacionSembrada";
import { abrirSesion, POCO, recargar, type Sesion } from "./navegador";
import { guardarSesionNube, type EntornoNube } from "./nubeEnNavegador";

export const INST = "inst-1";
export const GUARDAR = "/agents/save-message/";
export const AHORA = "2026-12-16T07:00:00.000Z";

export const filaNube = (nombre: string, interaccion: string) => ({
  name: nombre,
  channel: "web",
  automatic: false,
  seen: true,
  institution_id: INST,
  last_interaction_at: interaccion,
  date_time: interaccion,
  last_message_preview: `hola de ${nombre}`,
});

export type ProvisionPagina = { readonly institutionId: string; readonly configurationId: string };
export const PROVISION_CORTA = (): Promise<ProvisionPagina> =>
  Promise.resolve({ institutionId: INST, configurationId: "cfg-1" });

export interface OpcionesBandejaMixta {
  readonly provision?: () => Promise<ProvisionPagina>;
  /** The local agent's AI switch as stored. */
  readonly iaEncendida?: boolean;
  /** The program's home folder, kept across a restart. */
  readonly hogar?: string;
}

/** Puts the provision in the page's storage (its origin is the bridge's port) and opens the inbox area. */
export async function abrirBandeja(s: Sesion, provision: () => Promise<ProvisionPagina>): Promise<Page> {
  const p = s.pagina;
  await p.evaluate(
    ([clave, valor]) => localStorage.setItem(clave!, valor!),
    ["tirsa-dulvo-provision", JSON.stringify(await provision())],
  );
  await recargar(p);
  await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
  return p;
}

/** A page with one local WhatsApp conversation and the fake's cloud rows, showing the inbox. */
export async function bandejaMixta(
  e: EntornoNube,
  conversaciones: Record<string, unknown>,
  opciones: OpcionesBandejaMixta = {},
): Promise<{ s: Sesion; p: Page }> {
  await e.nube.control("POST", "/bandeja", { conversaciones });
  const s = await abrirSesion(e.navegador, {
    nube: e.ajustesNube,
    ...(opciones.hogar ? { hogar: opciones.hogar } : {}),
  });
  e.abiertas.push(s);
  await guardarSesionNube(e, s, 3_600_000, false);
  const sembrar: [string, unknown[]][] = [
    [
      "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, ai_enabled, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, 1, ?, ?)",
      [opciones.iaEncendida ? 1 : 0, AHORA, AHORA],
    ],
    [
      "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at)" +
        " VALUES ('k1', 'whatsapp', '50688001122@s.whatsapp.net', 'Lucía Local', '50688001122', '50688001122', ?, ?)",
      [AHORA, AHORA],
    ],
    [
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen, last_interaction_at," +
        " created_at, updated_at) VALUES ('c-local', 'k1', 'a1', 'whatsapp', 'active', 0, 1, ?, ?, ?)",
      [AHORA, AHORA, AHORA],
    ],
  ];
  for (const [sql, params] of sembrar) await s.sql(sql, params);
  const p = await abrirBandeja(s, opciones.provision ?? PROVISION_CORTA);
  return { s, p };
}

/** The save-message requests the fake received, in order. */
export const guardados = async (e: EntornoNube) =>
  (await e.nube.registro())
    .filter((r) => r.ruta === GUARDAR)
    .map((r) => JSON.parse(r.cuerpo) as { client_message_id?: string; content: string });

export const intenciones = async (s: Sesion): Promise<unknown> => {
  const [f] = await filas(s, "SELECT contenido FROM dulvo_envios_pendientes WHERE id = 'local'");
  return f ? JSON.parse(String(f.contenido)) : {};
};

export const llavesAbiertas = async (s: Sesion): Promise<string[]> =>
  Object.values((await intenciones(s)) as Record<string, { llave: string }[]>).flatMap((l) => l.map((i) => i.llave));

export async function esperar(condicion: () => Promise<boolean>): Promise<void> {
  await expect.poll(condicion, { timeout: 60_000, interval: 50 }).toBe(true);
}
