import { fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { PuertoCuentaNube } from "./cuentaNube";
import { SeccionTirsa } from "./SeccionTirsa";

function montar(puerto: PuertoCuentaNube) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <SeccionTirsa puerto={puerto} irACuenta={() => undefined} />
    </I18nextProvider>,
  );
}

describe("the cloud account status", () => {
  it("shows «Sin conectar» without asking the server while no whole session is stored", async () => {
    const validar = vi.fn(() => Promise.resolve("ok" as const));
    montar({
      leer: () => Promise.resolve({ correo: "dueno@negocio.test", conSesion: false }),
      validar,
      borrarSesion: () => Promise.resolve(),
    });
    await screen.findByText("Sin conectar");
    expect(validar).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Conectar" })).toBeInTheDocument();
  });

  it("disconnecting without network still removes the local session and then shows «Sin conectar»", async () => {
    let conSesion = true;
    const borrarSesion = vi.fn(() => {
      conSesion = false;
      return Promise.resolve();
    });
    montar({
      leer: () => Promise.resolve({ correo: "dueno@negocio.test", conSesion }),
      validar: () => Promise.resolve("ok"),
      cerrarSesion: () => Promise.reject(new Error("sin red")),
      borrarSesion,
    });
    await screen.findByText("Conectado como dueno@negocio.test.");
    fireEvent.click(screen.getByRole("button", { name: "Desconectar" }));
    fireEvent.click(screen.getByRole("button", { name: "Sí, desconectar" }));
    await screen.findByText("Sin conectar");
    expect(borrarSesion).toHaveBeenCalledTimes(1);
  });

  it.each([
    { r: "sin_red", texto: "Sin internet" },
    { r: "rechazada", texto: "La conexión venció" },
    { r: "fallo", texto: "No se pudo comprobar" },
  ] as const)("a refresh answering $r shows «$texto»", async ({ r, texto }) => {
    montar({
      leer: () => Promise.resolve({ correo: "dueno@negocio.test", conSesion: true }),
      validar: () => Promise.resolve(r),
      borrarSesion: () => Promise.resolve(),
    });
    await screen.findByText(texto);
  });
});
