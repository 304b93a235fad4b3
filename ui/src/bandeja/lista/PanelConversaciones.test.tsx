import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createRef } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import type { FiltroLista } from "../../datos/conversacionesLista";
import { ProveedorPuertos } from "../../datos/puertos";
import { crearTraducciones } from "../../i18n/traducciones";
import type { FilaConversacion } from "./estadoLista";
import { PanelConversaciones, type ControlPanel } from "./PanelConversaciones";
import { CANALES, filtrosDeEleccion } from "./PanelFiltros";
import { fila } from "./prueba/filas";
import type { PuertoLista } from "./useListaConversaciones";

/** A list port over rows held in memory; the batch writes answer as the test says. */
function puertoEnMemoria(filas: FilaConversacion[], cambios: Partial<PuertoLista> = {}) {
  const consultas: FiltroLista[] = [];
  const puerto: PuertoLista = {
    leer: (consulta) => {
      consultas.push(consulta);
      return Promise.resolve({
        filas: filas.filter((f) => consulta.pestana !== "asignadas" || !f.automatic),
        contadores: { todas: filas.length, asignadas: 2, enEspera: 120, archivadas: 0 },
        hayMas: false,
        cursor: null,
      });
    },
    agentes: () => Promise.resolve([{ id: "a1", name: "Ana" }]),
    marcarLecturaLote: () => Promise.reject(new Error("la base está ocupada")),
    cambiarAutomaticoLote: (ids) => Promise.resolve({ ids: [...(ids ?? [])], cantidad: ids?.length ?? 0 }),
    ...cambios,
  };
  return { puerto, consultas };
}

async function montar(puerto: PuertoLista) {
  const control = createRef<ControlPanel>();
  const alSeleccionar = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorPuertos puertos={null}>
        <PanelConversaciones seleccionada={null} alSeleccionar={alSeleccionar} puerto={puerto} control={control} />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
  await screen.findAllByRole("listitem");
  return { control, alSeleccionar };
}

const ids = () => screen.getAllByRole("listitem").map((li) => li.getAttribute("data-fila"));

async function entrarEnSeleccion() {
  fireEvent.click(screen.getAllByRole("button", { name: "Más opciones" })[0]!);
  fireEvent.click(await screen.findByRole("menuitem", { name: "Seleccionar conversaciones" }));
}

describe("the conversation list pane", () => {
  it("marks each cloud row with its network's logo, and a local row with its letters", async () => {
    const casos: [string, Partial<FilaConversacion>, string][] = [
      ["local", { canal: "whatsapp" }, "W"],
      ["comentario-fb", { canal: "facebook_comment", origen: "nube" }, "logo facebook"],
      ["ig", { canal: "instagram", origen: "nube" }, "logo instagram"],
      ["prueba", { canal: "pruebas", origen: "nube" }, "logo web"],
      ["tt", { canal: "tiktok_comment", origen: "nube" }, "logo tiktok"],
      ["wa-nube", { canal: "whatsapp", origen: "nube" }, "logo whatsapp"],
      ["ln", { canal: "linkedin_comment", origen: "nube" }, "in"],
    ];
    const { puerto } = puertoEnMemoria(casos.map(([id, cambios], i) => fila(id, 20 - i, cambios)));
    await montar(puerto);
    for (const [id, , marca] of casos) {
      const esquina = screen.getByText(`Cliente ${id}`).closest("li")!.querySelector(".lista-avatar-canal")!;
      const logo = esquina.querySelector("svg.logo-canal");
      expect(logo ? `logo ${logo.getAttribute("data-canal")}` : esquina.textContent, id).toBe(marca);
    }
  });

  it("draws starred rows first and a pending count above 99 as 99+", async () => {
    const { puerto } = puertoEnMemoria([fila("c1", 9), fila("c2", 8), fila("c3", 7, { destacada: true })]);
    await montar(puerto);
    expect(ids()).toEqual(["c3", "c1", "c2"]);
    expect(within(screen.getByRole("tab", { name: /^Pendientes/ })).getByText("99+")).toBeInTheDocument();
  });

  it("offers neither hand-over while the selection mixes automatic and manual rows", async () => {
    const { puerto } = puertoEnMemoria([
      fila("c1", 9, { automatic: true }),
      fila("c2", 8, { automatic: true }),
      fila("c3", 7),
    ]);
    await montar(puerto);
    await entrarEnSeleccion();
    for (const id of ["c1", "c2", "c3"]) {
      fireEvent.click(within(screen.getByText(`Cliente ${id}`).closest("li")!).getAllByRole("button")[0]!);
    }
    expect(screen.getByText("3 seleccionados")).toBeInTheDocument();
    fireEvent.click(
      within(document.querySelector(".lista-cabecera-seleccion")!).getByRole("button", { name: "Más opciones" }),
    );
    expect(screen.getByRole("menuitem", { name: "Transferir a humano" })).toBeDisabled();
    expect(screen.getByRole("menuitem", { name: "Devolver al agente" })).toBeDisabled();
    expect(screen.getByRole("menuitem", { name: "Marcar como leído" })).toBeEnabled();
  });

  it("brings the unread badges back when marking as read fails", async () => {
    const { puerto } = puertoEnMemoria([fila("c1", 9, { seen: false, noLeidos: 4 }), fila("c2", 8)]);
    await montar(puerto);
    await entrarEnSeleccion();
    fireEvent.click(within(screen.getByText("Cliente c1").closest("li")!).getAllByRole("button")[0]!);
    fireEvent.click(
      within(document.querySelector(".lista-cabecera-seleccion")!).getByRole("button", { name: "Más opciones" }),
    );
    await act(async () => {
      fireEvent.click(screen.getByRole("menuitem", { name: "Marcar como leído" }));
      await Promise.resolve();
    });
    expect(
      await screen.findByText("No se pudo aplicar la acción a las conversaciones seleccionadas."),
    ).toBeInTheDocument();
    expect(screen.getByLabelText("Mensajes sin abrir: 4")).toBeInTheDocument();
    // The selection stays so the owner can try again.
    expect(screen.getByText("1 seleccionados")).toBeInTheDocument();
  });

  it("leaves the selection mode on the search shortcut instead of opening the search", async () => {
    const { puerto } = puertoEnMemoria([fila("c1", 9)]);
    const { control } = await montar(puerto);
    await entrarEnSeleccion();
    act(() => control.current!.buscar());
    expect(screen.queryByText(/seleccionados$/)).not.toBeInTheDocument();
    expect(screen.queryByRole("searchbox")).not.toBeInTheDocument();
    act(() => control.current!.buscar());
    expect(screen.getByRole("searchbox", { name: "Palabra para buscar" })).toBeInTheDocument();
  });

  it("drops a row's unread marks once its conversation is opened, and reads the counters again", async () => {
    const filas = [
      fila("c1", 9, { seen: false, noLeidos: 3 }),
      fila("c2", 8, { seen: false, noLeidos: 0, manualNoLeida: true }),
    ];
    const { puerto, consultas } = puertoEnMemoria(filas);
    const { control } = await montar(puerto);
    expect(screen.getByLabelText("Mensajes sin abrir: 3")).toBeInTheDocument();
    const lecturas = consultas.length;
    // Opening wrote the read state to the store before the inbox tells the list.
    filas.splice(0, 2, fila("c1", 9), fila("c2", 8));
    act(() => {
      control.current!.abierta("c1");
      control.current!.abierta("c2");
    });
    const sinMarcas = () => {
      expect(screen.queryByLabelText(/Mensajes sin abrir/)).toBeNull();
      for (const id of ["c1", "c2"])
        expect(screen.getByText(`Cliente ${id}`).closest("li")).not.toHaveAttribute("data-no-leida");
    };
    sinMarcas();
    await vi.waitFor(() => expect(consultas.length).toBeGreaterThan(lecturas));
    sinMarcas();
  });

  it("opens a row that is clicked", async () => {
    const { puerto } = puertoEnMemoria([fila("c1", 9)]);
    const { alSeleccionar } = await montar(puerto);
    fireEvent.click(screen.getByRole("button", { name: /Cliente c1/ }));
    expect(alSeleccionar).toHaveBeenCalledWith("c1");
  });

  it("asks before archiving and shows the failure while the dialog stays open", async () => {
    const archivar = vi.fn(() => Promise.resolve(false));
    const { puerto } = puertoEnMemoria([fila("c1", 9)], { archivar });
    await montar(puerto);
    fireEvent.click(screen.getByRole("button", { name: "Archivar" }));
    const dialogo = screen.getByRole("alertdialog", { name: "¿Archivar conversación?" });
    expect(within(dialogo).getByText(/La conversación con Cliente c1 saldrá de la bandeja/)).toBeInTheDocument();
    expect(within(dialogo).getByRole("button", { name: "Cancelar" })).toHaveFocus();
    await act(async () => {
      fireEvent.click(within(dialogo).getByRole("button", { name: "Archivar" }));
      await Promise.resolve();
    });
    expect(await screen.findByText("No se pudo archivar la conversación")).toBeInTheDocument();
    expect(archivar).toHaveBeenCalledWith("c1");
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });
});

it("sends no channel filter when all nine channels are chosen, and null agents when all or none exist", () => {
  const agentes = [
    { id: "a1", name: "A" },
    { id: "a2", name: "B" },
  ];
  expect(filtrosDeEleccion([...CANALES], ["a1", "a2"], agentes, [], false)).toEqual({
    canalIds: null,
    agenteIds: null,
    tagIds: null,
    soloSinRespuesta: false,
  });
  expect(filtrosDeEleccion(["web"], ["a1"], agentes, ["t1"], true)).toEqual({
    canalIds: ["web"],
    agenteIds: ["a1"],
    tagIds: ["t1"],
    soloSinRespuesta: true,
  });
  expect(filtrosDeEleccion([], [], [], [], false).agenteIds).toBeNull();
});
