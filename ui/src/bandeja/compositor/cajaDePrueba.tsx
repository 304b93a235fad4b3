// The real composer with its real state over an in-memory drafts port, for screen tests of what it hosts.

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { I18nextProvider } from "react-i18next";
import { expect, vi } from "vitest";

import type { PuertoAtajos } from "../../datos/atajos";
import type { Mensaje } from "../../datos/mensajes";
import { crearTraducciones } from "../../i18n/traducciones";
import { SCOPE_LOCAL, type PuertoBorradores } from "../borradores/almacen";
import { ProveedorBorradores } from "../borradores/Borradores";
import { Compositor, type PuertoStickersCompositor, type PuertoUbicacionCompositor } from "./Compositor";
import type { PedidoEnvio, TextoFallo } from "./envioManual";
import { useCompositor, type AvisosEnvio } from "./useCompositor";
import { useGuardiaVoz } from "../voz/GuardiaVoz";
import type { PuertoVoz } from "../voz/useNotaDeVoz";

const borradores: PuertoBorradores = {
  leer: () => Promise.resolve({ scope: SCOPE_LOCAL, filas: [] }),
  guardar: () => Promise.resolve(),
};

export interface Avisados {
  readonly intentos: { conversacionId: string; texto: string; mime: string | null }[];
  readonly confirmados: string[];
  readonly rechazados: TextoFallo[];
}

function Caja(props: {
  atajos: PuertoAtajos | null;
  stickers: PuertoStickersCompositor | null;
  ubicacion: PuertoUbicacionCompositor | null;
  voz: PuertoVoz | null;
  enviar: (p: PedidoEnvio) => Promise<Mensaje>;
  avisos: AvisosEnvio;
}) {
  const [conversacionId, setConversacion] = useState("c1");
  // Leaving the conversation passes the voice-note guard, as the inbox's list does.
  const guardiaVoz = useGuardiaVoz();
  const estado = useCompositor({
    conversacionId,
    agenteId: "a1",
    enviar: props.enviar,
    avisos: props.avisos,
    registrarFallo: () => undefined,
  });
  return (
    <>
      <button
        type="button"
        data-conversacion={conversacionId}
        onClick={() => guardiaVoz.guardia.pasar(() => setConversacion("c2"))}
      >
        otra
      </button>
      {guardiaVoz.dialogo}
      <Compositor
        estado={estado}
        iaActiva={false}
        atajos={props.atajos}
        stickers={props.stickers}
        ubicacion={props.ubicacion}
        voz={props.voz}
      />
    </>
  );
}

export const cajaDeTexto = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "Mensaje" });

export async function montarCompositor({
  atajos = null,
  stickers = null,
  ubicacion = null,
  voz = null,
}: {
  atajos?: PuertoAtajos | null;
  stickers?: PuertoStickersCompositor | null;
  ubicacion?: PuertoUbicacionCompositor | null;
  voz?: PuertoVoz | null;
}) {
  const enviar = vi.fn((p: PedidoEnvio) => Promise.resolve({ id: "m1", content: p.texto } as Mensaje));
  const avisados: Avisados = { intentos: [], confirmados: [], rechazados: [] };
  const avisos: AvisosEnvio = {
    alIntentar: (conversacionId, texto, _cita, mime) => {
      avisados.intentos.push({ conversacionId, texto, mime });
      return "l" + String(avisados.intentos.length);
    },
    alConfirmar: (localId) => avisados.confirmados.push(localId),
    alRechazar: (_localId, error) => avisados.rechazados.push(error),
  };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorBorradores puerto={borradores}>
        <Caja atajos={atajos} stickers={stickers} ubicacion={ubicacion} voz={voz} enviar={enviar} avisos={avisos} />
      </ProveedorBorradores>
    </I18nextProvider>,
  );
  await waitFor(() => expect(cajaDeTexto()).toBeEnabled());
  return { enviar, avisados };
}

// A press is released, as by a hand: while React holds one it drops selection changes, and the next test's cursor.
export const pulsar = (el: Element) => {
  fireEvent.mouseDown(el);
  fireEvent.mouseUp(el);
};
