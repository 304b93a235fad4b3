import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import { claveBorrador, type FilaBorrador, type PuertoBorradores } from "./almacen";
import { EVENTO_CIERRE, ProveedorBorradores, useBorrador, type VentanaBorradores } from "./Borradores";

const SCOPE = JSON.stringify(["cuenta", "duena@tienda.test"]);

/** A port whose writes can be held until the test lets them go, and then succeed or fail. */
function puertoRetenido() {
  const guardadas = new Map<string, FilaBorrador>();
  let soltar: (() => void) | null = null;
  const control = { fallar: false, retener: false };
  const puerto: PuertoBorradores = {
    leer: () => Promise.resolve({ scope: SCOPE, filas: [...guardadas.values()] }),
    guardar: async (_s, origen, conversacionId, contenido, revision) => {
      if (control.retener) await new Promise<void>((r) => (soltar = r));
      if (control.fallar) throw new Error("disco");
      guardadas.set(claveBorrador(origen, conversacionId), { origen, conversacionId, contenido, revision });
    },
  };
  return { puerto, control, soltar: () => soltar?.() };
}

/** The shell's window: the close event's listeners, and each time the page asked to show the window again. */
function ventanaFalsa() {
  const oyentes = new Set<(c: unknown) => void>();
  const quitados = vi.fn();
  const mostrar = vi.fn(() => Promise.resolve(null));
  const ventana: VentanaBorradores = {
    escuchar: (evento, manejador) => {
      expect(evento).toBe(EVENTO_CIERRE);
      oyentes.add(manejador);
      return Promise.resolve(() => {
        oyentes.delete(manejador);
        quitados();
      });
    },
    mostrar,
  };
  return { ventana, mostrar, quitados, cerrar: () => oyentes.forEach((f) => f(null)), oyentes };
}

function Compositor() {
  const b = useBorrador("local", "c1");
  return (
    <textarea
      aria-label="Mensaje"
      data-listo={String(b.listo)}
      value={b.texto}
      onChange={(e) => b.cambiar(e.target.value)}
    />
  );
}

const escribir = (texto: string) => fireEvent.change(screen.getByRole("textbox"), { target: { value: texto } });
const listo = () => vi.waitFor(() => expect(screen.getByRole("textbox").dataset["listo"]).toBe("true"));

function montar(puerto: PuertoBorradores, ventana: VentanaBorradores) {
  return render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorBorradores puerto={puerto} ventana={ventana}>
        <Compositor />
      </ProveedorBorradores>
    </I18nextProvider>,
  );
}

describe("closing the window with drafts", () => {
  it.each([
    { caso: "a draft written", fallar: false, muestra: 0 },
    { caso: "a draft the store refused", fallar: true, muestra: 1 },
  ])("waits for the running write and shows the window again only for $caso", async ({ fallar, muestra }) => {
    const { puerto, control, soltar } = puertoRetenido();
    const v = ventanaFalsa();
    montar(puerto, v.ventana);
    await listo();
    await vi.waitFor(() => expect(v.oyentes.size).toBe(1));

    Object.assign(control, { retener: true, fallar });
    escribir("Hola");
    v.cerrar();
    // Nothing is decided while the write is still running.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(v.mostrar).not.toHaveBeenCalled();
    await act(async () => soltar());
    // Every promise of this page has run once a new task starts.
    await act(() => new Promise((r) => setTimeout(r, 0)));

    expect(v.mostrar).toHaveBeenCalledTimes(muestra);
    expect(screen.queryByText("No se pudo guardar el borrador.", { exact: false }) !== null).toBe(fallar);
  });

  it("stops listening once the writes running when the inbox went away have settled", async () => {
    const { puerto, control, soltar } = puertoRetenido();
    const v = ventanaFalsa();
    const vista = montar(puerto, v.ventana);
    await listo();
    await vi.waitFor(() => expect(v.oyentes.size).toBe(1));
    control.retener = true;
    escribir("Hola");
    vista.unmount();
    await new Promise((r) => setTimeout(r, 0));
    expect(v.quitados).not.toHaveBeenCalled();
    soltar();
    await vi.waitFor(() => expect(v.quitados).toHaveBeenCalledTimes(1));
  });
});
