import { fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../../i18n/traducciones";
import { LinkedInNoDisponible } from "./LinkedInNoDisponible";

const montar = (irARedes?: () => void) =>
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <LinkedInNoDisponible irARedes={irARedes} />
    </I18nextProvider>,
  );

describe("the LinkedIn section without a way to the pages", () => {
  it("warns instead of loading, and leads to the social networks only when the host offers the way", () => {
    const irARedes = vi.fn();
    montar(irARedes);
    expect(screen.getByRole("heading", { name: "LinkedIn" })).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("LinkedIn no está disponible");
    fireEvent.click(screen.getByRole("button", { name: "Ir a Redes sociales" }));
    expect(irARedes).toHaveBeenCalledOnce();
  });

  it("offers no button without the way", () => {
    montar();
    expect(screen.getByRole("alert")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
