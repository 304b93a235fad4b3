import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import type { ClaseFalloFeedback, Comentario, ResultadoFeedback } from "./envio";
import { PanelFeedback, type PuertoFeedback } from "./PanelFeedback";

/** A port whose sends wait until the test answers them. */
function puertoGuionado() {
  const pendientes: ((r: ResultadoFeedback) => void)[] = [];
  const enviados: Comentario[] = [];
  const abrir = vi.fn<(url: string) => void>();
  const puerto: PuertoFeedback = {
    enviar: (c) => {
      enviados.push(c);
      return new Promise((listo) => pendientes.push(listo));
    },
    abrirEnNavegador: abrir,
  };
  const responder = async (r: ResultadoFeedback) => act(async () => pendientes.shift()!(r));
  return { puerto, enviados, responder, abrir };
}

function montar(puerto: PuertoFeedback) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <PanelFeedback puerto={puerto} sitio="https://www.belmo.com" />
    </I18nextProvider>,
  );
}

const asunto = () => screen.getByLabelText("Problema o idea en una línea");
const detalle = () => screen.getByLabelText("Explicación");

describe("the feedback panel", () => {
  it("cannot send without a detail; while sending both fields are locked; success thanks and clears", async () => {
    const { puerto, enviados, responder } = puertoGuionado();
    montar(puerto);
    fireEvent.change(asunto(), { target: { value: "Idea" } });
    expect(screen.getByRole("button", { name: "Enviar" })).toBeDisabled();
    fireEvent.change(detalle(), { target: { value: "Un reporte semanal" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    expect(screen.getByRole("button", { name: "Enviando…" })).toBeDisabled();
    expect(asunto()).toBeDisabled();
    expect(detalle()).toBeDisabled();
    expect(enviados).toEqual([{ asunto: "Idea", detalle: "Un reporte semanal" }]);
    await responder({ ok: true, feedbackId: "fb-1" });
    expect(screen.getByRole("heading", { name: "¡Gracias por contarnos!" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Enviar otro comentario" }));
    expect(asunto()).toHaveValue("");
    expect(detalle()).toHaveValue("");
  });

  it.each<{ clase: ClaseFalloFeedback; texto: RegExp }>([
    { clase: "sin_red", texto: /revisá tu conexión a Internet/ },
    { clase: "rechazado", texto: /Tirsa no aceptó el comentario/ },
    { clase: "servidor", texto: /Tirsa no pudo recibir tu comentario ahora/ },
    { clase: "vacio", texto: /Escribí la explicación antes de enviar/ },
  ])("keeps the text and explains a $clase failure", async ({ clase, texto }) => {
    const { puerto, responder } = puertoGuionado();
    montar(puerto);
    fireEvent.change(asunto(), { target: { value: "No llega" } });
    fireEvent.change(detalle(), { target: { value: "El reporte del lunes" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    await responder({ ok: false, clase });
    expect(screen.getByRole("alert")).toHaveTextContent(texto);
    expect(asunto()).toHaveValue("No llega");
    expect(detalle()).toHaveValue("El reporte del lunes");
    expect(screen.getByRole("button", { name: "Enviar" })).toBeEnabled();
  });

  it("limits the fields and opens the maker's site through the port", () => {
    const { puerto, abrir } = puertoGuionado();
    montar(puerto);
    expect(asunto()).toHaveAttribute("maxLength", "200");
    expect(detalle()).toHaveAttribute("maxLength", "8000");
    fireEvent.click(screen.getByRole("button", { name: "www.belmo.com" }));
    expect(abrir).toHaveBeenCalledWith("https://www.belmo.com/");
  });
});
