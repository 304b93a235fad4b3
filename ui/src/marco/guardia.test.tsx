import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode, useEffect } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import { useGuardia, type Guardia } from "./guardia";

let guardia!: Guardia;

function Anfitrion({ alTener }: { alTener: (g: Guardia) => void }) {
  const { guardia: g, dialogo } = useGuardia();
  useEffect(() => {
    alTener(g);
  }, [g, alTener]);
  return <>{dialogo}</>;
}

function montar() {
  render(
    <StrictMode>
      <I18nextProvider i18n={crearTraducciones("es")}>
        <Anfitrion alTener={(g) => (guardia = g)} />
      </I18nextProvider>
    </StrictMode>,
  );
}

function diferida() {
  let resolver!: (v: boolean) => void;
  const promesa = new Promise<boolean>((r) => (resolver = r));
  return { promesa, resolver };
}

const boton = (nombre: string) => screen.getByRole("button", { name: nombre });

describe("the unsaved-changes guard", () => {
  it("lets a way out through at once while nothing is unsaved", () => {
    montar();
    const salir = vi.fn();
    act(() => guardia.pasar(salir));
    expect(salir).toHaveBeenCalledOnce();
    act(() => guardia.informar(true, () => Promise.resolve(true)));
    act(() => guardia.informar(false));
    act(() => guardia.pasar(salir));
    expect(salir).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("asks without a save button when the section cannot save, stays on Escape, and discards on request", () => {
    montar();
    const salir = vi.fn();
    act(() => guardia.informar(true));
    act(() => guardia.pasar(salir));
    const dialogo = screen.getByRole("alertdialog", { name: "Hay cambios sin guardar" });
    expect(dialogo).toHaveTextContent("Si salís ahora, estos cambios se pierden.");
    expect(screen.queryByRole("button", { name: "Guardar" })).toBeNull();
    expect(boton("Seguir editando")).toHaveFocus();
    fireEvent.keyDown(dialogo, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(salir).not.toHaveBeenCalled();

    act(() => guardia.pasar(salir));
    fireEvent.click(boton("Descartar cambios"));
    expect(salir).toHaveBeenCalledOnce();
    // Discarding cleared the mark: the next way out goes through at once.
    act(() => guardia.pasar(salir));
    expect(salir).toHaveBeenCalledTimes(2);
  });

  it("saves and then goes on, or stays with the failure when the save fails or says no", async () => {
    montar();
    const salir = vi.fn();
    const guardados = [diferida(), diferida(), diferida()];
    let vez = 0;
    const guardar = vi.fn(() => {
      const d = guardados[vez++]!;
      return d.promesa;
    });
    act(() => guardia.informar(true, guardar));
    act(() => guardia.pasar(salir));
    expect(screen.getByRole("alertdialog")).toHaveTextContent("Si salís sin guardarlos, se pierden.");
    expect(boton("Guardar")).toHaveFocus();

    fireEvent.click(boton("Guardar"));
    expect(boton("Guardando…")).toBeDisabled();
    expect(boton("Descartar cambios")).toBeDisabled();
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
    await act(async () => guardados[0]!.resolver(false));
    expect(screen.getByRole("alert")).toHaveTextContent("No se pudo guardar.");
    expect(salir).not.toHaveBeenCalled();

    fireEvent.click(boton("Guardar"));
    await act(async () => guardados[1]!.resolver(true));
    expect(salir).toHaveBeenCalledOnce();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(guardar).toHaveBeenCalledTimes(2);
  });

  it("keeps the failure of a save that throws, and ignores a save that ends after the owner chose to stay", async () => {
    montar();
    const salir = vi.fn();
    const tarde = diferida();
    let falla = true;
    act(() => guardia.informar(true, () => (falla ? Promise.reject(new Error("disco lleno")) : tarde.promesa)));
    act(() => guardia.pasar(salir));
    fireEvent.click(boton("Guardar"));
    await screen.findByRole("alert");
    expect(screen.getByRole("alertdialog")).not.toHaveTextContent("disco lleno");

    falla = false;
    fireEvent.click(boton("Guardar"));
    // A new way out asked meanwhile is a new question, and the owner stays there: the late save is not theirs.
    act(() => guardia.pasar(salir));
    fireEvent.click(boton("Seguir editando"));
    await act(async () => tarde.resolver(true));
    expect(salir).not.toHaveBeenCalled();
  });
});
