import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import { PROGRAMACION_INICIAL, type PuertoReportes, type Reporte } from "../../datos/reportes";
import { crearTraducciones } from "../../i18n/traducciones";
import { EditorReporte, PERIODO_CORREO_MS, type PropsEditorReporte } from "./EditorReporte";

const guardado: Reporte = {
  id: "r1",
  nombre: "Semanal",
  contenido: "Ventas",
  activo: true,
  programacion: PROGRAMACION_INICIAL,
  programacionReconocida: false,
  destinoEmail: [],
  destinoWhatsapp: ["50688887777"],
  ultimaCorrida: null,
};

function puerto() {
  return {
    listar: vi.fn(),
    crear: vi.fn<PuertoReportes["crear"]>(() => Promise.resolve("n1")),
    actualizar: vi.fn(() => Promise.resolve()),
    activar: vi.fn(),
    borrar: vi.fn(),
    correr: vi.fn(),
  } satisfies PuertoReportes;
}

function montar(cambios: Partial<PropsEditorReporte> = {}) {
  const hechos = { puerto: puerto(), alCerrar: vi.fn(), alGuardado: vi.fn() };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <EditorReporte
        agenteId="a1"
        reporte={null}
        correoListo={() => Promise.resolve(true)}
        whatsappVinculado
        {...hechos}
        {...cambios}
      />
    </I18nextProvider>,
  );
  return hechos;
}

const campo = (nombre: string) => screen.getByLabelText(nombre);
const escribir = (nombre: string, value: string) => fireEvent.change(campo(nombre), { target: { value } });
const boton = (name: string) => screen.getByRole("button", { name });
const enter = (nombre: string) => fireEvent.keyDown(campo(nombre), { key: "Enter" });

function completar() {
  escribir("Nombre", "Resumen del día");
  escribir("Qué debe contener el reporte", "Las ventas");
}

afterEach(() => vi.useRealTimers());

describe("the report editor", () => {
  it("saves a new report with its schedule and only the recipients of checked channels", async () => {
    const p = montar();
    expect(campo("Por correo")).toBeChecked();
    expect(campo("Por WhatsApp")).not.toBeChecked();
    expect(campo("Hora")).toHaveValue("18:00");
    completar();
    escribir("Dirección de correo", "  Ana@Ejemplo.COM ");
    enter("Dirección de correo");
    expect(screen.getByText("ana@ejemplo.com")).toBeInTheDocument();
    fireEvent.click(campo("Por WhatsApp"));
    expect(campo("País")).toHaveValue("cr");
    escribir("Número de WhatsApp", "8888 7777");
    fireEvent.click(within(campo("Número de WhatsApp").parentElement!).getByRole("button", { name: "Agregar" }));
    expect(screen.getByText("+50688887777")).toBeInTheDocument();
    fireEvent.click(campo("Por WhatsApp"));
    fireEvent.click(boton("Semanal"));
    fireEvent.change(campo("Día de la semana"), { target: { value: "FR" } });
    escribir("Hora", "");
    fireEvent.click(boton("Guardar"));
    await act(async () => undefined);
    expect(p.puerto.crear).toHaveBeenCalledWith("a1", {
      nombre: "Resumen del día",
      contenido: "Las ventas",
      programacion: { ...PROGRAMACION_INICIAL, frecuencia: "semanal", diaSemana: "FR", hora: "18:00" },
      destinoEmail: ["ana@ejemplo.com"],
      destinoWhatsapp: [],
    });
    expect(p.alGuardado).toHaveBeenCalledOnce();
  });

  it("offers days 1 to 28 and the last day for a monthly report", async () => {
    const p = montar();
    completar();
    escribir("Dirección de correo", "a@b.co");
    enter("Dirección de correo");
    fireEvent.click(boton("Mensual"));
    const dias = [...within(campo("Día del mes")).getAllByRole("option")].map((o) => o.textContent);
    expect(dias).toEqual([...Array.from({ length: 28 }, (_, i) => String(i + 1)), "Último día"]);
    fireEvent.change(campo("Día del mes"), { target: { value: "-1" } });
    fireEvent.click(boton("Guardar"));
    await act(async () => undefined);
    expect(p.puerto.crear.mock.calls[0]?.[1]?.programacion).toMatchObject({ frecuencia: "mensual", diaMes: -1 });
  });

  it.each([
    ["no name", () => escribir("Qué debe contener el reporte", "x"), "Ponele un nombre al reporte."],
    ["no content", () => escribir("Nombre", "x"), "Contale a Orvia qué debe contener el reporte."],
    [
      "no recipient in a checked channel",
      completar,
      "Elegí al menos una forma de entrega, con al menos un destinatario.",
    ],
  ])("refuses to save with %s", (_, llenar, aviso) => {
    const p = montar();
    llenar();
    fireEvent.click(boton("Guardar"));
    expect(screen.getByText(aviso)).toBeInTheDocument();
    expect(p.puerto.crear).not.toHaveBeenCalled();
  });

  it.each([
    ["Dirección de correo", ["a@b..co"], "Esa dirección no parece un correo."],
    ["Dirección de correo", ["a@b.co", "A@B.CO"], "Esa dirección ya está en la lista."],
    ["Dirección de correo", Array.from({ length: 11 }, (_, i) => `p${String(i)}@b.co`), "Hasta 10 direcciones."],
    ["Número de WhatsApp", ["88-88"], "Ese número no parece completo."],
    ["Número de WhatsApp", ["88887777", "8888 7777"], "Ese número ya está en la lista."],
    ["Número de WhatsApp", Array.from({ length: 11 }, (_, i) => `8888770${String(i)}`), "Hasta 10 números."],
  ])("refuses a recipient in %s: %j", (nombre, valores, aviso) => {
    montar();
    fireEvent.click(campo("Por WhatsApp"));
    for (const v of valores) {
      escribir(nombre, v);
      enter(nombre);
    }
    expect(screen.getByRole("alert")).toHaveTextContent(aviso);
  });

  it("asks before dropping changes, and a further change hides the question", () => {
    const p = montar();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(p.alCerrar).toHaveBeenCalledOnce();
    p.alCerrar.mockClear();

    escribir("Dirección de correo", "a@b");
    fireEvent.click(boton("Cerrar"));
    expect(screen.getByText("Hay cambios sin guardar. ¿Descartarlos?")).toBeInTheDocument();
    escribir("Nombre", "x");
    expect(screen.queryByText("Hay cambios sin guardar. ¿Descartarlos?")).toBeNull();
    fireEvent.click(boton("Cancelar"));
    fireEvent.click(boton("Seguir editando"));
    expect(screen.queryByText("Hay cambios sin guardar. ¿Descartarlos?")).toBeNull();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.click(boton("Descartar"));
    expect(p.alCerrar).toHaveBeenCalledOnce();
  });

  it("saves once while saving, ignores closing meanwhile, and keeps the form when saving fails", async () => {
    let falla: (e: Error) => void = () => undefined;
    const pu = puerto();
    pu.actualizar.mockImplementation(() => new Promise((_, f) => (falla = f)));
    const p = montar({ puerto: pu, reporte: guardado });
    expect(campo("Nombre")).toHaveValue("Semanal");
    expect(campo("Por correo")).not.toBeChecked();
    expect(campo("Por WhatsApp")).toBeChecked();
    expect(boton("Diaria")).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(boton("Guardar"));
    expect(boton("Guardando…")).toBeInTheDocument();
    fireEvent.click(boton("Guardando…"));
    fireEvent.click(boton("Cancelar"));
    expect(pu.actualizar).toHaveBeenCalledOnce();
    expect(pu.actualizar).toHaveBeenCalledWith(
      "a1",
      "r1",
      expect.objectContaining({ destinoWhatsapp: ["50688887777"] }),
    );
    expect(p.alCerrar).not.toHaveBeenCalled();
    await act(async () => falla(new Error("x")));
    expect(screen.getByText("No se pudo guardar. Volvé a intentarlo.")).toBeInTheDocument();
    expect(campo("Nombre")).toHaveValue("Semanal");
    expect(p.alGuardado).not.toHaveBeenCalled();
  });

  it("reads e-mail readiness every 4 seconds, a failed read counting as not ready", async () => {
    vi.useFakeTimers();
    const correoListo = vi
      .fn<() => Promise<boolean>>()
      .mockRejectedValueOnce(new Error("x"))
      .mockResolvedValueOnce(false)
      .mockResolvedValue(true);
    const irACorreo = vi.fn();
    montar({ correoListo, irACorreo, whatsappVinculado: false });
    const nota = "Para enviarlo por correo, primero configurá la cuenta de correo del negocio.";
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText(nota, { exact: false })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(PERIODO_CORREO_MS));
    expect(screen.getByText(nota, { exact: false })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(PERIODO_CORREO_MS));
    expect(screen.queryByText(nota, { exact: false })).toBeNull();
    expect(correoListo).toHaveBeenCalledTimes(3);
    fireEvent.click(campo("Por WhatsApp"));
    expect(screen.getByText(/WhatsApp no está conectado en este momento/)).toBeInTheDocument();
    expect(screen.getByText(/Envialo solo a personas de tu equipo/)).toBeInTheDocument();
  });

  it("closes first, asking about changes, before going to the e-mail settings", async () => {
    const irACorreo = vi.fn();
    montar({ correoListo: () => Promise.resolve(false), irACorreo });
    escribir("Nombre", "x");
    fireEvent.click(await screen.findByRole("button", { name: "Configurar el correo" }));
    expect(irACorreo).not.toHaveBeenCalled();
    fireEvent.click(boton("Descartar"));
    expect(irACorreo).toHaveBeenCalledOnce();
  });
});
