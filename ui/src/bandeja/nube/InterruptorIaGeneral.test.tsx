// The AI-general switch: turning it off asks first and cancelling changes nothing; failures leave the switch where it
// was and say so.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import type { EstadoIa } from "../../datos/conversacionesAcciones";
import { crearTraducciones } from "../../i18n/traducciones";
import { envolverIaGeneral } from "../../nube/iaGeneral";
import { InterruptorIaGeneral } from "./InterruptorIaGeneral";

const i18n = crearTraducciones("es");
const agente = (encendida: boolean): EstadoIa => ({ agenteId: "a1", agenteNombre: "Ana", encendida });

function montar(leer: () => Promise<EstadoIa | null>, cambiar = vi.fn(async (on: boolean) => agente(on))) {
  const puerto = envolverIaGeneral({ leer, cambiar });
  const oidos: unknown[] = [];
  puerto.suscribir((v) => oidos.push(v));
  render(
    <I18nextProvider i18n={i18n}>
      <InterruptorIaGeneral puerto={puerto} />
    </I18nextProvider>,
  );
  return { cambiar, oidos };
}
const interruptor = () => screen.findByRole<HTMLButtonElement>("switch", { name: "IA" });

describe("AI-general switch", () => {
  it("asks before turning off; cancelling changes nothing and gives the focus back", async () => {
    const { cambiar } = montar(async () => agente(true));
    fireEvent.click(await interruptor());
    screen.getByRole("alertdialog", { name: "¿Pausar la IA en todas las conversaciones?" });
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(cambiar).not.toHaveBeenCalled();
    expect((await interruptor()).getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(await interruptor());

    fireEvent.click(await interruptor());
    fireEvent.click(screen.getByRole("button", { name: "Pausar la IA" }));
    await waitFor(async () => expect((await interruptor()).getAttribute("aria-checked")).toBe("false"));
    expect(cambiar).toHaveBeenCalledWith(false);
  });

  it("turns on at once and tells the port's listeners", async () => {
    const { cambiar, oidos } = montar(async () => agente(false));
    fireEvent.click(await interruptor());
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await waitFor(async () => expect((await interruptor()).getAttribute("aria-checked")).toBe("true"));
    expect(cambiar).toHaveBeenCalledWith(true);
    expect(oidos).toEqual([false, true]);
  });

  it("stays where it was after a failed change, and says so", async () => {
    montar(
      async () => agente(false),
      vi.fn(async () => Promise.reject(new Error("database is locked"))),
    );
    fireEvent.click(await interruptor());
    await screen.findByText("No se pudo cambiar la IA. Probá de nuevo.");
    expect((await interruptor()).getAttribute("aria-checked")).toBe("false");
    expect((await interruptor()).disabled).toBe(false);
  });

  it("shows the unknown form after a failed read, whose click reads again; nothing without an agent", async () => {
    let fallar = true;
    montar(async () => {
      if (fallar) throw new Error("no such table");
      return agente(true);
    });
    // The same button shows, disabled, while the first read runs.
    await screen.findByText(/No se pudo leer el estado de la IA/);
    const desconocido = screen.getByRole("button", { name: "IA ?" });
    fallar = false;
    await act(async () => {
      fireEvent.click(desconocido);
      await Promise.resolve();
    });
    expect((await interruptor()).getAttribute("aria-checked")).toBe("true");
  });

  it("is not shown without an agent", async () => {
    const leer = vi.fn(async () => null);
    montar(leer);
    await waitFor(() => expect(leer).toHaveBeenCalled());
    await act(async () => Promise.resolve());
    // The reading form shows until the answer is applied.
    await waitFor(() => expect(screen.queryByRole("button", { name: "IA ?" })).toBeNull());
    expect(screen.queryByRole("switch")).toBeNull();
  });
});
