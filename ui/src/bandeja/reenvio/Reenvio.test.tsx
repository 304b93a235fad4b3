import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Mensaje } from "../../datos/mensajes";
import type { Candidato, PeticionReenvio, Tally } from "../../datos/reenvio";
import { crearTraducciones } from "../../i18n/traducciones";
import { BarraReenvio, ResumenReenvio } from "./BarraReenvio";
import { DialogoReenvio, type PuertoDestinos } from "./DialogoReenvio";
import { useSeleccionReenvio } from "./useSeleccionReenvio";

function diferido<T>() {
  let resolver!: (v: T) => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<T>((ok, mal) => {
    resolver = ok;
    rechazar = mal;
  });
  return { promesa, resolver, rechazar };
}

const candidato = (i: number, nombre: string | null = `Cliente ${String(i)}`): Candidato => ({
  id: `d${String(i)}`,
  nombre,
  jid: `5061111${String(i).padStart(4, "0")}@s.whatsapp.net`,
  canal: "whatsapp",
  ultimaInteraccion: null,
});

const COMPLETO: Tally = { enviados: 6, destinosCompletos: 3, destinosParciales: 0, destinosFallidos: 0, omitidos: 0 };

/** The inbox's wiring of forwarding, with one button per message standing in for the thread's bubbles. */
function Prueba({ puerto, mensajes }: { readonly puerto: PuertoDestinos; readonly mensajes: number }) {
  const [conversacion, setConversacion] = useState("c1");
  const s = useSeleccionReenvio(conversacion);
  const ids = Array.from({ length: mensajes }, (_, i) => `m${String(i + 1)}`);
  return (
    <>
      <button type="button" onClick={() => setConversacion("c2")}>
        otra
      </button>
      {ids.map((id) => (
        <button
          key={id}
          type="button"
          aria-pressed={s.seleccion.has(id)}
          onClick={() => (s.activo ? s.alternar(id) : s.iniciar({ id } as Mensaje))}
        >
          {id}
        </button>
      ))}
      {s.resultado && <ResumenReenvio resultado={s.resultado} />}
      {s.activo && <BarraReenvio seleccion={s} />}
      {s.dialogo && (
        <DialogoReenvio
          puerto={puerto}
          agenteId="a1"
          conversacionOrigenId={conversacion}
          mensajeIds={[...s.seleccion]}
          alCerrar={s.cerrarDialogo}
          alTerminar={s.terminar}
          registrarFallo={() => undefined}
        />
      )}
    </>
  );
}

function montar(puerto: Partial<PuertoDestinos> = {}, mensajes = 3) {
  const completo: PuertoDestinos = {
    buscar: vi.fn(() => Promise.resolve([candidato(1), candidato(2), candidato(3)])),
    reenviar: vi.fn(() => Promise.resolve(COMPLETO)),
    ...puerto,
  };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <Prueba puerto={completo} mensajes={mensajes} />
    </I18nextProvider>,
  );
  return completo;
}

const clic = (nombre: string) => fireEvent.click(screen.getByRole("button", { name: nombre }));

afterEach(() => {
  vi.useRealTimers();
});

describe("choosing messages to forward", () => {
  it("starts with the chosen message, toggles others and ends with Cancelar", () => {
    montar();
    clic("m2");
    expect(screen.getByText("1 mensaje seleccionado")).toBeTruthy();
    clic("m1");
    clic("m3");
    clic("m2");
    expect(screen.getByText("2 mensajes seleccionados")).toBeTruthy();
    expect(screen.getByRole("button", { name: "m2" }).getAttribute("aria-pressed")).toBe("false");
    clic("m1");
    clic("m3");
    expect(screen.getByRole("button", { name: "Reenviar" })).toHaveProperty("disabled", true);
    clic("Cancelar");
    expect(screen.queryByRole("toolbar")).toBeNull();
    expect(screen.getByRole("button", { name: "m1" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("takes 30 messages, refuses the 31st until one is unselected", () => {
    montar({}, 31);
    for (let i = 1; i <= 31; i++) clic(`m${String(i)}`);
    expect(screen.getByText("30 mensajes seleccionados")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Podés reenviar hasta 30 mensajes a la vez.");
    expect(screen.getByRole("button", { name: "m31" }).getAttribute("aria-pressed")).toBe("false");
    clic("m5");
    expect(screen.queryByRole("alert")).toBeNull();
    clic("m31");
    expect(screen.getByText("30 mensajes seleccionados")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("forwards to the chosen destinations, shows the summary and leaves the mode", async () => {
    const envio = diferido<Tally>();
    const puerto = montar({ reenviar: vi.fn(() => envio.promesa) });
    clic("m1");
    clic("m3");
    clic("Reenviar");
    const dialogo = screen.getByRole("dialog", { name: "Reenviar mensajes (2)" });
    const busqueda = within(dialogo).getByRole("searchbox", { name: "Conversación de destino" });
    expect(document.activeElement).toBe(busqueda);
    expect(within(dialogo).getByText("Cargando conversaciones…")).toBeTruthy();
    expect(puerto.buscar).toHaveBeenCalledWith("a1", "c1", "");
    for (const i of [1, 2, 3])
      fireEvent.click(
        await within(dialogo).findByRole("checkbox", { name: `Seleccionar Cliente ${String(i)} para reenviar` }),
      );
    const confirmar = within(dialogo).getByRole("button", { name: "Reenviar a 3" });
    fireEvent.click(confirmar);
    expect(puerto.reenviar).toHaveBeenCalledWith<[PeticionReenvio]>({
      agenteId: "a1",
      conversacionOrigenId: "c1",
      mensajeIds: ["m1", "m3"],
      destinoIds: ["d1", "d2", "d3"],
    });
    // Running: nothing closes it and it cannot start twice.
    expect(within(dialogo).getByRole("button", { name: "Preparando reenvío…" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(dialogo, { key: "Escape" });
    expect(within(dialogo).getByRole("button", { name: "Cerrar" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("dialog")).toBeTruthy();

    await act(async () => envio.resolver(COMPLETO));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("toolbar")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe(
      "Los mensajes quedaron listos para enviarse a 3 conversaciones.",
    );
    // The next forward closes the summary; another conversation starts from nothing.
    clic("m2");
    expect(screen.queryByRole("status")).toBeNull();
    clic("otra");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  it("keeps the dialog open with its notice when the forward fails, and closes by every way otherwise", async () => {
    const puerto = montar({ reenviar: vi.fn(() => Promise.reject(new Error("base cerrada"))) });
    clic("m1");
    clic("Reenviar");
    fireEvent.click(await screen.findByRole("checkbox", { name: "Seleccionar Cliente 2 para reenviar" }));
    await act(async () => clic("Reenviar a 1"));
    expect(screen.getByRole("alert").textContent).toBe("No se pudo preparar el reenvío.");
    expect(screen.getByRole("button", { name: "Reenviar a 1" })).toHaveProperty("disabled", false);
    expect(screen.getByRole("toolbar")).toBeTruthy();
    expect(puerto.reenviar).toHaveBeenCalledTimes(1);

    const cierres: [string, () => void][] = [
      ["Escape", () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" })],
      ["×", () => clic("Cerrar")],
      ["Cancelar", () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancelar" }))],
      ["backdrop", () => fireEvent.mouseDown(screen.getByRole("dialog").parentElement!)],
    ];
    for (const [como, cerrar] of cierres) {
      if (!screen.queryByRole("dialog")) clic("Reenviar");
      cerrar();
      expect(screen.queryByRole("dialog"), como).toBeNull();
      // The selection stays for another try.
      expect(screen.getByText("1 mensaje seleccionado")).toBeTruthy();
    }
  });
});

describe("the destination list", () => {
  it("searches at once when empty and 400 ms after the last key otherwise", async () => {
    vi.useFakeTimers();
    const puerto = montar();
    clic("m1");
    clic("Reenviar");
    const busqueda = screen.getByRole("searchbox");
    expect(puerto.buscar).toHaveBeenCalledTimes(1);
    fireEvent.change(busqueda, { target: { value: "an" } });
    await act(() => vi.advanceTimersByTimeAsync(399));
    fireEvent.change(busqueda, { target: { value: "ana" } });
    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(puerto.buscar).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(puerto.buscar).toHaveBeenLastCalledWith("a1", "c1", "ana");
    expect(puerto.buscar).toHaveBeenCalledTimes(2);
    fireEvent.change(busqueda, { target: { value: "" } });
    expect(puerto.buscar).toHaveBeenCalledTimes(3);
    expect(puerto.buscar).toHaveBeenLastCalledWith("a1", "c1", "");
  });

  it("drops an older search's answer", async () => {
    const primera = diferido<Candidato[]>();
    const segunda = diferido<Candidato[]>();
    const buscar = vi.fn().mockReturnValueOnce(primera.promesa).mockReturnValueOnce(segunda.promesa);
    vi.useFakeTimers();
    montar({ buscar });
    clic("m1");
    clic("Reenviar");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "x" } });
    await act(() => vi.advanceTimersByTimeAsync(400));
    await act(async () => segunda.resolver([candidato(9, "Nueve")]));
    await act(async () => primera.resolver([candidato(1)]));
    expect(screen.getAllByRole("checkbox").map((c) => c.getAttribute("aria-label"))).toEqual([
      "Seleccionar Nueve para reenviar",
    ]);
  });

  it.each([
    { caso: "no result", buscar: () => Promise.resolve([]), texto: "No hay conversaciones disponibles." },
    {
      caso: "a failure",
      buscar: () => Promise.reject(new Error("x")),
      texto: "No se pudieron cargar las conversaciones.",
    },
  ])("shows $caso", async ({ buscar, texto }) => {
    montar({ buscar });
    clic("m1");
    clic("Reenviar");
    expect(await screen.findByText(texto)).toBeTruthy();
    expect(screen.queryAllByRole("checkbox")).toEqual([]);
  });

  it("names and marks each row, and refuses a 21st destination", async () => {
    const muchos = [
      candidato(1, "  ñandú "),
      candidato(2, null),
      { ...candidato(3, null), jid: "grupo@g.us" },
      ...Array.from({ length: 19 }, (_, i) => candidato(i + 4)),
    ];
    montar({ buscar: () => Promise.resolve(muchos) });
    clic("m1");
    clic("Reenviar");
    const filas = await screen.findAllByRole("listitem");
    expect(filas.slice(0, 3).map((f) => f.textContent)).toEqual([
      "ÑñandúWhatsApp",
      // The first digit of the number shown for a contact without a name.
      "5+50611110002WhatsApp",
      "CContacto sin nombreWhatsApp",
    ]);
    const casillas = screen.getAllByRole("checkbox");
    casillas.slice(0, 21).forEach((c) => fireEvent.click(c));
    expect(screen.getByRole("alert").textContent).toBe("Podés elegir hasta 20 conversaciones.");
    expect(casillas[20]).toHaveProperty("checked", false);
    expect(screen.getByRole("button", { name: "Reenviar a 20" })).toBeTruthy();
    fireEvent.click(casillas[0]!);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Reenviar a 19" })).toBeTruthy();
  });
});

describe("the summary notice", () => {
  it.each([
    { r: { ...COMPLETO, enviados: 3, destinosCompletos: 1, destinosParciales: 2 }, estilo: "exito" },
    { r: { ...COMPLETO, enviados: 0, destinosCompletos: 0, destinosFallidos: 3 }, estilo: "aviso" },
  ])("is drawn in the $estilo style", ({ r, estilo }) => {
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ResumenReenvio resultado={r} />
      </I18nextProvider>,
    );
    expect(screen.getByRole("status").getAttribute("data-estilo")).toBe(estilo);
  });
});
