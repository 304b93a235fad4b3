import { render } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";

import { Aplicacion } from "./aplicacion";
import { crearPuertos, ProveedorPuertos } from "./datos/puertos";
import type { ArgumentosComando, Invocar } from "./datos/nucleo";
import { propsMarco } from "./marco/prueba/propsMarco";

// Just enough of the theme tokens for the probe to see the two themes differ.
const TEMAS = `
  [data-theme="light"] { --color-bg-app: #f8fafc; }
  [data-theme="light"] body { background-color: rgb(248, 250, 252); }
  [data-theme="dark"] { --color-bg-app: #1e1e1e; }
  [data-theme="dark"] body { background-color: rgb(30, 30, 30); }
`;

describe("application root", () => {
  it("sends the ready report once, even mounted twice by strict mode, measured in the page", async () => {
    document.head.innerHTML = `<style>${TEMAS}</style>`;
    document.documentElement.setAttribute("data-theme", "dark");
    const llamadas: { comando: string; args?: ArgumentosComando }[] = [];
    let alListo: () => void = () => undefined;
    const listo = new Promise<void>((r) => (alListo = r));
    const invocar: Invocar = async (comando, args) => {
      if (comando !== "runtime_info" && comando !== "ui_ready") throw "sin base";
      llamadas.push(args === undefined ? { comando } : { comando, args });
      if (comando === "ui_ready") alListo();
      return null;
    };

    render(
      <StrictMode>
        <ProveedorPuertos puertos={crearPuertos(invocar)}>
          <Aplicacion {...propsMarco()} />
        </ProveedorPuertos>
      </StrictMode>,
    );
    await listo;

    expect(llamadas).toEqual([
      { comando: "runtime_info" },
      {
        comando: "ui_ready",
        args: {
          themeProbe: {
            light: { theme: "light", bgApp: "#f8fafc", textPrimary: "", bodyBackground: "rgb(248, 250, 252)" },
            dark: { theme: "dark", bgApp: "#1e1e1e", textPrimary: "", bodyBackground: "rgb(30, 30, 30)" },
            switches: true,
          },
          versionShown: "ver. 0112260251",
        },
      },
    ]);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("refuses to render a screen outside the ports' provider", () => {
    // React reports the render error to the console and to the window as well; both are expected here.
    const consola = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const callar = (e: ErrorEvent): void => e.preventDefault();
    window.addEventListener("error", callar);
    try {
      expect(() => render(<Aplicacion {...propsMarco()} />)).toThrow("usePuertos fuera de ProveedorPuertos");
    } finally {
      window.removeEventListener("error", callar);
      consola.mockRestore();
    }
  });
});
