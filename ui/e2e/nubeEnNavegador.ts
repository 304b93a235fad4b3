import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";

import { TESELAS_MAPA } from "../src/bandeja/ubicacion/mapa";
import { ORIGENES } from "../src/nube/origenes";
import { arrancarNubeFalsa, type NubeFalsa } from "../src/nube/prueba/nubeFalsa";
import { lanzarNavegador, POCO, sinTransacciones, type Sesion } from "./navegador";

export interface EntornoNube {
  readonly nube: NubeFalsa;
  /** Chromium, with the maker's cloud names and the map tile service leading to the fake and its certificate
   *  trusted. */
  readonly navegador: Browser;
  /** The file that aims the core's cloud at the fake (the bridge's `nube` option). */
  readonly ajustesNube: string;
  /** A folder of the test file's own, removed at its end. */
  readonly carpeta: string;
  /** The sessions a test opened, closed after it. */
  readonly abiertas: Sesion[];
}

/** The fake cloud and its browser for one test file; the fake starts each test afresh. */
export function usarNubeFalsa(prefijo: string): EntornoNube {
  const e = { abiertas: [] as Sesion[] } as { -readonly [K in keyof EntornoNube]: EntornoNube[K] };
  beforeAll(async () => {
    e.nube = await arrancarNubeFalsa();
    e.carpeta = mkdtempSync(join(tmpdir(), prefijo));
    e.ajustesNube = join(e.carpeta, "nube.json");
    writeFileSync(e.ajustesNube, JSON.stringify({ ...e.nube.origenes, ca: e.nube.ca }));
    const mapa = [
      ...(["hospedado", "api", "bandeja"] as const).map((k) => [ORIGENES[k], e.nube.origenes[k]]),
      [TESELAS_MAPA, e.nube.teselas],
    ]
      .map(([de, a]) => `MAP ${new URL(de!).hostname} 127.0.0.1:${new URL(a!).port}`)
      .join(",");
    e.navegador = await lanzarNavegador([
      `--host-resolver-rules=${mapa}`,
      `--ignore-certificate-errors-spki-list=${e.nube.spki}`,
    ]);
  });
  beforeEach(async () => {
    await e.nube.control("POST", "/reiniciar");
  });
  afterEach(async () => {
    while (e.abiertas.length > 0) await e.abiertas.pop()!.cerrar();
  });
  afterAll(async () => {
    await e.navegador?.close();
    await e.nube?.detener();
    if (e.carpeta) rmSync(e.carpeta, { recursive: true, force: true });
  });
  return e;
}

// The schema version the migrations end at: the number of the newest migration file.
const VERSION = Number(
  readdirSync(resolve(import.meta.dirname, "../src/datos/migraciones"))
    .filter((a) => a.endsWith(".sql"))
    .sort()
    .at(-1)!
    .split("_")[0],
);

export interface SesionMinted {
  readonly access_token: string;
  readonly refresh_token: string;
}

/**
 * Once the store has every migration, stores a session the fake knows, expiring `expiraEnMs` from now, and
 * with `cuenta` the verified account it belongs to.
 */
export async function guardarSesionNube(
  e: EntornoNube,
  s: Sesion,
  expiraEnMs: number,
  cuenta: boolean,
): Promise<SesionMinted> {
  const version = async () =>
    (
      (await s.puente.invocar("dulvo_db_select", { sql: "PRAGMA user_version", params: [] })) as {
        user_version: number;
      }[]
    )[0]?.user_version;
  await expect.poll(version, { timeout: POCO }).toBe(VERSION);
  const minted = await e.nube.control<SesionMinted>("POST", "/sesion", { sub: "u-1" });
  const ahora = new Date().toISOString();
  if (cuenta) {
    await s.sql(
      "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', ?, 'u-1', ?, ?)",
      [ahora, ahora, ahora],
    );
  }
  await s.sql(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, ?, ?)",
    [minted.access_token, minted.refresh_token, new Date(Date.now() + expiraEnMs).toISOString(), ahora, ahora],
  );
  return minted;
}

/**
 * Runs `sembrar` with the session's page away from the interface, then loads the interface afresh over what it
 * wrote, as a start of the program would. A page left open checks a verified account's session as soon as it sees
 * it, which spends the session's refresh token at the fake; a reload that cut that check short left no page to store
 * the pair it bought, and the fresh page found the session refused.
 */
export async function sembrarSinPagina<T>(s: Sesion, sembrar: () => Promise<T>): Promise<T> {
  const direccion = s.pagina.url();
  await sinTransacciones(s.pagina);
  await s.pagina.goto("about:blank");
  const hecho = await sembrar();
  await s.pagina.goto(direccion);
  return hecho;
}
