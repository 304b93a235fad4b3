import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import type { CambioEtiquetas, Color, EtiquetasConversacion } from "../../datos/etiquetas";
import { crearTraducciones } from "../../i18n/traducciones";
import { SelectorEtiquetas } from "./SelectorEtiquetas";
import { useEtiquetasConversacion, type PuertoTagsConversacion } from "./useEtiquetasConversacion";

const entrada = (id: string, nombre: string, color: Color | null = "azul") => ({
  id,
  nombre,
  color,
  agenteId: "a1",
  agente: "Ana",
  usos: 0,
});

function estado(catalogo: ReturnType<typeof entrada>[], aplicados: string[]): EtiquetasConversacion {
  return {
    conversacionId: "c1",
    agenteId: "a1",
    catalogo,
    aplicados: catalogo
      .filter((e) => aplicados.includes(e.id))
      .map((e) => ({ id: e.id, nombre: e.nombre, color: e.color, aplicadoEl: "" })),
  };
}

const CATALOGO = [entrada("vip", "VIP", "rojo"), entrada("cafe", "Café", "ambar"), entrada("seg", "Seguimiento", null)];

/** A tag port over one conversation held in memory. */
function puertoEnMemoria(aplicadosAlInicio: string[], cambios: Partial<PuertoTagsConversacion> = {}) {
  let aplicados = [...aplicadosAlInicio];
  const ok = (): Promise<CambioEtiquetas> => Promise.resolve({ estado: "ok", tags: estado(CATALOGO, aplicados) });
  const puerto: PuertoTagsConversacion = {
    leer: vi.fn(() => Promise.resolve(estado(CATALOGO, aplicados))),
    aplicar: vi.fn((_c: string, tagId: string) => {
      aplicados = [...aplicados, tagId];
      return ok();
    }),
    quitar: vi.fn((_c: string, tagId: string) => {
      aplicados = aplicados.filter((a) => a !== tagId);
      return ok();
    }),
    quitarTodas: vi.fn(() => {
      aplicados = [];
      return ok();
    }),
    ...cambios,
  };
  return puerto;
}

function montar(puerto: PuertoTagsConversacion) {
  const alCambiar = vi.fn();
  const registrarFallo = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <button type="button">afuera</button>
      <SelectorEtiquetas puerto={puerto} conversacionId="c1" alCambiar={alCambiar} registrarFallo={registrarFallo} />
    </I18nextProvider>,
  );
  const boton = screen.getByRole("button", { name: "Etiquetas de la conversación" });
  fireEvent.click(boton);
  return { alCambiar, registrarFallo, boton };
}

const marcadas = () =>
  screen
    .getAllByRole("menuitemcheckbox")
    .filter((b) => b.getAttribute("aria-checked") === "true")
    .map((b) => b.textContent);

describe("the conversation's tag selector", () => {
  it("applies and takes off tags, refreshing the list after each change", async () => {
    const puerto = puertoEnMemoria(["seg"]);
    const { alCambiar } = montar(puerto);
    expect(document.activeElement).toBe(screen.getByRole("searchbox", { name: "Buscar etiqueta..." }));
    await screen.findByRole("menuitemcheckbox", { name: "VIP" });
    expect(screen.getByText("VIP").className).toBe("inbox-tag inbox-tag-rojo");
    expect(screen.getByText("Seguimiento").className).toBe("inbox-tag inbox-tag-neutra");
    const vip = screen.getByRole("menuitemcheckbox", { name: "VIP" });
    vip.focus();
    fireEvent.click(vip);
    expect(screen.getAllByRole("menuitemcheckbox").every((b) => b.getAttribute("aria-disabled") === "true")).toBe(true);
    // While a change runs another toggle does nothing, and the pressed one keeps the focus for the keyboard.
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "Seguimiento" }));
    expect(puerto.quitar).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(vip);
    await vi.waitFor(() => expect(marcadas()).toEqual(["VIP", "Seguimiento"]));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "Seguimiento" }));
    await vi.waitFor(() => expect(marcadas()).toEqual(["VIP"]));
    expect(puerto.aplicar).toHaveBeenCalledWith("c1", "vip");
    expect(puerto.quitar).toHaveBeenCalledWith("c1", "seg");
    expect(alCambiar).toHaveBeenCalledTimes(2);
  });

  it("removes every tag from one button that counts them", async () => {
    const puerto = puertoEnMemoria(["vip", "cafe"]);
    montar(puerto);
    fireEvent.click(await screen.findByRole("button", { name: "Quitar las 2 etiquetas de esta conversación" }));
    await vi.waitFor(() => expect(marcadas()).toEqual([]));
    expect(puerto.quitarTodas).toHaveBeenCalledWith("c1");
    expect(screen.queryByRole("button", { name: /Quitar/ })).toBeNull();
  });

  it.each([
    { busqueda: "  CAFE ", ve: ["Café"] },
    { busqueda: "segui", ve: ["Seguimiento"] },
    { busqueda: "", ve: ["VIP", "Café", "Seguimiento"] },
    { busqueda: "zzz", ve: [] },
  ])("searching $busqueda ignores accents, case and edges", async ({ busqueda, ve }) => {
    montar(puertoEnMemoria([]));
    await screen.findByRole("menuitemcheckbox", { name: "VIP" });
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: busqueda } });
    expect(screen.queryAllByRole("menuitemcheckbox").map((b) => b.textContent)).toEqual(ve);
    if (ve.length === 0) expect(screen.getByText("Sin resultados")).toBeTruthy();
  });

  it("says so when the agent has no tags", async () => {
    montar(puertoEnMemoria([], { leer: () => Promise.resolve(estado([], [])) }));
    expect(await screen.findByText("No hay etiquetas. Crealas desde el gestor de la bandeja.")).toBeTruthy();
  });

  it.each([
    {
      caso: "a failed read",
      cambios: { leer: () => Promise.reject(new Error("rota")) },
      accion: false,
      alerta: "No se pudieron leer las etiquetas.",
      refresca: 0,
      logs: 1,
    },
    {
      caso: "a thrown change",
      cambios: { aplicar: () => Promise.reject(new Error("ocupada")) },
      accion: true,
      alerta: "No se pudo guardar la etiqueta.",
      refresca: 0,
      logs: 1,
    },
    {
      caso: "a refused change",
      cambios: {
        aplicar: () =>
          Promise.resolve<CambioEtiquetas>({ estado: "rechazado", motivo: "tope", tags: estado(CATALOGO, ["cafe"]) }),
      },
      accion: true,
      alerta: "No se pudo guardar la etiqueta.",
      refresca: 1,
      logs: 0,
    },
  ])("$caso shows the notice and is logged as needed", async ({ cambios, accion, alerta, refresca, logs }) => {
    const { alCambiar, registrarFallo } = montar(puertoEnMemoria([], cambios));
    if (accion) fireEvent.click(await screen.findByRole("menuitemcheckbox", { name: "VIP" }));
    const aviso = await screen.findByRole("alert");
    expect(aviso.textContent).toBe(alerta + " Volvé a intentarlo. Si continúa, cerrá y abrí la app.");
    expect(alCambiar).toHaveBeenCalledTimes(refresca);
    expect(registrarFallo).toHaveBeenCalledTimes(logs);
    if (refresca) expect(marcadas()).toEqual(["Café"]);
  });

  it("stops showing tags once the conversation is gone, without refreshing the list", async () => {
    const { alCambiar } = montar(
      puertoEnMemoria([], { aplicar: () => Promise.resolve<CambioEtiquetas>({ estado: "ausente" }) }),
    );
    fireEvent.click(await screen.findByRole("menuitemcheckbox", { name: "VIP" }));
    await vi.waitFor(() => expect(screen.queryAllByRole("menuitemcheckbox")).toEqual([]));
    expect(alCambiar).not.toHaveBeenCalled();
  });

  it("closes on Escape with the focus on its button and on a press outside; reopening clears the search", async () => {
    const { boton } = montar(puertoEnMemoria([]));
    const panel = await screen.findByRole("dialog", { name: "Etiquetas de la conversación" });
    fireEvent.change(within(panel).getByRole("searchbox"), { target: { value: "vip" } });
    fireEvent.keyDown(within(panel).getByRole("searchbox"), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(boton);
    fireEvent.click(boton);
    expect(await screen.findByRole("searchbox")).toHaveProperty("value", "");
    fireEvent.mouseDown(screen.getByRole("button", { name: "afuera" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the conversation's tags", () => {
  it("end in the second answer's state when two changes cross", async () => {
    const respuestas: ((r: CambioEtiquetas) => void)[] = [];
    const pendiente = () => new Promise<CambioEtiquetas>((ok) => respuestas.push(ok));
    const puerto = puertoEnMemoria([], { aplicar: pendiente, quitar: pendiente });
    const { result } = renderHook(() =>
      useEtiquetasConversacion({ puerto, conversacionId: "c1", registrarFallo: () => undefined }),
    );
    await vi.waitFor(() => expect(result.current.cargando).toBe(false));
    act(() => result.current.alternar("vip"));
    act(() => result.current.alternar("cafe"));
    await act(async () => respuestas[1]!({ estado: "ok", tags: estado(CATALOGO, ["cafe"]) }));
    await act(async () => respuestas[0]!({ estado: "ok", tags: estado(CATALOGO, ["vip"]) }));
    expect(result.current.estado?.aplicados.map((a) => a.id)).toEqual(["cafe"]);
    expect(result.current.guardando).toBeNull();
  });
});
