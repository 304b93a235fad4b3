import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  contenido,
  ControladorPuerta,
  direccionInstalador,
  PERIODO_MS,
  porcentaje,
  TROPIEZO_MS,
  type Comprobacion,
  type EventoDescarga,
  type PuertoActualizacion,
} from "./puerta";

/** A port whose answers the test sets, counting what the gate asked. */
function puertoFalso(respuestas: Comprobacion[], integrada = true) {
  const p = {
    comprobaciones: 0,
    reinicios: 0,
    instalacion: null as null | ((alEvento: (e: EventoDescarga) => void) => Promise<void>),
    comprobar: () => Promise.resolve(respuestas[Math.min(p.comprobaciones++, respuestas.length - 1)]!),
    aptitud: () => Promise.resolve({ integradaPosible: integrada, motivo: integrada ? "ok" : "bundle_no_escribible" }),
    instalar: (alEvento: (e: EventoDescarga) => void) => (p.instalacion ? p.instalacion(alEvento) : Promise.resolve()),
    reiniciar: () => {
      p.reinicios++;
      return Promise.resolve();
    },
  };
  return p satisfies PuertoActualizacion;
}

function controlador(p: PuertoActualizacion) {
  return new ControladorPuerta(p, {
    ahora: () => Date.now(),
    programar: (f, ms) => {
      const id = setTimeout(f, ms);
      return () => clearTimeout(id);
    },
  });
}

const NUEVA = { version: "0.21.29" };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-17T00:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the update gate at start-up", () => {
  it("holds the frame over an update, without «later», and answers «ocupado» meanwhile", async () => {
    const c = controlador(puertoFalso([NUEVA]));
    await c.iniciar();
    expect(c.estado()).toMatchObject({ fase: "available", liberada: false, masTarde: false, update: NUEVA });
    expect(contenido(c.estado()).botones).toEqual(["instalar"]);
    expect(await c.comprobarAhora()).toBe("ocupado");
  });

  it.each<{ respuesta: Comprobacion }>([{ respuesta: "current" }, { respuesta: "unavailable" }])(
    "releases the frame silently when the check answers $respuesta",
    async ({ respuesta }) => {
      const c = controlador(puertoFalso([respuesta]));
      await c.iniciar();
      expect(c.estado().liberada).toBe(true);
    },
  );

  it("offers only the manual installer when this copy cannot update itself", async () => {
    const c = controlador(puertoFalso([NUEVA], false));
    await c.iniciar();
    expect(c.estado().fase).toBe("solo-manual");
    expect(contenido(c.estado()).botones).toEqual(["manual"]);
  });
});

describe("checks while the application runs", () => {
  it("offers «later» for an update found half an hour in; a stumble does not show it again, the next period does", async () => {
    const p = puertoFalso(["current", NUEVA]);
    const c = controlador(p);
    await c.iniciar();
    await vi.advanceTimersByTimeAsync(PERIODO_MS);
    expect(p.comprobaciones).toBe(2);
    expect(c.estado()).toMatchObject({ fase: "available", liberada: false, masTarde: true });
    expect(contenido(c.estado()).botones).toEqual(["masTarde", "instalar"]);
    c.masTarde();
    expect(c.estado()).toMatchObject({ liberada: true, diferida: "0.21.29" });

    await vi.advanceTimersByTimeAsync(TROPIEZO_MS);
    expect(await c.tropiezo()).toBe("nueva");
    expect(c.estado().liberada).toBe(true);

    await vi.advanceTimersByTimeAsync(PERIODO_MS);
    expect(c.estado().liberada).toBe(false);
  });

  it("checks on a stumble only five minutes after the last check, and answers the menu by what it found", async () => {
    const p = puertoFalso(["current", "current", "unavailable"]);
    const c = controlador(p);
    await c.iniciar();
    await vi.advanceTimersByTimeAsync(TROPIEZO_MS - 1);
    expect(c.tropiezo()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(await c.tropiezo()).toBe("al-dia");
    expect(await c.comprobarAhora()).toBe("sin-red");
    expect(p.comprobaciones).toBe(3);
  });

  it("stops checking while hidden and checks at once on showing again when the period passed", async () => {
    const p = puertoFalso(["current"]);
    const c = controlador(p);
    await c.iniciar();
    c.cambiarVisibilidad(false);
    await vi.advanceTimersByTimeAsync(PERIODO_MS * 2);
    expect(p.comprobaciones).toBe(1);
    c.cambiarVisibilidad(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.comprobaciones).toBe(2);
    // Visible again before the period is over: the check waits for the rest of it.
    c.cambiarVisibilidad(false);
    await vi.advanceTimersByTimeAsync(PERIODO_MS / 2);
    c.cambiarVisibilidad(true);
    await vi.advanceTimersByTimeAsync(PERIODO_MS / 2 - 1);
    expect(p.comprobaciones).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.comprobaciones).toBe(3);
  });
});

describe("installing", () => {
  it("shows the percentage of an announced length, an indeterminate bar without one, then restarts", async () => {
    const p = puertoFalso([NUEVA]);
    const c = controlador(p);
    await c.iniciar();
    const vistos: (number | null)[] = [];
    p.instalacion = async (alEvento) => {
      alEvento({ event: "Started", data: { contentLength: 200 } });
      alEvento({ event: "Progress", data: { chunkLength: 50 } });
      vistos.push(porcentaje(c.estado()));
      alEvento({ event: "Progress", data: { chunkLength: 400 } });
      vistos.push(porcentaje(c.estado()));
      alEvento({ event: "Started", data: { contentLength: null } });
      alEvento({ event: "Progress", data: { chunkLength: 50 } });
      vistos.push(porcentaje(c.estado()));
      alEvento({ event: "Finished" });
      expect(c.estado().fase).toBe("installing");
    };
    await c.instalar();
    expect(vistos).toEqual([25, 100, null]);
    expect(p.reinicios).toBe(1);
  });

  it("counts failures and adds the manual installer at the third", async () => {
    const p = puertoFalso([NUEVA]);
    p.instalacion = () => Promise.reject(new Error("firma"));
    const c = controlador(p);
    await c.iniciar();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    for (const [vez, botones] of [
      [1, ["reintentar"]],
      [2, ["reintentar"]],
      [3, ["manual", "reintentar"]],
    ] as const) {
      await c.instalar();
      expect(c.estado()).toMatchObject({ fase: "failed", failures: vez });
      expect(contenido(c.estado()).botones).toEqual(botones);
    }
    expect(contenido(c.estado()).cuerpo).toBe("updater.falloPermanenteCuerpo");
    expect(p.reinicios).toBe(0);
  });
});

it.each([
  { agente: "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", fin: "/win/tirsa_dulvo/Tirsa_Dulvo_latest_x64-setup.exe" },
  { agente: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", fin: "/mac/tirsa_dulvo/Tirsa_Dulvo_latest_universal.dmg" },
  { agente: "Mozilla/5.0 (X11; Linux x86_64)", fin: "/linux/tirsa_dulvo/tirsa-dulvo_latest_amd64.deb" },
])("the manual installer for $agente", ({ agente, fin }) => {
  expect(direccionInstalador("https://belmo.com", agente)).toBe(`https://belmo.com/downloads/apps${fin}`);
});
