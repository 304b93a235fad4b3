import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { Dialogo } from "./Dialogo";

function montar(props: { ocupado?: boolean; cierraConFondo?: boolean }) {
  const alCerrar = vi.fn();
  const vista = render(
    <>
      <button type="button">Abrir</button>
      <Dialogo titulo="Consentimiento" alCerrar={alCerrar} {...props}>
        <button type="button">Primero</button>
        <button type="button" disabled={props.ocupado}>
          Enviar
        </button>
        <button type="button">Último</button>
      </Dialogo>
    </>,
  );
  return { alCerrar, fondo: vista.container.querySelector(".dialogo-fondo")! };
}

describe("the modal dialog", () => {
  it.each([
    { caso: "idle", props: {}, escape: 1, fondo: 1 },
    { caso: "idle, kept by its backdrop", props: { cierraConFondo: false }, escape: 1, fondo: 0 },
    // A request is running: leaving now would hide its outcome.
    { caso: "busy", props: { ocupado: true }, escape: 0, fondo: 0 },
  ])("closes on Escape and on its backdrop as it should while $caso", ({ props, escape, fondo }) => {
    const d = montar(props);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(d.alCerrar).toHaveBeenCalledTimes(escape);
    d.alCerrar.mockClear();
    fireEvent.mouseDown(d.fondo);
    expect(d.alCerrar).toHaveBeenCalledTimes(fondo);
  });

  it("keeps Tab inside, skipping a button disabled while busy", () => {
    montar({ ocupado: true });
    const ultimo = screen.getByRole("button", { name: "Último" });
    const primero = screen.getByRole("button", { name: "Primero" });
    expect(document.activeElement).toBe(primero);
    ultimo.focus();
    fireEvent.keyDown(ultimo, { key: "Tab" });
    expect(document.activeElement).toBe(primero);
    fireEvent.keyDown(primero, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(ultimo);
    expect(screen.getByRole("dialog").getAttribute("aria-busy")).toBe("true");
  });
});
