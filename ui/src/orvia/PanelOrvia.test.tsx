import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import { PanelOrvia } from "./PanelOrvia";
import type { PuertoOrvia, Respuesta, Turno } from "./puertoOrvia";

/** A port whose questions wait until the test settles them, in order. */
function puertoGuionado() {
  const pedidos: {
    historial: readonly Turno[];
    id: string;
    listo: (r: Respuesta) => void;
    falla: (e: unknown) => void;
  }[] = [];
  const cancelar = vi.fn<(id: string) => Promise<void>>(() => Promise.resolve());
  const puerto: PuertoOrvia = {
    preguntar: (_agente, _pregunta, historial, id) =>
      new Promise((listo, falla) => pedidos.push({ historial, id, listo, falla })),
    cancelar,
  };
  return { puerto, pedidos, cancelar };
}

function montar(puerto: PuertoOrvia, irAMotor?: () => void, agenteId: string | null = "a1") {
  let n = 0;
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <PanelOrvia agenteId={agenteId} puerto={puerto} irAMotor={irAMotor} nuevoId={() => `s${String(++n)}`} />
    </I18nextProvider>,
  );
}

const caja = () => screen.getByLabelText("Tu pregunta");
const preguntar = (texto: string) => {
  fireEvent.change(caja(), { target: { value: texto } });
  fireEvent.keyDown(caja(), { key: "Enter" });
};
const md = (texto: string): Respuesta => ({ texto, formato: "markdown", conDatos: false });

describe("the Orvia chat", () => {
  it("asks with Enter, breaks lines with Shift+Enter, and shows the answer with its data note", async () => {
    const { puerto, pedidos } = puertoGuionado();
    montar(puerto);
    fireEvent.change(caja(), { target: { value: "hola" } });
    fireEvent.keyDown(caja(), { key: "Enter", shiftKey: true });
    expect(pedidos).toHaveLength(0);
    preguntar("  ¿Cuántos?  ");
    expect(caja()).toHaveValue("");
    expect(screen.getByText("Orvia está revisando tu actividad…")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Preguntar" })).toBeDisabled();
    await act(async () => pedidos[0]!.listo({ texto: "**12** mensajes", formato: "markdown", conDatos: true }));
    expect(screen.getByText("12").tagName).toBe("STRONG");
    expect(screen.getByText("Con datos reales de tu actividad")).toBeInTheDocument();
  });

  it("drops the first answer after a stop and a new question", async () => {
    const { puerto, pedidos, cancelar } = puertoGuionado();
    montar(puerto);
    preguntar("primera");
    fireEvent.click(screen.getByRole("button", { name: "Detener" }));
    expect(cancelar).toHaveBeenCalledWith("s1");
    preguntar("segunda");
    await act(async () => pedidos[0]!.listo(md("respuesta vieja")));
    expect(screen.queryByText("respuesta vieja")).toBeNull();
    await act(async () => pedidos[1]!.listo(md("respuesta nueva")));
    expect(screen.getByText("respuesta nueva")).toBeInTheDocument();
  });

  it("sends the turns before the question as history", async () => {
    const { puerto, pedidos } = puertoGuionado();
    montar(puerto);
    preguntar("uno");
    await act(async () => pedidos[0]!.listo(md("r1")));
    preguntar("dos");
    expect(pedidos[1]!.historial.map((t) => [t.deOrvia, t.texto])).toEqual([
      [false, "uno"],
      [true, "r1"],
    ]);
  });

  it.each([
    ["TL_ORVIA_OCUPADA", "Orvia está terminando otra consulta"],
    ["TL_ORVIA_TIEMPO_AGOTADO", "La consulta tardó demasiado"],
    ["TL_ORVIA_ZONA_INVALIDA", "La zona horaria del agente no es válida"],
    ["boom", "No se pudo completar la consulta"],
  ])("explains the failure %s", async (fallo, texto) => {
    const { puerto, pedidos } = puertoGuionado();
    montar(puerto);
    preguntar("algo");
    await act(async () => pedidos[0]!.falla(fallo));
    expect(screen.getByRole("alert")).toHaveTextContent(texto);
  });

  it("shows nothing for a stopped question, and offers the engine set-up when the AI is missing", async () => {
    const { puerto, pedidos } = puertoGuionado();
    const irAMotor = vi.fn();
    montar(puerto, irAMotor);
    preguntar("algo");
    await act(async () => pedidos[0]!.falla("TL_ORVIA_CANCELADA"));
    expect(screen.queryByRole("alert")).toBeNull();
    preguntar("otra");
    await act(async () => pedidos[1]!.falla("TL_ORVIA_MOTOR_NO_DISPONIBLE"));
    fireEvent.click(screen.getByRole("button", { name: "Conectar la IA" }));
    expect(irAMotor).toHaveBeenCalledOnce();
  });

  it("puts an HTML report in a frame with every sandbox restriction", async () => {
    const { puerto, pedidos } = puertoGuionado();
    montar(puerto);
    fireEvent.click(screen.getByRole("button", { name: "¿Cuántos mensajes recibí esta semana?" }));
    const html = "<script>parent.marcado = 1</script><form></form><a href='https://x.test'>x</a>";
    await act(async () => pedidos[0]!.listo({ texto: html, formato: "html", conDatos: false }));
    const marco = screen.getByTitle("Reporte de Orvia");
    expect(marco.tagName).toBe("IFRAME");
    expect(marco.getAttribute("sandbox")).toBe("");
    expect(marco.getAttribute("srcdoc")).toBe(html);
  });

  it("without an agent says so and shows no chat", () => {
    montar(puertoGuionado().puerto, undefined, null);
    expect(screen.getByText(/Orvia necesita un agente/)).toBeInTheDocument();
    expect(screen.queryByLabelText("Tu pregunta")).toBeNull();
  });

  it("puts an example into the composer and focuses it; the examples close with Escape", () => {
    const { puerto } = puertoGuionado();
    montar(puerto);
    fireEvent.click(screen.getByRole("button", { name: "Más ejemplos" }));
    const dialogo = screen.getByRole("dialog", { name: "Ejemplos de preguntas" });
    expect(within(dialogo).getAllByRole("button", { name: "Usar esta pregunta" })).toHaveLength(6);
    fireEvent.keyDown(dialogo, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Más ejemplos" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Usar esta pregunta" })[4]!);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(caja()).toHaveValue("¿Recibí más o menos mensajes que la semana pasada?");
    expect(caja()).toHaveFocus();
  });
});
