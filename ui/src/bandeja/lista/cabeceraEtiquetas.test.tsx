import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { ProveedorPuertos } from "../../datos/puertos";
import { crearTraducciones } from "../../i18n/traducciones";
import { PanelConversaciones } from "./PanelConversaciones";
import { fila } from "./prueba/filas";
import type { PuertoLista } from "./useListaConversaciones";

function puerto(filas: number): PuertoLista {
  return {
    leer: () =>
      Promise.resolve({
        filas: Array.from({ length: filas }, (_, i) => fila(`c${String(i + 1)}`, i + 1)),
        contadores: { todas: filas, asignadas: filas, enEspera: 0, archivadas: 0 },
        hayMas: false,
        cursor: null,
      }),
    agentes: () => Promise.resolve([{ id: "a1", name: "Ana" }]),
  };
}

function montar(filas: number, gestionarEtiquetas?: () => void) {
  const alCargar = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorPuertos puertos={null}>
        <PanelConversaciones
          seleccionada={null}
          alSeleccionar={() => undefined}
          puerto={puerto(filas)}
          gestionarEtiquetas={gestionarEtiquetas}
          alCargar={alCargar}
        />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
  return alCargar;
}

describe("the list header", () => {
  it("opens the tag manager from its own button and from the actions menu", async () => {
    const gestionar = vi.fn();
    montar(2, gestionar);
    await screen.findAllByRole("listitem");
    fireEvent.click(screen.getByRole("button", { name: "Etiquetas" }));
    expect(gestionar).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getAllByRole("button", { name: "Más opciones" })[0]!);
    fireEvent.click(await screen.findByRole("menuitem", { name: "Gestionar etiquetas…" }));
    expect(gestionar).toHaveBeenCalledTimes(2);
  });

  it("has no tag button where the inbox gives no manager", async () => {
    montar(1);
    await screen.findAllByRole("listitem");
    expect(screen.queryByRole("button", { name: "Etiquetas" })).toBeNull();
  });

  it.each([
    { filas: 0, dicho: 0 },
    { filas: 3, dicho: 3 },
  ])("tells how many rows a finished load left: $filas", async ({ filas, dicho }) => {
    const alCargar = montar(filas);
    await waitFor(() => expect(alCargar).toHaveBeenLastCalledWith(dicho));
  });
});
