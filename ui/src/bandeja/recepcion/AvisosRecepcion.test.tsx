import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearRelojCaida } from "../../datos/relojCaida";
import { crearTraducciones } from "../../i18n/traducciones";
import type { Almacen } from "../../theme/tema";
import { AvisosRecepcion, CLAVE_APP_ABIERTA, type PuertoRecepcion } from "./AvisosRecepcion";

function almacenEnMemoria(inicial: Record<string, string> = {}): Almacen & { datos: Record<string, string> } {
  const datos = { ...inicial };
  return {
    datos,
    leer: (c) => datos[c] ?? null,
    escribir: (c, v) => {
      datos[c] = v;
    },
    quitar: (c) => {
      delete datos[c];
    },
  };
}

/** A transport that answers what the test last set. */
function transporte(inicial: unknown, cambios: Partial<PuertoRecepcion> = {}) {
  let actual = inicial;
  const puerto: PuertoRecepcion = {
    leer: vi.fn(() => Promise.resolve(actual)),
    recuperar: vi.fn(() => Promise.resolve({ ok: false })),
    ...cambios,
  };
  return { puerto, poner: (r: unknown) => (actual = r) };
}

function montar(puerto: PuertoRecepcion, almacen = almacenEnMemoria({ [CLAVE_APP_ABIERTA]: "1" })) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <AvisosRecepcion puerto={puerto} almacen={almacen} reloj={crearRelojCaida()} />
    </I18nextProvider>,
  );
  return almacen;
}

const avanzar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-02T10:00:00Z"), toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the reception notices", () => {
  it("warn of a channel that stopped receiving only once the outage is a minute old, and reconnect on request", async () => {
    const { puerto } = transporte({ sesionGuardada: true, vinculado: true, recibiendo: false });
    montar(puerto);
    await avanzar(0);
    await avanzar(55_000);
    expect(screen.queryByRole("alert")).toBeNull();
    await avanzar(5_000);
    expect(screen.getByText("WhatsApp no está recibiendo mensajes")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Volver a conectar" }));
    expect(screen.getByRole("button", { name: "Conectando…" })).toHaveProperty("disabled", true);
    await avanzar(0);
    expect(puerto.recuperar).toHaveBeenCalledTimes(1);
    expect(
      screen.getByText("No se pudo recuperar todavía. Revisá tu conexión a internet y volvé a intentarlo."),
    ).toBeTruthy();
  });

  it("warn at once of a dead credential", async () => {
    const { puerto } = transporte({ sesionGuardada: true, vinculado: false, credencialMuerta: true });
    montar(puerto);
    await avanzar(0);
    expect(screen.getByText("Hay que vincular este WhatsApp de nuevo")).toBeTruthy();
    expect(screen.getByText("Abrí Configuración, entrá en «WhatsApp» y escaneá el código otra vez.")).toBeTruthy();
  });

  it("offer to scan the code again when the inbox can open the linking step", async () => {
    const irAVincular = vi.fn();
    const { puerto } = transporte({ sesionGuardada: true, vinculado: false, credencialMuerta: true }, { irAVincular });
    montar(puerto);
    await avanzar(0);
    fireEvent.click(screen.getByRole("button", { name: "Escanear el código" }));
    expect(irAVincular).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Abrí Configuración, entrá en «WhatsApp» y escaneá el código otra vez.")).toBeNull();
  });

  it("never warn of a state with non-boolean fields", async () => {
    const { puerto } = transporte({ sesionGuardada: "true", recibiendo: false, credencialMuerta: 1 });
    montar(puerto);
    await avanzar(120_000);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("bring the own-messages notice back only when the count grows past the dismissed one", async () => {
    const { puerto, poner } = transporte({ sesionGuardada: true, vinculado: true, mensajesPropios: 2 });
    montar(puerto);
    await avanzar(0);
    fireEvent.click(screen.getByRole("button", { name: "Cerrar este aviso" }));
    expect(screen.queryByText("Le escribiste a tu propio WhatsApp")).toBeNull();
    await avanzar(5_000);
    expect(screen.queryByText("Le escribiste a tu propio WhatsApp")).toBeNull();
    poner({ sesionGuardada: true, vinculado: true, mensajesPropios: 3 });
    await avanzar(5_000);
    expect(screen.getByText("Le escribiste a tu propio WhatsApp")).toBeTruthy();
  });

  it("show the open-app notice until it is dismissed for good", async () => {
    const { puerto } = transporte({ sesionGuardada: true, vinculado: true });
    const almacen = montar(puerto, almacenEnMemoria());
    await avanzar(0);
    fireEvent.click(screen.getByRole("button", { name: "Entendido, no mostrar de nuevo" }));
    expect(screen.queryByText("Los mensajes llegan mientras Tirsa Dulvo esté abierta")).toBeNull();
    expect(almacen.datos[CLAVE_APP_ABIERTA]).toBe(String(Date.parse("2026-03-02T10:00:00Z")));
  });
});
