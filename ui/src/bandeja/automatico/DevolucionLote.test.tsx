import { fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ProveedorPuertos } from "../../datos/puertos";
import { crearTraducciones } from "../../i18n/traducciones";
import { PanelConversaciones } from "../lista/PanelConversaciones";
import { fila } from "../lista/prueba/filas";
import type { PuertoLista } from "../lista/useListaConversaciones";
import { DevolucionLote } from "./DevolucionLote";

function diferido<T>() {
  let resolver!: (v: T) => void;
  const promesa = new Promise<T>((ok) => {
    resolver = ok;
  });
  return { promesa, resolver };
}

function montar(devolver: (corte: string | null) => Promise<{ cantidad: number }>) {
  const alCerrar = vi.fn();
  const alFallar = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <button type="button">afuera</button>
      <DevolucionLote devolver={devolver} alCerrar={alCerrar} alFallar={alFallar} />
    </I18nextProvider>,
  );
  return { alCerrar, alFallar };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("handing many conversations back to the AI", () => {
  it("gives all back by default, locks itself while running and reports the count in a dialog", async () => {
    const respuesta = diferido<{ cantidad: number }>();
    const devolver = vi.fn(() => respuesta.promesa);
    const { alCerrar } = montar(devolver);
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => r.closest("label")?.textContent)).toEqual([
      "Todas",
      expect.stringMatching(/^De ayer \(\d\d\/\d\d\/\d{4}\) hacia atrás$/),
      "48 horas hacia atrás",
      "72 horas hacia atrás",
    ]);
    expect(radios[0]).toHaveProperty("checked", true);
    fireEvent.click(screen.getByRole("button", { name: "Aplicar" }));
    expect(devolver).toHaveBeenCalledWith(null);
    expect(screen.getByRole("button", { name: "Aplicando…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Cancelar" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(screen.getByRole("button", { name: "Aplicando…" }), { key: "Escape" });
    fireEvent.mouseDown(screen.getByRole("button", { name: "afuera" }));
    expect(alCerrar).not.toHaveBeenCalled();

    respuesta.resolver({ cantidad: 7 });
    const dialogo = await screen.findByRole("dialog", { name: "Conversaciones devueltas a la IA" });
    expect(within(dialogo).getByText("Se devolvieron 7 conversaciones al agente.")).toBeTruthy();
    const listo = within(dialogo).getByRole("button", { name: "Listo" });
    expect(document.activeElement).toBe(listo);
    fireEvent.click(listo);
    expect(alCerrar).toHaveBeenCalledWith(true);
  });

  it("48 hours back sends that cutoff and says when nothing was older", async () => {
    vi.useFakeTimers({ now: new Date("2026-03-05T12:00:00Z"), toFake: ["Date"] });
    const devolver = vi.fn(() => Promise.resolve({ cantidad: 0 }));
    montar(devolver);
    fireEvent.click(screen.getByRole("radio", { name: "48 horas hacia atrás" }));
    fireEvent.click(screen.getByRole("button", { name: "Aplicar" }));
    expect(devolver).toHaveBeenCalledWith("2026-03-03T12:00:00.000Z");
    expect(await screen.findByText("No había conversaciones que devolver")).toBeTruthy();
    expect(screen.queryByText(/Se devolvieron/)).toBeNull();
  });

  it.each([
    { caso: "Cancelar gives the focus back", hacer: () => fireEvent.click(screen.getByText("Cancelar")), foco: true },
    {
      caso: "Escape gives the focus back",
      hacer: () => fireEvent.keyDown(screen.getAllByRole("radio")[0]!, { key: "Escape" }),
      foco: true,
    },
    {
      caso: "a press outside closes it",
      hacer: () => fireEvent.mouseDown(screen.getByRole("button", { name: "afuera" })),
      foco: false,
    },
  ])("$caso without giving anything back", ({ hacer, foco }) => {
    const devolver = vi.fn(() => Promise.resolve({ cantidad: 1 }));
    const { alCerrar } = montar(devolver);
    hacer();
    expect(alCerrar).toHaveBeenCalledWith(foco);
    expect(devolver).not.toHaveBeenCalled();
  });

  it("from the list's menu: a failure closes the dropdown and the list shows the notice", async () => {
    const puerto: PuertoLista = {
      leer: () =>
        Promise.resolve({
          filas: [fila("c1", 1)],
          contadores: { todas: 1, asignadas: 1, enEspera: 0, archivadas: 0 },
          hayMas: false,
          cursor: null,
        }),
      agentes: () => Promise.resolve([{ id: "a1", name: "Ana" }]),
      cambiarAutomaticoLote: () => Promise.reject(new Error("base ocupada")),
    };
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ProveedorPuertos puertos={null}>
          <PanelConversaciones seleccionada={null} alSeleccionar={() => undefined} puerto={puerto} />
        </ProveedorPuertos>
      </I18nextProvider>,
    );
    await screen.findAllByRole("listitem");
    const mas = screen.getAllByRole("button", { name: "Más opciones" })[0]!;
    fireEvent.click(mas);
    fireEvent.click(await screen.findByRole("menuitem", { name: "Devolver conversaciones a la IA…" }));
    fireEvent.click(screen.getByRole("button", { name: "Aplicar" }));
    expect(await screen.findByText("No se pudieron devolver las conversaciones a la IA.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Aplicar" })).toBeNull();
  });
});
