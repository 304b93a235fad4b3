import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import { VentanaAjustes, type PantallaSeccion } from "./VentanaAjustes";

const pantallas: Partial<Record<"primeros" | "correo" | "general" | "journey", PantallaSeccion>> = {
  primeros: () => <p>guía</p>,
  general: ({ guardia }) => {
    guardia.informar(true);
    return <p>formulario</p>;
  },
  journey: () => <p>recorrido</p>,
  correo: () => <p>correo</p>,
};

function montar(primerosSinLeer?: () => Promise<boolean>, conPantallas: typeof pantallas = pantallas) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <VentanaAjustes pantallas={conPantallas} primerosSinLeer={primerosSinLeer} alCerrar={() => undefined} />
    </I18nextProvider>,
  );
}

const riel = (nombre: string) => screen.getByRole("navigation").querySelector(`[data-seccion="${nombre}"]`)!;

describe("the settings window", () => {
  it("shows the unread first-steps guide by itself", async () => {
    montar(() => Promise.resolve(true));
    expect(await screen.findByText("guía")).toBeInTheDocument();
  });

  it("stays where the owner clicked before the first measurement answered", async () => {
    let responder: (v: boolean) => void = () => undefined;
    montar(() => new Promise((r) => (responder = r)));
    fireEvent.click(riel("journey"));
    await act(async () => responder(true));
    expect(screen.getByText("recorrido")).toBeInTheDocument();
    expect(screen.queryByText("guía")).toBeNull();
  });

  it("opens on a section that has its screen, and one without says it is not available in this version", () => {
    montar(undefined, { correo: () => <p>correo</p> });
    expect(screen.getByText("correo")).toBeInTheDocument();
    expect(riel("correo")).toHaveAttribute("aria-current", "page");
    fireEvent.click(riel("general"));
    expect(screen.getByText("Esta sección no está disponible en esta versión.")).toBeInTheDocument();
    expect(screen.queryByText("Cargando…")).toBeNull();
  });

  it("moves between the parts of the agent form at once, and asks before leaving it for another section", () => {
    montar();
    expect(screen.getByText("formulario")).toBeInTheDocument();
    fireEvent.click(riel("journey"));
    expect(screen.getByText("recorrido")).toBeInTheDocument();
    fireEvent.click(riel("general"));
    fireEvent.click(riel("correo"));
    expect(screen.getByText("Hay cambios sin guardar")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Descartar cambios" }));
    expect(screen.getByText("correo")).toBeInTheDocument();
  });
});
