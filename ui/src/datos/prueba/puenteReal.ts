// The real core for tests: starts the test bridge program (its path in TL_PUENTE_PRUEBA, set by the build's test
// runner) over a fresh data directory, and sends commands to its real dispatcher over the loopback interface.
// Each bridge has a store of its own; `detener` ends it and fails when the program did not end cleanly, so that a
// sanitizer's report in the bridge fails the test that caused it.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { ArgumentosComando, Invocar } from "../nucleo";

export interface PuenteReal {
  /** Sends one command; a failure rejects with the core's text as a plain string, as the shell's bridge does. */
  readonly invocar: Invocar;
  /** The application's data directory of this bridge. */
  readonly datos: string;
  readonly puerto: number;
  readonly token: string;
  /** Ends the program and removes its folder. Rejects when the program did not end with code 0. */
  detener(): Promise<void>;
  /** Kills the program at once, as a crash or a forced quit does, and resolves once it has gone. */
  matar(): Promise<void>;
  /** Resolves with the program's exit code once it has ended by itself. */
  readonly fin: Promise<number | null>;
}

export interface OpcionesPuente {
  /**
   * Bring the store to the newest schema with the core tests' own C++ runner before serving, so that a test about
   * something else does not wait for the interface's runner to send its statements one by one (that runner then
   * finds nothing to do).
   */
  readonly esquemaCpp?: boolean;
  /** End after this long without a request. */
  readonly reposoMs?: number;
  /** Also serve the built interface from this folder, for a browser under test. */
  readonly interfaz?: string;
  /** Use this home folder (shared with another program of the test) instead of a fresh one; it is left in place. */
  readonly hogar?: string;
  /** Run the application's background start, so that the simulated WhatsApp channel child runs. */
  readonly canal?: boolean;
  /** A JSON file {hospedado, api, bandeja, ca} that aims the core's cloud at a fake and trusts that CA alone. */
  readonly nube?: string;
  /** JSON files with the pins of a test's own embeddings model and scan-reader language data (tests/apoyo/pines.h). */
  readonly modelo?: string;
  readonly idioma?: string;
  /** The file in which the bridge's URL opener records each address it is handed, one a line. */
  readonly abiertos?: string;
  /** Another copy of the bridge program, with resources of its own beside it, instead of TL_PUENTE_PRUEBA's. */
  readonly programa?: string;
}

const ESPERA_ARRANQUE_MS = 60_000;

export async function arrancarPuente(opciones: OpcionesPuente = {}): Promise<PuenteReal> {
  const programa = opciones.programa ?? process.env["TL_PUENTE_PRUEBA"];
  if (!programa) throw new Error("TL_PUENTE_PRUEBA no nombra el programa puente: estas pruebas se corren desde ctest");
  const hogar = opciones.hogar ?? mkdtempSync(join(tmpdir(), "tl-puente-"));
  const argv = [
    ...(opciones.esquemaCpp ? ["--esquema-cpp"] : []),
    ...(opciones.reposoMs ? ["--reposo-ms", String(opciones.reposoMs)] : []),
    ...(opciones.interfaz ? ["--interfaz", opciones.interfaz] : []),
    ...(opciones.canal ? ["--canal"] : []),
    ...(opciones.nube ? ["--nube", opciones.nube] : []),
    ...(opciones.modelo ? ["--modelo", opciones.modelo] : []),
    ...(opciones.idioma ? ["--idioma", opciones.idioma] : []),
    ...(opciones.abiertos ? ["--abiertos", opciones.abiertos] : []),
  ];
  const hijo = spawn(programa, argv, {
    env: { ...process.env, HOME: hogar, XDG_DATA_HOME: join(hogar, "datos") },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errores = "";
  hijo.stderr.setEncoding("utf8").on("data", (t: string) => (errores += t));
  const fin = new Promise<number | null>((resolver) => hijo.on("exit", (codigo) => resolver(codigo)));

  const anuncio = await new Promise<{ puerto: number; token: string }>((resolver, rechazar) => {
    const lineas = createInterface({ input: hijo.stdout });
    const reloj = setTimeout(() => rechazar(new Error("el puente no anunció su puerto a tiempo")), ESPERA_ARRANQUE_MS);
    lineas.once("line", (linea) => {
      clearTimeout(reloj);
      resolver(JSON.parse(linea) as { puerto: number; token: string });
    });
    void fin.then((codigo) => {
      clearTimeout(reloj);
      rechazar(new Error(`el puente terminó al arrancar (código ${String(codigo)}): ${errores}`));
    });
  });

  const url = `http://127.0.0.1:${anuncio.puerto}/invoke`;
  const invocar: Invocar = async (cmd: string, args: ArgumentosComando = {}) => {
    const respuesta = await fetch(url, {
      method: "POST",
      headers: { authorization: `Bearer ${anuncio.token}`, "content-type": "application/json" },
      // A raw binary body travels as an array of byte values, which the core reads as the same payload.
      body: JSON.stringify({ cmd, args: ArrayBuffer.isView(args) ? Array.from(args as unknown as Uint8Array) : args }),
    });
    const cuerpo = (await respuesta.json()) as { ok?: unknown; error?: string };
    if (respuesta.status !== 200) throw new Error(`puente: HTTP ${respuesta.status}`);
    if (cuerpo.error !== undefined) throw cuerpo.error;
    return cuerpo.ok;
  };

  return {
    invocar,
    datos: join(hogar, "datos", "com.belmo.tirsaDulvo"),
    puerto: anuncio.puerto,
    token: anuncio.token,
    fin,
    async detener() {
      hijo.kill("SIGTERM");
      const codigo = await fin;
      if (!opciones.hogar) rmSync(hogar, { recursive: true, force: true });
      if (codigo !== 0) throw new Error(`el puente terminó con ${String(codigo ?? hijo.signalCode)}: ${errores}`);
    },
    async matar() {
      hijo.kill("SIGKILL");
      await fin;
      if (!opciones.hogar) rmSync(hogar, { recursive: true, force: true });
    },
  };
}
