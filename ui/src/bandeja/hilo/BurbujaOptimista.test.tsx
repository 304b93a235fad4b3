import { fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import { BurbujaOptimista, formatoDe, type EntradaOptimista } from "./BurbujaOptimista";

const traducciones = crearTraducciones("es");

function dibujar(entrada: EntradaOptimista, motivo: string | null = null) {
  const recuperar = vi.fn();
  const descartar = vi.fn();
  render(
    <I18nextProvider i18n={traducciones}>
      <BurbujaOptimista entrada={entrada} recuperar={recuperar} motivoRecuperar={() => motivo} descartar={descartar} />
    </I18nextProvider>,
  );
  return { recuperar, descartar };
}

describe("the local bubble of an unsaved send", () => {
  it.each([
    ["image/jpeg", "JPG"],
    ["image/png", "PNG"],
    ["image/svg+xml", "SVG"],
    ["image/webp; q=1", "WEBP"],
  ])("names %s as %s", (mime, formato) => {
    expect(formatoDe(mime)).toBe(formato);
  });

  it("says it is saving, with the attachment's kind and the text", () => {
    dibujar({ id: "o1", texto: "Mirá", mime: "image/jpeg", estado: "guardando" });
    expect(screen.getByText("Imagen adjunta · JPG")).toBeInTheDocument();
    expect(screen.getByText("Mirá")).toBeInTheDocument();
    expect(screen.getByText("Guardando…")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("after a failure offers the text back, unless a reason keeps it, and to discard it", () => {
    const { recuperar, descartar } = dibujar({
      id: "o2",
      texto: "",
      mime: "audio/ogg",
      estado: "fallo",
      detalle: { clave: "inbox.transcripto.falla.canalCaido" },
    });
    expect(screen.getByText("Nota de voz")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "No se pudo guardar: el WhatsApp de la app no estaba conectado",
    );
    fireEvent.click(screen.getByRole("button", { name: "Recuperar el texto" }));
    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    expect(recuperar).toHaveBeenCalledTimes(1);
    expect(descartar).toHaveBeenCalledTimes(1);
  });

  it("shows why the text cannot be taken back and keeps the button off", () => {
    dibujar({ id: "o3", texto: "hola", estado: "fallo" }, "inbox.transcripto.noSeGuardo");
    expect(screen.getByRole("button", { name: "Recuperar el texto" })).toBeDisabled();
    expect(screen.getAllByText("No se pudo guardar")).toHaveLength(2);
  });
});
