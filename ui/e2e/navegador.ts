// A browser page on the built interface, served by the test bridge over the real core. The page gets a stand-in
// of the window's bridge with the same `invoke`/`listen` API: commands go to the core over the loopback interface,
// the shell's own plug-in commands are answered here as the window would, and every call is logged with its
// outcome so that a test can see what the core was asked and what it answered.

import { mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";

import { escenarioMotor, hogarConMotor } from "../src/datos/prueba/motorFalso";
import { arrancarPuente, type PuenteReal } from "../src/datos/prueba/puenteReal";

export interface LlamadaRegistrada {
  readonly comando: string;
  readonly args: Record<string, unknown>;
  readonly ok?: unknown;
  readonly error?: unknown;
}

// Debian's headless shell of Chromium: the same engine without the browser's own interface, in fewer than half the
// processes and for about a third less of the browser's processor time than the whole Chromium in its headless mode.
const CHROMIUM = process.env["TL_CHROMIUM"] ?? "/usr/lib/chromium/chromium-headless-shell";

/**
 * How long a test waits for what it expects to appear. Only a failing test ever waits this long, so it is sized for a
 * sanitizer build on two busy cores rather than for a fast machine; the files' own timeouts leave room for several.
 */
/** The schema version every session's store reaches once the interface has migrated it. */
export const ULTIMA_MIGRACION = 74;

export const POCO = 180_000;

/** The built interface: TL_INTERFAZ from ctest, else this folder's own build. */
export const INTERFAZ = process.env["TL_INTERFAZ"] ?? resolve(import.meta.dirname, "..", "dist");

/** Where screenshots go; under the build folder when run by ctest. */
/**
 * Leaves an event for the simulated WhatsApp child in the `entrada` folder of its channel folder. The child reads
 * every .json file there as soon as it appears and sets an unreadable one aside, so the file is written under another
 * name and renamed whole.
 */
export function dejarEnEntrada(carpetaCanal: string, nombre: string, evento: unknown): void {
  const entrada = join(carpetaCanal, "entrada");
  mkdirSync(entrada, { recursive: true });
  writeFileSync(join(entrada, nombre + ".tmp"), JSON.stringify(evento));
  renameSync(join(entrada, nombre + ".tmp"), join(entrada, nombre + ".json"));
}

export function carpetaCapturas(): string {
  const carpeta = process.env["TL_CAPTURAS"] ?? resolve(import.meta.dirname, "..", "capturas");
  mkdirSync(carpeta, { recursive: true });
  return carpeta;
}

export function lanzarNavegador(argumentos: readonly string[] = []): Promise<Browser> {
  // The container runs as root, where Chromium's own sandbox cannot start.
  return chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", ...argumentos] });
}

/** Runs in the page before any of its scripts. */
function instalarPuente({ token }: { token: string }): void {
  type Oyente = (e: { event: string; id: number; payload: unknown }) => void;
  type Guion = { comando: string; respuestas: { ok?: unknown; error?: unknown; demoraMs?: number }[] };
  const w = window as unknown as Record<string, unknown>;
  const llamadas: unknown[] = [];
  const guiones: Guion[] = [];
  const perdidas: { comando: string; contiene: string; error: unknown }[] = [];
  const rechazos: { comando: string; contiene: string; error: unknown }[] = [];
  const retenciones: { comando: string; contiene: string }[] = [];
  const retenidas: (() => void)[] = [];
  const oyentes = new Map<string, Map<number, Oyente>>();
  let siguiente = 1;
  // The transactions this page has open in the core. A page that goes while one is open leaves the store's lease
  // with it for its 15 s, and the next page's calls wait for them: a test leaves the page only once none is open,
  // and from then on the page opens none.
  const transacciones = new Set<string>();
  let sinTransacciones = false;
  const transaccion = (comando: string, args: unknown): { id: string; sql: string } | null => {
    const a = args as { sql?: unknown; transaccion?: unknown } | null;
    if (comando !== "dulvo_db_execute" || typeof a?.transaccion !== "string" || typeof a.sql !== "string") return null;
    return { id: a.transaccion, sql: a.sql.trim().toUpperCase() };
  };
  const registrar = (comando: string, args: unknown, salida: { ok?: unknown; error?: unknown }): void => {
    llamadas.push({ comando, args, ...salida });
  };
  const invoke = async (comando: string, args: unknown = {}): Promise<unknown> => {
    const t = transaccion(comando, args);
    // A transaction the core already has open goes on there, as if the script had come a moment later: scripted
    // answers to its end would leave it holding the lease.
    const enElNucleo = t !== null && transacciones.has(t.id) && !t.sql.startsWith("BEGIN");
    const guion = enElNucleo ? undefined : guiones.find((g) => g.comando === comando && g.respuestas.length > 0);
    if (guion) {
      const r = guion.respuestas.length > 1 ? guion.respuestas.shift()! : guion.respuestas[0]!;
      if (r.demoraMs) await new Promise((listo) => setTimeout(listo, r.demoraMs));
      registrar(comando, args, r);
      if ("error" in r) throw r.error;
      return r.ok;
    }
    if (comando === "plugin:webview|set_webview_zoom") {
      registrar(comando, args, { ok: null });
      return null;
    }
    if (comando.startsWith("plugin:")) {
      const error = `Command ${comando} not found`;
      registrar(comando, args, { error });
      throw error;
    }
    const r = rechazos.findIndex((x) => x.comando === comando && JSON.stringify(args).includes(x.contiene));
    if (r >= 0) {
      // Refused on the way: the core never sees it.
      const { error } = rechazos.splice(r, 1)[0]!;
      registrar(comando, args, { error });
      throw error;
    }
    if (t?.sql.startsWith("BEGIN")) {
      // The page is about to go: this transaction never starts.
      if (sinTransacciones) return new Promise<never>(() => {});
      transacciones.add(t.id);
    }
    const respuesta = await fetch("/invoke", {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      // The window posts a raw binary body as it is; the test bridge takes it as the array of its byte values.
      body: JSON.stringify({ cmd: comando, args: ArrayBuffer.isView(args) ? Array.from(args as Uint8Array) : args }),
    });
    const cuerpo = (await respuesta.json()) as { ok?: unknown; error?: unknown };
    // A failed BEGIN opened nothing, a ROLLBACK ends the transaction whatever it answers, a COMMIT once it succeeds.
    const fallo = "error" in cuerpo;
    if (t && (t.sql === "ROLLBACK" || (fallo ? t.sql.startsWith("BEGIN") : t.sql === "COMMIT"))) {
      transacciones.delete(t.id);
    }
    const k = retenciones.findIndex((x) => x.comando === comando && JSON.stringify(args).includes(x.contiene));
    if (k >= 0) {
      // The core has done it; the answer waits for the test's word.
      retenciones.splice(k, 1);
      await new Promise<void>((soltar) => retenidas.push(soltar));
    }
    const i = perdidas.findIndex((x) => x.comando === comando && JSON.stringify(args).includes(x.contiene));
    if (i >= 0) {
      // The core did the work; only its answer goes missing on the way back.
      const { error } = perdidas.splice(i, 1)[0]!;
      registrar(comando, args, { ...cuerpo, error });
      throw error;
    }
    registrar(comando, args, cuerpo);
    if ("error" in cuerpo) throw cuerpo.error;
    return cuerpo.ok;
  };
  const listen = async (evento: string, manejador: Oyente): Promise<() => void> => {
    const id = siguiente++;
    if (!oyentes.has(evento)) oyentes.set(evento, new Map());
    oyentes.get(evento)!.set(id, manejador);
    return () => void oyentes.get(evento)?.delete(id);
  };
  const emitir = (evento: string, payload: unknown): void => {
    for (const [id, manejador] of [...(oyentes.get(evento) ?? new Map<number, Oyente>())]) {
      manejador({ event: evento, id, payload });
    }
  };
  Object.defineProperty(window, "__TIRSA_DULVO__", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__TIRSA_DULVO_EVENTO__", { value: emitir });
  // From its first call the page opens no more transactions; it answers how many are still open.
  w["__sinTransacciones"] = (): number => {
    sinTransacciones = true;
    return transacciones.size;
  };
  w["__llamadas"] = llamadas;
  w["__guiones"] = guiones;
  w["__perdidas"] = perdidas;
  w["__rechazos"] = rechazos;
  w["__retenciones"] = retenciones;
  w["__retenidas"] = retenidas;
}

export interface Sesion {
  readonly puente: PuenteReal;
  readonly contexto: BrowserContext;
  readonly pagina: Page;
  readonly origen: string;
  /** Every call the page made so far, with its outcome. */
  llamadas(comando?: string): Promise<LlamadaRegistrada[]>;
  /** From now on `comando` gets these answers in turn (the last one repeats), in place of the core's. */
  guionar(comando: string, respuestas: { ok?: unknown; error?: unknown; demoraMs?: number }[]): Promise<void>;
  /**
   * The next `comando` whose arguments' JSON contains `contiene` reaches the core, which carries it out, but the page
   * gets `error` instead of the core's answer; once.
   */
  perderRespuesta(comando: string, contiene: string, error: unknown): Promise<void>;
  /** The next `comando` whose arguments' JSON contains `contiene` never reaches the core: the page gets `error`; once. */
  rechazar(comando: string, contiene: string, error: unknown): Promise<void>;
  /** The next `comando` whose arguments' JSON contains `contiene` reaches the core; its answer waits for `soltar`. */
  retener(comando: string, contiene: string): Promise<void>;
  /** Resolves once an answer is held, and hands the held answers on to the page. */
  soltar(): Promise<void>;
  /** Runs one statement on the core's store, as the interface would. */
  sql(sql: string, params?: unknown[]): Promise<unknown>;
  cerrar(): Promise<void>;
}

export interface OpcionesSesion {
  /** Browser storage of the interface's origin before the first page load. */
  readonly almacen?: Record<string, string>;
  readonly oscuro?: boolean;
  /** The page's time zone (an IANA name); the machine's when not given. */
  readonly zona?: string;
  /** Open the page only once the caller is ready (after `sql`, say). */
  readonly sinAbrir?: boolean;
  /** Serve this built folder instead of the interface (a test page of its own). */
  readonly interfaz?: string;
  /** The path the page opens at. */
  readonly ruta?: string;
  /**
   * Leave the new store to the page, which migrates it as on a first start. Otherwise the bridge brings it to the
   * newest schema before it serves (the interface's migration files, applied as the interface's runner does), so
   * that a case spends its time on what it tests rather than on some 500 statements sent one by one from the page.
   */
  readonly paginaMigra?: boolean;
  /** Run the simulated WhatsApp channel child behind the bridge. */
  readonly canal?: boolean;
  /** Aim the core's cloud at a fake: see the bridge's option of that name. */
  readonly nube?: string;
  /** The file where the bridge's URL opener writes each address it is asked to open. */
  readonly abiertos?: string;
  /**
   * The fake engine (tests/fakes/motor.js) as the owner's `claude`, answering by this scenario; it reads the scenario
   * again at each run, so a test may rewrite it with `escenarioMotor`.
   */
  readonly motor?: Record<string, unknown>;
  /** The bridge's home folder, made by the caller and left in place at the end (a restart on the same store). */
  readonly hogar?: string;
  /** Another copy of the bridge program, and the pins of a test's own embeddings model and language data. */
  readonly programa?: string;
  readonly modelo?: string;
  readonly idioma?: string;
}

/** Rewrites the fake engine's scenario of a session opened with `motor`. */
export { escenarioMotor };

export async function abrirSesion(
  navegador: Browser,
  opciones: OpcionesSesion = {},
): Promise<Sesion & { abrir(): Promise<void> }> {
  const propio = opciones.motor ? hogarConMotor("tl-puente-", opciones.motor) : undefined;
  const hogar = opciones.hogar ?? propio;
  const puente = await arrancarPuente({
    ...(opciones.programa ? { programa: opciones.programa } : {}),
    ...(opciones.modelo ? { modelo: opciones.modelo } : {}),
    ...(opciones.idioma ? { idioma: opciones.idioma } : {}),
    interfaz: opciones.interfaz ?? INTERFAZ,
    esquemaCpp: opciones.paginaMigra !== true,
    reposoMs: 600_000,
    canal: opciones.canal === true,
    ...(opciones.nube ? { nube: opciones.nube } : {}),
    ...(opciones.abiertos ? { abiertos: opciones.abiertos } : {}),
    ...(hogar ? { hogar } : {}),
  });
  const origen = `http://127.0.0.1:${puente.puerto}`;
  const contexto = await navegador.newContext({
    viewport: { width: 1200, height: 800 },
    colorScheme: opciones.oscuro ? "dark" : "light",
    locale: "es-CR",
    ...(opciones.zona ? { timezoneId: opciones.zona } : {}),
  });
  // Every wait and action without a budget of its own gets the one budget: Playwright's 30 s is a guess about the
  // machine's speed, which a loaded two-core machine can exceed while nothing is wrong.
  contexto.setDefaultTimeout(POCO);
  await contexto.addInitScript(instalarPuente, { token: puente.token });
  if (opciones.almacen) {
    // Only before the very first load: a reload must see what the interface made of it.
    await contexto.addInitScript((almacen: Record<string, string>) => {
      if (sessionStorage.getItem("tl-sembrado")) return;
      sessionStorage.setItem("tl-sembrado", "1");
      for (const [k, v] of Object.entries(almacen)) localStorage.setItem(k, v);
    }, opciones.almacen);
  }
  const pagina = await contexto.newPage();
  const sesion = {
    puente,
    contexto,
    pagina,
    origen,
    abrir: async () => {
      await pagina.goto(origen + (opciones.ruta ?? "/"));
    },
    // Filtered in the page: a poll of one command's calls should not carry every answer the page has had so far.
    llamadas: (comando?: string) =>
      pagina.evaluate((c) => {
        const todas = (window as unknown as { __llamadas: LlamadaRegistrada[] }).__llamadas;
        return c ? todas.filter((l) => l.comando === c) : todas;
      }, comando),
    guionar: async (comando: string, respuestas: { ok?: unknown; error?: unknown; demoraMs?: number }[]) => {
      await pagina.evaluate(
        ([c, r]) =>
          void (window as unknown as { __guiones: unknown[] }).__guiones.unshift({ comando: c, respuestas: r }),
        [comando, respuestas] as const,
      );
    },
    perderRespuesta: async (comando: string, contiene: string, error: unknown) => {
      await pagina.evaluate(
        ([c, t, e]) =>
          void (window as unknown as { __perdidas: unknown[] }).__perdidas.push({ comando: c, contiene: t, error: e }),
        [comando, contiene, error] as const,
      );
    },
    rechazar: async (comando: string, contiene: string, error: unknown) => {
      await pagina.evaluate(
        ([c, t, e]) =>
          void (window as unknown as { __rechazos: unknown[] }).__rechazos.push({ comando: c, contiene: t, error: e }),
        [comando, contiene, error] as const,
      );
    },
    retener: async (comando: string, contiene: string) => {
      await pagina.evaluate(
        ([c, t]) =>
          void (window as unknown as { __retenciones: unknown[] }).__retenciones.push({ comando: c, contiene: t }),
        [comando, contiene] as const,
      );
    },
    soltar: async () => {
      await pagina.waitForFunction(
        () => (window as unknown as { __retenidas: unknown[] }).__retenidas.length > 0,
        null,
        {
          timeout: POCO,
        },
      );
      await pagina.evaluate(() => {
        const retenidas = (window as unknown as { __retenidas: (() => void)[] }).__retenidas;
        retenidas.splice(0).forEach((soltar) => soltar());
      });
    },
    sql: (sql: string, params: unknown[] = []) => puente.invocar("dulvo_db_execute", { sql, params: params as never }),
    cerrar: async () => {
      await contexto.close();
      await puente.detener();
      if (propio) rmSync(propio, { recursive: true, force: true });
    },
  };
  if (!opciones.sinAbrir) await sesion.abrir();
  return sesion;
}

/**
 * Reloads the page once it has no transaction open in the core (see `instalarPuente`): a page reloaded in the middle
 * of one held up every call of the next page for the 15 s of the store's lease.
 */
export async function recargar(p: Page): Promise<void> {
  await sinTransacciones(p);
  await p.reload();
}

/** Waits until the page has no transaction open in the core, and has it open no more. */
export async function sinTransacciones(p: Page): Promise<void> {
  await p.waitForFunction(
    () => ((window as unknown as Record<string, (() => number) | undefined>)["__sinTransacciones"]?.() ?? 0) === 0,
    null,
    { timeout: POCO },
  );
}

export function rutaCaptura(nombre: string): string {
  return join(carpetaCapturas(), nombre);
}

/**
 * One browser for the calling test file (started with `argumentos`), and a session opener whose sessions end after
 * each test. Called at the top of a test file.
 */
export function usarNavegador(
  argumentos: readonly string[] = [],
): (opciones?: OpcionesSesion) => Promise<Sesion & { abrir(): Promise<void> }> {
  let navegador: Browser | null = null;
  const abiertas: Sesion[] = [];
  beforeAll(async () => {
    navegador = await lanzarNavegador(argumentos);
  });
  afterEach(async () => {
    while (abiertas.length > 0) await abiertas.pop()!.cerrar();
  });
  afterAll(async () => {
    await navegador?.close();
  });
  return async (opciones) => {
    if (!navegador) throw new Error("el navegador no arrancó");
    const s = await abrirSesion(navegador, opciones);
    abiertas.push(s);
    return s;
  };
}

/**
 * The fake engine as a claude the core has measured available, and with `comprobado` also checked (the core drafts
 * and answers only with an engine it can use). The open page may already have had the core measure the engines, so
 * the row may be there: it is written whole either way.
 */
export async function claudeDisponible(s: Sesion, comprobado: boolean): Promise<void> {
  const ahora = new Date().toISOString();
  await s.sql(
    "INSERT INTO dulvo_motor_cli (cli, estado, detalle, ruta, version, medido_at, fallos, abierto_hasta, comprobado_at)" +
      " VALUES ('claude', 'disponible', '', '', '', ?, 0, '', ?) ON CONFLICT (cli) DO UPDATE SET" +
      " estado = excluded.estado, detalle = '', ruta = '', version = '', medido_at = excluded.medido_at, fallos = 0," +
      " abierto_hasta = '', comprobado_at = excluded.comprobado_at",
    [ahora, comprobado ? ahora : ""],
  );
}

/**
 * A test-bench turn held by the fake engine and then cancelled: once the core confirms the cancel, the engine is let
 * go, and the case goes on only when that many bench turns have ended, the cancelled one among them.
 */
export async function soltarTrasCancelar(s: Sesion, soltar: string, terminados: number): Promise<void> {
  await expect
    .poll(async () => (await s.llamadas("dulvo_probar_cancelar")).map((l) => l.ok), { timeout: POCO })
    .toEqual([true]);
  writeFileSync(soltar, "");
  await expect
    .poll(async () => (await s.llamadas("dulvo_probar_agente")).filter((l) => "ok" in l || "error" in l).length, {
      timeout: POCO,
    })
    .toBe(terminados);
}
