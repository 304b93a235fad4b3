import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect, useState } from "react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, describe, expect, it } from "vitest";

import { configPredeterminada } from "../../../datos/agentes";
import { lienzoDeFila } from "../../../datos/lienzo";
import { crearTraducciones } from "../../../i18n/traducciones";
import type { Cambiar } from "../formulario/FormularioAgente";
import { valoresDeLectura, type ValoresFormulario } from "../formulario/valores";
import { PestanaJourney } from "./PestanaJourney";

const ESPERA = { timeout: 20_000 };

// jsdom lays nothing out; the editor scrolls the selection into view, which asks for rectangles.
beforeAll(() => {
  const vacio = () =>
    ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
  Range.prototype.getClientRects = vacio;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
  Element.prototype.getClientRects = vacio;
});
const visto: { valores?: ValoresFormulario } = {};
const ultimo = () => visto.valores!;
const ver = (v: ValoresFormulario) => {
  visto.valores = v;
};

function Prueba({ journey, cm = "{}" }: { journey: string; cm?: string }) {
  const [v, setV] = useState(() =>
    valoresDeLectura({
      context: "",
      bloques: [],
      lienzo: lienzoDeFila(undefined),
      config: { ...configPredeterminada("a"), customer_journey: journey, cm_instructions: cm },
    }),
  );
  useEffect(() => ver(v), [v]);
  const cambiar: Cambiar = (k, valor) => setV((x) => ({ ...x, [k]: valor }));
  return <PestanaJourney valores={v} cambiar={cambiar} contextoFallo={false} />;
}

function montar(journey: string, cm?: string) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <Prueba journey={journey} cm={cm} />
    </I18nextProvider>,
  );
}

describe("the journey editor", { timeout: 60_000 }, () => {
  it("opens a stored text as paragraphs, and bullets applied store bullet lines with the document", async () => {
    montar("uno\n\ndos");
    fireEvent.click(screen.getByRole("button", { name: "Editar recorrido" }));
    const dialogo = await screen.findByRole("dialog", {}, ESPERA);
    const area = dialogo.querySelector(".tiptap")!;
    await waitFor(() => expect(area.querySelectorAll("p")).toHaveLength(3), ESPERA);

    fireEvent.click(within(dialogo).getByRole("button", { name: "Viñetas" }));
    fireEvent.click(within(dialogo).getByRole("button", { name: "Aplicar al formulario" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(ultimo().journey).toBe("• uno\n\ndos");
    expect(ultimo().documentos["general"]?.textSnapshot).toBe("• uno\n\ndos");

    fireEvent.click(screen.getByRole("button", { name: "Editar recorrido" }));
    const otra = await screen.findByRole("dialog", {}, ESPERA);
    await waitFor(() => expect(otra.querySelectorAll(".tiptap ul li")).toHaveLength(1), ESPERA);
    act(() => {
      fireEvent.keyDown(otra, { key: "Escape" });
    });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(ultimo().journey).toBe("• uno\n\ndos");
  });

  it("keeps a switched-off Facebook inbox journey's text and marks it", async () => {
    const cm = JSON.stringify({
      facebook: { inbox: { enabled: true, customer_journey: "Paso 1", customer_journey_enabled: true } },
    });
    montar("", cm);
    fireEvent.click(screen.getByRole("tab", { name: "Facebook" }));
    const caja = screen.getAllByRole("checkbox", { name: "Recorrido del cliente" })[0]!;
    fireEvent.click(caja);
    expect(ultimo().cm.facebook?.["inbox"]?.customer_journey).toEqual({ enable: false, content: "Paso 1" });
    expect(screen.getByText("Este recorrido está apagado: se guarda, pero el agente no lo usa.")).toBeInTheDocument();
  });
});
