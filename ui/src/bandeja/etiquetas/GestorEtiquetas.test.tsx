import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import type { CambioCatalogo, Color, EntradaCatalogo } from "../../datos/etiquetas";
import { crearTraducciones } from "../../i18n/traducciones";
import { GestorEtiquetas } from "./GestorEtiquetas";
import type { PuertoCatalogo } from "./useCatalogoEtiquetas";

const entrada = (id: string, nombre: string, color: Color | null): EntradaCatalogo => ({
  id,
  nombre,
  color,
  agenteId: "a1",
  agente: "Ana",
  usos: 0,
});

/** An agent's catalogue held in memory. */
function catalogoEnMemoria(inicial: EntradaCatalogo[], cambios: Partial<PuertoCatalogo> = {}) {
  let tags = [...inicial];
  let siguiente = 1;
  const ok = (): Promise<CambioCatalogo> => Promise.resolve({ estado: "ok", catalogo: [...tags] });
  const puerto: PuertoCatalogo = {
    leer: vi.fn(() => Promise.resolve([...tags])),
    crear: vi.fn((nombre: string, color: string | null) => {
      tags = [...tags, entrada("t" + String(siguiente++), nombre, color as Color)];
      return ok();
    }),
    editar: vi.fn((id: string, nombre: string, color: string | null) => {
      tags = tags.map((e) => (e.id === id ? { ...e, nombre, color: color as Color } : e));
      return ok();
    }),
    borrar: vi.fn((id: string) => {
      tags = tags.filter((e) => e.id !== id);
      return ok();
    }),
    ...cambios,
  };
  return puerto;
}

function montar(puerto: PuertoCatalogo) {
  const alCambiar = vi.fn();
  const registrarFallo = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <GestorEtiquetas puerto={puerto} alCambiar={alCambiar} registrarFallo={registrarFallo} />
    </I18nextProvider>,
  );
  return { alCambiar, registrarFallo };
}

const campo = () => screen.getByRole<HTMLInputElement>("textbox", { name: "Nombre de la etiqueta" });
// The field takes the focus in an effect, which may run after the change it follows shows.
const campoEnfocado = () => waitFor(() => expect(document.activeElement).toBe(campo()));
const colorElegido = () =>
  screen
    .getAllByRole("radio")
    .filter((r) => r.getAttribute("aria-checked") === "true")
    .map((r) => r.getAttribute("aria-label"));

describe("the tag manager", () => {
  it("offers the ten colours in their order, blue chosen", async () => {
    montar(catalogoEnMemoria([]));
    await screen.findByText("Aún no hay etiquetas. Creá la primera abajo.");
    expect(screen.getAllByRole("radio").map((r) => r.getAttribute("aria-label"))).toEqual([
      "Azul",
      "Verde",
      "Rojo",
      "Amarillo",
      "Violeta",
      "Rosa",
      "Cian",
      "Naranja",
      "Verde azulado",
      "Gris",
    ]);
    expect(colorElegido()).toEqual(["Azul"]);
  });

  it("creates a tag in the chosen colour and starts the editor afresh", async () => {
    const puerto = catalogoEnMemoria([]);
    const { alCambiar } = montar(puerto);
    await screen.findByText("Aún no hay etiquetas. Creá la primera abajo.");
    fireEvent.change(campo(), { target: { value: "  VIP " } });
    fireEvent.click(screen.getByRole("radio", { name: "Rojo" }));
    fireEvent.click(screen.getByText("Crear"));
    expect(await screen.findByText("VIP")).toHaveProperty("className", "inbox-tag inbox-tag-rojo");
    expect(puerto.crear).toHaveBeenCalledWith("VIP", "rojo");
    expect(alCambiar).toHaveBeenCalledTimes(1);
    expect(campo().value).toBe("");
    expect(colorElegido()).toEqual(["Azul"]);
    // The pressed button is gone with the old editor: the focus stays in the manager, on the new name field.
    await campoEnfocado();
  });

  it("warns about a name of spaces without writing, and keeps a long name to 40 characters", async () => {
    const puerto = catalogoEnMemoria([]);
    montar(puerto);
    await screen.findByText("Aún no hay etiquetas. Creá la primera abajo.");
    fireEvent.change(campo(), { target: { value: "    " } });
    fireEvent.keyDown(campo(), { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toBe("Escribí un nombre para la etiqueta");
    expect(puerto.crear).not.toHaveBeenCalled();
    fireEvent.change(campo(), { target: { value: "ñ".repeat(41) } });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(campo().value).toBe("ñ".repeat(40));
  });

  it("edits a tag from its row and goes back to a new tag after saving", async () => {
    const puerto = catalogoEnMemoria([entrada("t9", "Seguimiento", "verde")]);
    montar(puerto);
    fireEvent.click(await screen.findByRole("button", { name: "Editar Seguimiento" }));
    expect(screen.getByText("Editar etiqueta")).toBeTruthy();
    expect(campo().value).toBe("Seguimiento");
    expect(colorElegido()).toEqual(["Verde"]);
    fireEvent.change(campo(), { target: { value: "Seguir" } });
    fireEvent.click(screen.getByRole("radio", { name: "Verde azulado" }));
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    expect(await screen.findByText("Seguir")).toHaveProperty("className", "inbox-tag inbox-tag-teal");
    expect(puerto.editar).toHaveBeenCalledWith("t9", "Seguir", "teal");
    expect(screen.getByText("Nueva etiqueta")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancelar" })).toBeNull();
    await campoEnfocado();
  });

  it("asks before deleting, and a deletion of the tag being edited leaves the editing", async () => {
    const puerto = catalogoEnMemoria([entrada("t1", "VIP", "rojo"), entrada("t2", "Mayorista", null)]);
    montar(puerto);
    fireEvent.click(await screen.findByRole("button", { name: "Editar VIP" }));
    fireEvent.click(screen.getByRole("button", { name: "Eliminar VIP" }));
    const fila = screen.getByText("¿Quitarla de todas las conversaciones?").closest("li")!;
    fireEvent.click(within(fila).getByRole("button", { name: "Cancelar" }));
    expect(puerto.borrar).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Eliminar VIP" }));
    fireEvent.click(screen.getByRole("button", { name: "Eliminar" }));
    await vi.waitFor(() => expect(screen.queryByText("VIP")).toBeNull());
    expect(puerto.borrar).toHaveBeenCalledWith("t1");
    expect(screen.getByText("Nueva etiqueta")).toBeTruthy();
    expect(campo().value).toBe("");
    await campoEnfocado();
    expect(screen.getByText("Mayorista")).toHaveProperty("className", "inbox-tag inbox-tag-neutra");
  });

  it("keeps a refused name in the editor under the notice, with the tags the store returned", async () => {
    const puerto = catalogoEnMemoria([], {
      crear: () =>
        Promise.resolve<CambioCatalogo>({
          estado: "rechazado",
          motivo: "nombre repetido",
          catalogo: [entrada("t1", "VIP", "rojo")],
        }),
    });
    const { alCambiar, registrarFallo } = montar(puerto);
    await screen.findByText("Aún no hay etiquetas. Creá la primera abajo.");
    fireEvent.change(campo(), { target: { value: "vip" } });
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "No se pudo guardar la etiqueta. Volvé a intentarlo. Si continúa, cerrá y abrí la app.",
    );
    expect(screen.getByText("VIP")).toBeTruthy();
    expect(campo().value).toBe("vip");
    expect(alCambiar).toHaveBeenCalledTimes(1);
    expect(registrarFallo).not.toHaveBeenCalled();
  });

  it("logs a failed read and shows its notice", async () => {
    const { registrarFallo } = montar(catalogoEnMemoria([], { leer: () => Promise.reject(new Error("rota")) }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "No se pudieron leer las etiquetas. Volvé a intentarlo. Si continúa, cerrá y abrí la app.",
    );
    expect(registrarFallo).toHaveBeenCalledTimes(1);
  });
});
