import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import { ConfirmarSalida } from "../salir/ConfirmarSalida";
import { ControladorSalida } from "../salir/salida";
import { ControladorPuerta, type Comprobacion } from "./puerta";
import { PuertaActualizacion } from "./PuertaActualizacion";

function montar(respuesta: Comprobacion) {
  const puerta = new ControladorPuerta(
    {
      comprobar: () => Promise.resolve(respuesta),
      aptitud: () => Promise.resolve({ integradaPosible: true, motivo: "ok" }),
      instalar: () => Promise.resolve(),
      reiniciar: () => Promise.resolve(),
    },
    { ahora: () => Date.now(), programar: () => () => undefined },
  );
  const salida = new ControladorSalida({
    confirmar: () => Promise.resolve(null),
    cancelar: () => Promise.resolve(null),
    asentarBorradores: () => Promise.resolve(true),
  });
  const teclaDelMarco = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <PuertaActualizacion controlador={puerta} abrirInstalador={() => undefined}>
        <input aria-label="marco" onKeyDown={teclaDelMarco} />
      </PuertaActualizacion>
      <ConfirmarSalida controlador={salida} escuchar={null} />
    </I18nextProvider>,
  );
  return { salida, teclaDelMarco };
}

describe("the update gate on the screen", () => {
  it("at start over an update: no «later», the focus on installing, and the frame hears no key", async () => {
    const { teclaDelMarco } = montar({ version: "0.21.29" });
    const instalar = await screen.findByRole("button", { name: "Actualizar y reiniciar" });
    expect(screen.getByText("Actualización disponible")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Más tarde" })).toBeNull();
    expect(instalar).toHaveFocus();
    fireEvent.keyDown(screen.getByLabelText("marco"), { key: "a" });
    expect(teclaDelMarco).not.toHaveBeenCalled();
  });

  it("lets the quit confirmation's keys through while it is shown", async () => {
    const { salida } = montar({ version: "0.21.29" });
    await screen.findByRole("button", { name: "Actualizar y reiniciar" });
    act(() => salida.pedido());
    const seguir = screen.getByRole("button", { name: "Seguir contestando" });
    expect(seguir).toHaveFocus();
    fireEvent.keyDown(seguir, { key: "Escape" });
    expect(salida.estado().estado).toBe("cerrado");
  });

  it("releases the frame when nothing newer exists", async () => {
    const { teclaDelMarco } = montar("current");
    await act(() => Promise.resolve());
    expect(screen.queryByText("Comprobando la versión…")).toBeNull();
    fireEvent.keyDown(screen.getByLabelText("marco"), { key: "a" });
    expect(teclaDelMarco).toHaveBeenCalled();
  });
});
