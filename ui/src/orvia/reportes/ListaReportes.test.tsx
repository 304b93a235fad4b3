import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import { PROGRAMACION_INICIAL, type PuertoReportes, type Reporte, type ResultadoCorrida } from "../../datos/reportes";
import { crearTraducciones } from "../../i18n/traducciones";
import { ListaReportes, PERIODO_LISTA_MS } from "./ListaReportes";

const reporte = (id: string, cambios: Partial<Reporte> = {}): Reporte => ({
  id,
  nombre: `Reporte ${id}`,
  contenido: "Ventas del día",
  activo: true,
  programacion: PROGRAMACION_INICIAL,
  programacionReconocida: true,
  destinoEmail: ["a@b.co"],
  destinoWhatsapp: [],
  ultimaCorrida: null,
  ...cambios,
});

const listo = () => Promise.resolve(true);

/** A port whose writes and runs wait for the test. */
function puerto(lista: Reporte[]) {
  const esperas: { listo: (v?: unknown) => void; falla: (e: unknown) => void }[] = [];
  const esperar = <T,>() =>
    new Promise<T>((listo, falla) => esperas.push({ listo: listo as (v?: unknown) => void, falla }));
  const p = {
    listar: vi.fn(() => Promise.resolve(lista)),
    crear: vi.fn(),
    actualizar: vi.fn(),
    activar: vi.fn(() => esperar<void>()),
    borrar: vi.fn(() => esperar<void>()),
    correr: vi.fn(() => esperar<ResultadoCorrida>()),
  } satisfies PuertoReportes;
  return { p, esperas };
}

async function montar(p: PuertoReportes) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ListaReportes agenteId="a1" puerto={p} correoListo={listo} whatsappVinculado />
    </I18nextProvider>,
  );
  await screen.findByRole("heading", { name: "Reportes programados" });
}

const tarjeta = (id: string) => document.querySelector<HTMLElement>(`[data-reporte="${id}"]`)!;

afterEach(() => vi.useRealTimers());

describe("the reports list", () => {
  it("summarises each schedule with its channels and its last run", async () => {
    const { p } = puerto([
      reporte("1", { destinoWhatsapp: ["50688887777"] }),
      reporte("2", {
        programacion: { ...PROGRAMACION_INICIAL, frecuencia: "semanal", diaSemana: "WE", hora: "08:00" },
      }),
      reporte("3", { programacion: { ...PROGRAMACION_INICIAL, frecuencia: "mensual", diaMes: -1 } }),
      reporte("4", {
        programacionReconocida: false,
        ultimaCorrida: { estado: "saltado", motivo: null, corridoEn: null },
      }),
      reporte("5", { ultimaCorrida: { estado: "fallo", motivo: "x", corridoEn: "2026-12-17T10:00:00Z" } }),
    ]);
    await montar(p);
    expect(tarjeta("1")).toHaveTextContent("Todos los días a las 18:00 · Correo · WhatsApp");
    expect(tarjeta("1")).toHaveTextContent("Todavía no se envió");
    expect(tarjeta("2")).toHaveTextContent("Los miércoles a las 08:00 · Correo");
    expect(tarjeta("3")).toHaveTextContent("El último día del mes a las 18:00");
    expect(tarjeta("4")).toHaveTextContent("Programación no reconocida");
    expect(tarjeta("4")).toHaveTextContent("La última fecha pasó sin poder enviarse");
    expect(tarjeta("5")).toHaveTextContent(/Falló el /);
  });

  it("switches at once and puts the switch back when saving fails", async () => {
    const { p, esperas } = puerto([reporte("1")]);
    await montar(p);
    const sw = within(tarjeta("1")).getByRole("switch");
    fireEvent.click(sw);
    expect(sw).not.toBeChecked();
    fireEvent.click(sw);
    expect(p.activar).toHaveBeenCalledTimes(1);
    await act(async () => esperas[0]!.falla(new Error("no")));
    expect(sw).toBeChecked();
  });

  it("removes a confirmed delete at once and reads the list again if it fails", async () => {
    const { p, esperas } = puerto([reporte("1"), reporte("2")]);
    await montar(p);
    fireEvent.click(within(tarjeta("1")).getByRole("button", { name: "Borrar" }));
    expect(within(tarjeta("1")).getByText("¿Borrarlo?")).toBeInTheDocument();
    fireEvent.click(within(tarjeta("1")).getByRole("button", { name: "Borrar" }));
    expect(tarjeta("1")).toBeNull();
    await act(async () => esperas[0]!.falla(new Error("no")));
    expect(await screen.findByText("Reporte 1")).toBeInTheDocument();
  });

  it.each([
    [{ estado: "ok", motivo: "" }, "El reporte salió. Revisá el correo o el WhatsApp de destino."],
    [{ estado: "ok", motivo: "un destino falló" }, "El reporte salió, pero no llegó a todos los destinos."],
    [{ estado: "fallo", motivo: "" }, "El reporte no pudo enviarse."],
    [new Error("TL_REPORTE_CAMBIADO"), "El reporte cambió mientras se generaba"],
    [new Error("TL_REPORTE_OCUPADO"), "Orvia está terminando otra consulta"],
  ])("sends one report at a time and reports %j", async (resultado, texto) => {
    const { p, esperas } = puerto([reporte("1"), reporte("2")]);
    await montar(p);
    fireEvent.click(within(tarjeta("1")).getByRole("button", { name: "Enviar ahora" }));
    expect(within(tarjeta("1")).getByRole("button", { name: "Generando y enviando…" })).toBeDisabled();
    expect(within(tarjeta("2")).getByRole("button", { name: "Enviar ahora" })).toBeDisabled();
    await act(async () => (resultado instanceof Error ? esperas[0]!.falla(resultado) : esperas[0]!.listo(resultado)));
    expect(screen.getByRole("status")).toHaveTextContent(texto);
    expect(p.listar).toHaveBeenCalledTimes(2);
  });

  it("reads again every 30 seconds, but not while a switch is saving", async () => {
    vi.useFakeTimers();
    const { p, esperas } = puerto([reporte("1")]);
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ListaReportes agenteId="a1" puerto={p} correoListo={listo} whatsappVinculado />
      </I18nextProvider>,
    );
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(p.listar).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTimeAsync(PERIODO_LISTA_MS));
    expect(p.listar).toHaveBeenCalledTimes(2);
    fireEvent.click(within(tarjeta("1")).getByRole("switch"));
    await act(async () => vi.advanceTimersByTimeAsync(PERIODO_LISTA_MS));
    expect(p.listar).toHaveBeenCalledTimes(2);
    await act(async () => esperas[0]!.listo());
    await act(async () => vi.advanceTimersByTimeAsync(PERIODO_LISTA_MS));
    expect(p.listar).toHaveBeenCalledTimes(3);
  });

  it("offers a retry when the list cannot be read, and says when there is none", async () => {
    const p = { ...puerto([]).p, listar: vi.fn().mockRejectedValueOnce(new Error("x")).mockResolvedValue([]) };
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ListaReportes agenteId="a1" puerto={p} correoListo={listo} whatsappVinculado />
      </I18nextProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Reintentar" }));
    expect(await screen.findByText("Todavía no hay reportes")).toBeInTheDocument();
  });

  it("opens the editor for a first, a further and a stored report, and reads again after saving", async () => {
    const lista: Reporte[] = [];
    const { p } = puerto(lista);
    p.crear.mockResolvedValue("n1");
    p.actualizar.mockResolvedValue(undefined);
    await montar(p);
    fireEvent.click(screen.getByRole("button", { name: "Crear el primer reporte" }));
    const nuevo = screen.getByRole("dialog", { name: "Nuevo reporte" });
    fireEvent.change(within(nuevo).getByLabelText("Nombre"), { target: { value: "Resumen" } });
    fireEvent.change(within(nuevo).getByLabelText("Qué debe contener el reporte"), { target: { value: "Ventas" } });
    fireEvent.change(within(nuevo).getByLabelText("Dirección de correo"), { target: { value: "a@b.co" } });
    fireEvent.keyDown(within(nuevo).getByLabelText("Dirección de correo"), { key: "Enter" });
    lista.push(reporte("9", { nombre: "Resumen" }));
    fireEvent.click(within(nuevo).getByRole("button", { name: "Guardar" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(p.crear).toHaveBeenCalledWith(
      "a1",
      expect.objectContaining({ nombre: "Resumen", destinoEmail: ["a@b.co"] }),
    );
    expect(p.listar).toHaveBeenCalledTimes(2);

    await waitFor(() => expect(tarjeta("9")).toBeTruthy());
    fireEvent.click(within(tarjeta("9")).getByRole("button", { name: "Editar" }));
    expect(screen.getByRole("dialog", { name: "Editar reporte" })).toBeInTheDocument();
    expect(screen.getByLabelText("Nombre")).toHaveValue("Resumen");
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Nuevo reporte" }));
    expect(screen.getByRole("dialog", { name: "Nuevo reporte" })).toBeInTheDocument();
  });
});
