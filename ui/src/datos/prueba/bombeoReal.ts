// The real message pump for tests: starts the windowless test program (its path in TL_BOMBEO_PRUEBA, set by the
// build's test runner), which runs the pump with the simulated channel child over the store of the given home
// folder and prints every event it would send to the window as one JSON line. `escuchar` hands those events to the
// interface's code as the shell's event bridge would.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import type { Escuchar } from "../nucleo";

export interface BombeoReal {
  readonly escuchar: Escuchar;
  /** Ends the program (SIGTERM) and waits for it. */
  detener(): Promise<void>;
}

const ESPERA_LISTO_MS = 90_000;

/** Starts the program over `hogar` with its seed (agent "a1" owning the channel, a linked simulated account). */
export async function arrancarBombeo(hogar: string): Promise<BombeoReal> {
  const programa = process.env["TL_BOMBEO_PRUEBA"];
  if (!programa)
    throw new Error("TL_BOMBEO_PRUEBA no nombra el programa del bombeo: estas pruebas se corren desde ctest");
  const hijo = spawn(programa, ["--sembrar"], {
    env: { ...process.env, HOME: hogar, XDG_DATA_HOME: hogar + "/datos" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errores = "";
  hijo.stderr.setEncoding("utf8").on("data", (t: string) => (errores += t));
  const fin = new Promise<void>((resolver) => hijo.on("exit", () => resolver()));
  const oyentes = new Set<{ evento: string; manejador: (carga: unknown) => void }>();
  const listo = new Promise<void>((resolver, rechazar) => {
    const reloj = setTimeout(
      () => rechazar(new Error("el bombeo no quedó listo a tiempo: " + errores)),
      ESPERA_LISTO_MS,
    );
    void fin.then(() => {
      clearTimeout(reloj);
      rechazar(new Error("el bombeo terminó al arrancar: " + errores));
    });
    createInterface({ input: hijo.stdout }).on("line", (linea) => {
      let dato: { evento?: unknown; carga?: unknown };
      try {
        dato = JSON.parse(linea) as { evento?: unknown; carga?: unknown };
      } catch {
        return;
      }
      if (dato.evento === "listo") {
        clearTimeout(reloj);
        resolver();
      }
      for (const o of [...oyentes]) if (o.evento === dato.evento) o.manejador(dato.carga);
    });
  });
  await listo;
  return {
    escuchar: (evento, manejador) => {
      const o = { evento, manejador };
      oyentes.add(o);
      return Promise.resolve(() => {
        oyentes.delete(o);
      });
    },
    async detener() {
      hijo.kill("SIGTERM");
      await fin;
    },
  };
}
