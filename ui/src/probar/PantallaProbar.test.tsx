import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, expect, it } from "vitest";

import type { RespuestaPrueba, ServicioProbar } from "../datos/probar";
import { crearTraducciones } from "../i18n/traducciones";
import { nucleoIngeniero } from "../ingeniero/prueba/nucleoFalso";
import { PantallaProbar } from "./PantallaProbar";

const RESPUESTA: RespuestaPrueba = {
  texto: "Abrimos todos los días de 9 a 18.",
  documentos: 0,
  deriva: false,
  avisa_al_cliente: true,
  motivo: "",
  habilidades: [],
};

const servicio: ServicioProbar = { probar: async () => RESPUESTA, cancelar: async () => true };

beforeEach(() => localStorage.clear());

it("¿Te ayudo? with two reasons opens the engineer and sends the composed request once", async () => {
  const nucleo = nucleoIngeniero();
  render(
    <StrictMode>
      <I18nextProvider i18n={crearTraducciones("es")}>
        <PantallaProbar
          agenteId="a1"
          agenteNombre="Muebles Sol"
          servicio={servicio}
          disposicion="tarjeta"
          abrirEnlace={() => undefined}
          invocar={nucleo.invocar}
        />
      </I18nextProvider>
    </StrictMode>,
  );
  fireEvent.change(screen.getByLabelText("Tu mensaje de prueba"), {
    target: { value: "¿Abren el domingo?" },
  });
  fireEvent.keyDown(screen.getByLabelText("Tu mensaje de prueba"), { key: "Enter" });
  fireEvent.click(await screen.findByRole("button", { name: "¿Te ayudo?" }));

  // Nothing ticked or written: the dialog asks for something and nothing reaches the engineer.
  const enviar = screen.getByRole("button", { name: "Pedir ayuda al ingeniero" });
  fireEvent.click(enviar);
  expect(screen.getByRole("alert")).toHaveTextContent("Marcá un motivo o contame qué no te gustó.");

  fireEvent.click(screen.getByLabelText("El tono no es el adecuado"));
  fireEvent.click(screen.getByLabelText("Es muy larga"));
  fireEvent.change(screen.getByLabelText("¿Qué respuesta esperabas?"), { target: { value: "  Los domingos no.  " } });
  fireEvent.click(enviar);
  fireEvent.click(enviar);

  await waitFor(() => expect(nucleo.preguntas).toHaveLength(1));
  const args = nucleo.preguntas[0]?.args ?? {};
  expect(args["reclamo"]).toBe(
    [
      "Esta respuesta de mi agente en Probar no me gustó:",
      "«Abrimos todos los días de 9 a 18.»",
      "Motivos: Es muy larga, El tono no es el adecuado.",
      "Lo que esperaba: Los domingos no.",
    ].join("\n"),
  );
  expect(args["conversacion"]).toEqual([
    { del_negocio: false, texto: "¿Abren el domingo?" },
    { del_negocio: true, texto: "Abrimos todos los días de 9 a 18." },
  ]);
  expect(screen.queryByRole("button", { name: "Activar ingeniero" })).toBeNull();
  expect(await screen.findByText("Revisando tu configuración y tus documentos…")).toBeInTheDocument();

  // The answer arrives; nothing else was sent meanwhile, whatever the renders.
  await act(async () => nucleo.preguntas[0]?.responder({ texto: "Acorto el saludo." }));
  expect(await screen.findByText("Acorto el saludo.")).toBeInTheDocument();
  expect(nucleo.preguntas).toHaveLength(1);
});

it("offers neither the call-out nor the help without the engineer's commands", async () => {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <PantallaProbar
        agenteId="a1"
        agenteNombre="Muebles Sol"
        servicio={servicio}
        disposicion="tarjeta"
        abrirEnlace={() => undefined}
      />
    </I18nextProvider>,
  );
  fireEvent.change(screen.getByLabelText("Tu mensaje de prueba"), { target: { value: "Hola" } });
  fireEvent.keyDown(screen.getByLabelText("Tu mensaje de prueba"), { key: "Enter" });
  expect(await screen.findByText(RESPUESTA.texto)).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "¿Te ayudo?" })).toBeNull();
  expect(screen.queryByRole("button", { name: "Activar ingeniero" })).toBeNull();
});
