import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import type { ConversacionNumero, ResultadoCreacion } from "../../datos/conversacionesAcciones";
import { crearTraducciones } from "../../i18n/traducciones";
import type { Agente } from "./estadoLista";
import { NuevaConversacion, claveDeRechazo, digitosDe, sePuedeRevisar } from "./NuevaConversacion";

const UNO: Agente[] = [{ id: "a1", name: "Ana" }];

function montar({
  agentes = UNO,
  buscar = () => Promise.resolve<ConversacionNumero | null>(null),
  crear = () =>
    Promise.resolve<ResultadoCreacion>({ estado: "creada", conversacion: { id: "n1", nombre: null, numero: "1" } }),
}: {
  agentes?: Agente[];
  buscar?: (a: string, n: string) => Promise<ConversacionNumero | null>;
  crear?: () => Promise<ResultadoCreacion>;
} = {}) {
  const abrir = vi.fn();
  const volver = vi.fn();
  const buscarNumero = vi.fn(buscar);
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <NuevaConversacion
        agentes={agentes}
        buscarNumero={buscarNumero}
        crearConversacion={crear}
        enviarEnConversacionExistente={() => Promise.resolve()}
        abrir={abrir}
        volver={volver}
      />
    </I18nextProvider>,
  );
  return { abrir, volver, buscarNumero };
}

const numero = () => screen.getByLabelText("Número de teléfono");
const validar = () => screen.getByRole("button", { name: /^(Validar|Revisando…)/ });
const enviar = () => screen.getByRole("button", { name: "Enviar mensaje" });

async function revisar(texto: string) {
  fireEvent.change(numero(), { target: { value: texto } });
  await act(async () => {
    fireEvent.click(validar());
    await Promise.resolve();
  });
}

describe("the number of a new conversation", () => {
  it.each([
    { texto: "+506 8888-7777", agente: "a1", digitos: "50688887777", puede: true },
    { texto: "888-8777", agente: "a1", digitos: "8888777", puede: false },
    { texto: "1234567890123456", agente: "a1", digitos: "1234567890123456", puede: false },
    { texto: "50688887777", agente: null, digitos: "50688887777", puede: false },
  ])("$texto with agent $agente can be checked: $puede", ({ texto, agente, digitos, puede }) => {
    expect(digitosDe(texto)).toBe(digitos);
    expect(sePuedeRevisar(texto, agente)).toBe(puede);
  });

  it.each([
    ["whatsapp_no_vinculado", "inbox.nuevo.whatsappNoVinculado"],
    ["numero_propio", "inbox.nuevo.numeroPropio"],
    ["mensaje_largo", "inbox.nuevo.mensajeLargo"],
    ["agente_no_disponible", "inbox.nuevo.errorCrear"],
  ])("a refusal %s reads %s", (motivo, clave) => {
    expect(claveDeRechazo(new Error(motivo))).toBe(clave);
  });
});

describe("the new conversation form", () => {
  it("checks only the digits, and forgets the check when one digit changes", async () => {
    const { buscarNumero } = montar();
    expect(numero()).toHaveFocus();
    await revisar("+506 8888-7777");
    expect(buscarNumero).toHaveBeenCalledWith("a1", "50688887777");
    expect(screen.getByText("El número está disponible: ya podés enviar el mensaje.")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Mensaje"), { target: { value: "Hola" } });
    expect(enviar()).toBeEnabled();
    fireEvent.change(numero(), { target: { value: "+506 8888-7778" } });
    expect(screen.queryByText(/El número está disponible/)).not.toBeInTheDocument();
    expect(enviar()).toBeDisabled();
  });

  it("keeps Validar off until an agent is chosen when there are several", () => {
    montar({ agentes: [...UNO, { id: "a2", name: "Beto" }] });
    fireEvent.change(numero(), { target: { value: "50688887777" } });
    expect(validar()).toBeDisabled();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "a2" } });
    expect(validar()).toBeEnabled();
  });

  it("shows the conversation that appeared after the check instead of failing", async () => {
    const { abrir } = montar({
      crear: () =>
        Promise.resolve({ estado: "existente", conversacion: { id: "c9", nombre: "Marta", numero: "50688887777" } }),
    });
    await revisar("50688887777");
    fireEvent.change(screen.getByLabelText("Mensaje"), { target: { value: "Hola" } });
    await act(async () => {
      fireEvent.click(enviar());
      await Promise.resolve();
    });
    expect(await screen.findByText("Ya existe una conversación con este número")).toBeInTheDocument();
    expect(screen.getByText("Marta")).toBeInTheDocument();
    expect(abrir).not.toHaveBeenCalled();
  });

  it("leaves at once on Escape with no message, and asks first with one", () => {
    const { volver } = montar();
    fireEvent.keyDown(numero(), { key: "Escape" });
    expect(volver).toHaveBeenCalledTimes(1);
    fireEvent.change(screen.getByLabelText("Mensaje"), { target: { value: "Hola" } });
    fireEvent.keyDown(screen.getByLabelText("Mensaje"), { key: "Escape" });
    expect(volver).toHaveBeenCalledTimes(1);
    const aviso = screen.getByRole("alertdialog");
    expect(screen.getByRole("button", { name: "Seguir escribiendo" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "Salir y descartarlo" }));
    expect(aviso).not.toBeInTheDocument();
    expect(volver).toHaveBeenCalledTimes(2);
  });
});
