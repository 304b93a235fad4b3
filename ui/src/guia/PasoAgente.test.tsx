import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { configPredeterminada, type DatosAgente, type PuertoAgente } from "../datos/agentes";
import { crearTraducciones } from "../i18n/traducciones";
import es from "../i18n/diccionarios/es.json";
import { PasoAgente, type AgenteDelPaso, type PropsPasoAgente } from "./PasoAgente";

const EJEMPLO_MUEBLES = es.activacion.agente.ejemplos.muebles.texto;

function puertoFalso(cambios: Partial<PuertoAgente> = {}) {
  const guardados: [string, DatosAgente][] = [];
  const asegurar = vi.fn((nombre?: string) =>
    Promise.resolve({ id: "nuevo", name: nombre ?? "" } as Awaited<ReturnType<PuertoAgente["asegurarAgente"]>>),
  );
  const puerto: PuertoAgente = {
    agente: vi.fn(() => Promise.resolve(null)),
    asegurarAgente: asegurar,
    ponerNombreAgente: vi.fn(() => Promise.resolve()),
    documentos: vi.fn(() => Promise.resolve([])),
    subirDocumento: vi.fn(() => Promise.resolve("creado" as const)),
    eliminarDocumento: vi.fn(() => Promise.resolve()),
    config: vi.fn((id: string) =>
      Promise.resolve({ ...configPredeterminada(id), customer_journey: "Saludar", pronoun_type: "usted" }),
    ),
    guardarAgente: vi.fn((id: string, datos: DatosAgente) => {
      guardados.push([id, datos]);
      return Promise.resolve();
    }),
    ...cambios,
  };
  return { puerto, guardados, asegurar };
}

function montar(agente: AgenteDelPaso | null, puerto: PuertoAgente, extra: Partial<PropsPasoAgente> = {}) {
  const props = { registrarFallo: vi.fn(), onInforme: vi.fn(), onContinuar: vi.fn(), onCambio: vi.fn() };
  const r = render(
    <StrictMode>
      <I18nextProvider i18n={crearTraducciones("es")}>
        <PasoAgente puerto={puerto} agente={agente} {...props} {...extra} />
      </I18nextProvider>
    </StrictMode>,
  );
  return { ...r, props };
}

const campo = (nombre: string) => screen.getByRole("textbox", { name: nombre });
const guardar = () => screen.getByRole("button", { name: "Guardar y continuar" });
const ultimoInforme = (f: { mock: { calls: unknown[][] } }) => f.mock.calls.at(-1) as [boolean, () => Promise<boolean>];

describe("the agent step", () => {
  it("shows the default name in place of the product's, and reads the saved options", async () => {
    const { puerto } = puertoFalso();
    montar({ id: "a1", name: "Tirsa Dulvo", context: "Sé breve." }, puerto);
    expect(screen.getByRole("status")).toHaveTextContent("Leyendo la configuración que ya tiene…");
    expect(await screen.findByRole("textbox", { name: "Nombre del agente" })).toHaveValue("Servicio al cliente");
    expect(campo("Instrucciones")).toHaveValue("Sé breve.");
    fireEvent.click(screen.getByRole("button", { name: /Mostrar opciones avanzadas/ }));
    expect(campo("Pasos de una venta")).toHaveValue("Saludar");
    expect(screen.getByRole("radio", { name: "usted" })).toBeChecked();
  });

  it("blocks saving while the name is blank and says why", async () => {
    const { puerto } = puertoFalso();
    montar({ id: "a1", name: "Ana", context: "" }, puerto);
    fireEvent.change(await screen.findByRole("textbox", { name: "Nombre del agente" }), { target: { value: "   " } });
    expect(guardar()).toBeDisabled();
    expect(screen.getByText("Ponele un nombre al agente para poder guardar.")).toBeInTheDocument();
  });

  it("without an agent creates it with the typed name and writes the instructions to it", async () => {
    const { puerto, guardados, asegurar } = puertoFalso();
    const { props } = montar(null, puerto);
    fireEvent.change(campo("Nombre del agente"), { target: { value: "Muebles Sol" } });
    fireEvent.change(campo("Instrucciones"), { target: { value: "Atendé bien." } });
    fireEvent.click(guardar());
    await waitFor(() => expect(props.onContinuar).toHaveBeenCalledOnce());
    expect(asegurar).toHaveBeenCalledWith("Muebles Sol");
    expect(guardados).toEqual([
      ["nuevo", { nombre: "Muebles Sol", instrucciones: "Atendé bien.", journey: "", pronombre: "tú", traspaso: "" }],
    ]);
    expect(props.onCambio).toHaveBeenCalledOnce();
    // A second save goes to the agent made by the first.
    fireEvent.change(campo("Instrucciones"), { target: { value: "Atendé muy bien." } });
    fireEvent.click(guardar());
    await waitFor(() => expect(guardados).toHaveLength(2));
    expect(asegurar).toHaveBeenCalledOnce();
  });

  it("reports unsaved edits to the guide with a save that runs the same save", async () => {
    const { puerto, guardados } = puertoFalso();
    const { props } = montar({ id: "a1", name: "Ana", context: "" }, puerto);
    fireEvent.change(await screen.findByRole("textbox", { name: "Instrucciones" }), { target: { value: "Hola" } });
    expect(ultimoInforme(props.onInforme)[0]).toBe(true);
    let hecho = false;
    await act(async () => {
      hecho = await ultimoInforme(props.onInforme)[1]();
    });
    expect(hecho).toBe(true);
    expect(guardados).toEqual([
      ["a1", { nombre: "Ana", instrucciones: "Hola", journey: "Saludar", pronombre: "usted", traspaso: "" }],
    ]);
    expect(ultimoInforme(props.onInforme)[0]).toBe(false);
    expect(props.onContinuar).not.toHaveBeenCalled();
  });

  it("keeps the text and the unsaved mark when the save fails, and logs the failure", async () => {
    const { puerto } = puertoFalso({ guardarAgente: vi.fn(() => Promise.reject(new Error("SQLITE_BUSY"))) });
    const { props } = montar({ id: "a1", name: "Ana", context: "" }, puerto);
    fireEvent.change(await screen.findByRole("textbox", { name: "Instrucciones" }), { target: { value: "Hola" } });
    fireEvent.click(guardar());
    expect(await screen.findByRole("alert")).toHaveTextContent("No pudimos guardar todas las instrucciones.");
    expect(screen.getByRole("alert")).not.toHaveTextContent("SQLITE_BUSY");
    expect(props.registrarFallo).toHaveBeenCalledWith("activacion_agente_guardar", expect.any(Error));
    expect(campo("Instrucciones")).toHaveValue("Hola");
    expect(ultimoInforme(props.onInforme)[0]).toBe(true);
    expect(props.onContinuar).not.toHaveBeenCalled();
  });

  it("offers to read again after a failed read", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let falla = true;
      const { puerto } = puertoFalso({
        config: vi.fn((id: string) =>
          falla ? Promise.reject(new Error("no")) : Promise.resolve(configPredeterminada(id)),
        ),
      });
      const { props } = montar({ id: "a1", name: "Ana", context: "" }, puerto);
      await act(async () => vi.advanceTimersByTimeAsync(1_000));
      expect(await screen.findByRole("alert")).toHaveTextContent("No pudimos leer las opciones guardadas del agente.");
      expect(props.registrarFallo).toHaveBeenCalledWith("activacion_agente_leer", expect.any(Error));
      falla = false;
      fireEvent.click(screen.getByRole("button", { name: "Volver a intentar" }));
      expect(await screen.findByRole("textbox", { name: "Nombre del agente" })).toHaveValue("Ana");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the starter templates", () => {
  async function abrirEjemplos(instrucciones: string) {
    const { puerto } = puertoFalso();
    montar({ id: "a1", name: "Ana", context: instrucciones }, puerto);
    fireEvent.click(await screen.findByRole("button", { name: "Ver ejemplos" }));
    return screen.getByRole("dialog", { name: "Ejemplos de instrucciones" });
  }
  const usarMuebles = (ventana: HTMLElement) =>
    fireEvent.click(within(within(ventana).getByText("Una tienda").closest("li")!).getByRole("button"));

  it.each([
    { caso: "blank instructions", instrucciones: "  \n " },
    { caso: "the template's own text", instrucciones: ` ${EJEMPLO_MUEBLES}\n` },
  ])("replace $caso without asking", async ({ instrucciones }) => {
    usarMuebles(await abrirEjemplos(instrucciones));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(campo("Instrucciones")).toHaveValue(EJEMPLO_MUEBLES);
  });

  it("ask before replacing the owner's own instructions, with the templates held meanwhile", async () => {
    const ventana = await abrirEjemplos("Mis reglas");
    usarMuebles(ventana);
    const pregunta = screen.getByRole("alertdialog", { name: "Reemplazar mis instrucciones" });
    expect(pregunta).toHaveTextContent("Este ejemplo reemplaza las instrucciones que ya escribiste.");
    expect(pregunta).toHaveAttribute("data-dialogo-anidado");
    for (const b of within(ventana).getAllByRole("button", { name: "Usar este ejemplo" })) expect(b).toBeDisabled();
    fireEvent.click(within(pregunta).getByRole("button", { name: "Cancelar" }));
    expect(campo("Instrucciones")).toHaveValue("Mis reglas");
    usarMuebles(ventana);
    fireEvent.click(screen.getByRole("button", { name: "Reemplazar mis instrucciones" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(campo("Instrucciones")).toHaveValue(EJEMPLO_MUEBLES);
  });

  it("are written in the shape the guide promises, in Spanish and English", async () => {
    const en = (await import("../i18n/diccionarios/en.json")).default;
    for (const d of [es, en]) {
      for (const clave of ["muebles", "restaurante", "clinica"] as const) {
        const lineas = d.activacion.agente.ejemplos[clave].texto.split("\n");
        expect(lineas.length).toBeGreaterThanOrEqual(6);
        expect(lineas.length).toBeLessThanOrEqual(7);
      }
    }
    expect(es.activacion.agente.ejemplos.restaurante.texto).toContain(
      "Contestá corto, amable y en el mismo idioma en el que te escriban.",
    );
  });
});
