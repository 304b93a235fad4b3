import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import { CLAVE_RECORRIDO, CLAVE_VENTANA, Panel } from "./Panel";
import type { EntradaConversacion } from "./puerto";
import { nucleoIngeniero } from "./prueba/nucleoFalso";

const CONTEXTO = { clave: "probar", origen: "probar", titulo: "" } as const;

function montar(alCerrar = vi.fn(), nucleo = nucleoIngeniero(), conversacion: EntradaConversacion[] = []) {
  const vista = render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <Panel
        invocar={nucleo.invocar}
        agenteId="a1"
        contexto={CONTEXTO}
        conversacion={() => conversacion}
        pedido={null}
        alCerrar={alCerrar}
      />
    </I18nextProvider>,
  );
  return { nucleo, alCerrar, vista };
}

const campo = () => screen.getByLabelText("Mensaje para el ingeniero");
const listo = () =>
  waitFor(() => expect(document.querySelector("[data-ingeniero]")).toHaveAttribute("data-fase", "listo"));

beforeEach(() => localStorage.clear());
const URL_ORIGINAL = Object.getOwnPropertyDescriptors(URL);
afterEach(() => void Object.defineProperties(URL, URL_ORIGINAL));

describe("engineer panel frame", () => {
  it("Escape ends the tour first, remembers it, and closes the panel the next time", async () => {
    const { alCerrar } = montar();
    await listo();
    expect(screen.getByRole("note")).toHaveTextContent(/revisa tu configuración/);
    fireEvent.keyDown(campo(), { key: "Escape" });
    expect(screen.queryByRole("note")).toBeNull();
    expect(alCerrar).not.toHaveBeenCalled();
    expect(localStorage.getItem(CLAVE_RECORRIDO)).toBe("si");
    fireEvent.keyDown(campo(), { key: "Escape" });
    expect(alCerrar).toHaveBeenCalledOnce();
  });

  it("opens as a window unless told not to, and the side mode is remembered", async () => {
    localStorage.setItem(CLAVE_RECORRIDO, "si");
    const { vista } = montar();
    await listo();
    expect(screen.getByRole("dialog")).toHaveClass("ingeniero-ventana");
    fireEvent.click(screen.getByRole("button", { name: "Reducir" }));
    expect(localStorage.getItem(CLAVE_VENTANA)).toBe("no");
    expect(screen.queryByRole("dialog")).toBeNull();
    vista.unmount();
    montar();
    await listo();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Ampliar" })).toBeInTheDocument();
  });

  it("switches tabs with the arrows", async () => {
    montar();
    await listo();
    fireEvent.keyDown(screen.getByRole("tab", { name: "Charla" }), { key: "ArrowRight" });
    expect(screen.getByRole("tab", { name: "Historial" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tab", { name: "Historial" })).toHaveFocus();
    expect(screen.getByText("Todavía no aplicaste ningún cambio.")).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole("tab", { name: "Historial" }), { key: "ArrowLeft" });
    expect(campo()).toBeInTheDocument();
  });
});

describe("engineer panel composer", () => {
  it("Enter sends, Shift+Enter does not, and a message typed while it thinks waits in the queue", async () => {
    const { nucleo } = montar();
    await listo();
    fireEvent.change(campo(), { target: { value: "Saluda muy largo" } });
    fireEvent.keyDown(campo(), { key: "Enter", shiftKey: true });
    expect(nucleo.preguntas).toHaveLength(0);
    fireEvent.keyDown(campo(), { key: "Enter" });
    await waitFor(() => expect(nucleo.preguntas).toHaveLength(1));
    expect(nucleo.preguntas[0]?.args["reclamo"]).toBe("Saluda muy largo");
    expect(campo()).toHaveValue("");
    expect(campo()).toHaveAttribute("maxlength", "4000");

    fireEvent.change(campo(), { target: { value: "Y que use vos" } });
    fireEvent.keyDown(campo(), { key: "Enter" });
    expect(screen.getByText("Se lo paso apenas termine:")).toBeInTheDocument();
    expect(nucleo.preguntas).toHaveLength(1);
    await act(async () => nucleo.preguntas[0]?.responder({ texto: "Listo." }));
    await waitFor(() => expect(nucleo.preguntas).toHaveLength(2));
    expect(nucleo.preguntas[1]?.args["reclamo"]).toBe("Y que use vos");
  });

  it("shows an image's thumbnail and releases it when the attachment is removed", async () => {
    const crear = vi.fn(() => "blob:miniatura-1");
    const soltar = vi.fn();
    Object.assign(URL, { createObjectURL: crear, revokeObjectURL: soltar });
    montar();
    await listo();
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
    const entrada = document.querySelector<HTMLInputElement>('input[type="file"]');
    if (!entrada) throw new Error("no file input");
    fireEvent.change(entrada, { target: { files: [new File([png], "captura.png")] } });
    const li = await waitFor(() => {
      const el = document.querySelector('[data-adjunto="captura.png"]');
      if (!el) throw new Error("not yet");
      return el;
    });
    expect(li.querySelector("img")).toHaveAttribute("src", "blob:miniatura-1");
    expect(soltar).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Quitar captura.png" }));
    expect(document.querySelector('[data-adjunto="captura.png"]')).toBeNull();
    expect(soltar).toHaveBeenCalledWith("blob:miniatura-1");
  });

  it("a sent image keeps its thumbnail on the turn, released when the panel closes", async () => {
    let n = 0;
    const crear = vi.fn(() => `blob:miniatura-${++n}`);
    const soltar = vi.fn();
    Object.assign(URL, { createObjectURL: crear, revokeObjectURL: soltar });
    localStorage.setItem(CLAVE_RECORRIDO, "si");
    const { nucleo, vista } = montar();
    await listo();
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
    const entrada = document.querySelector<HTMLInputElement>('input[type="file"]');
    if (!entrada) throw new Error("no file input");
    fireEvent.change(entrada, { target: { files: [new File([png], "captura.png"), new File(["a,b"], "lista.csv")] } });
    await waitFor(() => expect(document.querySelector('[data-adjunto="captura.png"]')).not.toBeNull());
    fireEvent.change(campo(), { target: { value: "Mirá esto" } });
    fireEvent.keyDown(campo(), { key: "Enter" });
    await waitFor(() => expect(nucleo.preguntas).toHaveLength(1));

    // the composer's thumbnail went with the file; the turn shows the image only, with a URL of its own
    expect(document.querySelector("[data-adjunto]")).toBeNull();
    expect(soltar).toHaveBeenCalledWith("blob:miniatura-1");
    const enviadas = [...document.querySelectorAll("[data-enviado]")];
    expect(enviadas.map((li) => li.getAttribute("data-enviado"))).toEqual(["captura.png"]);
    expect(enviadas[0]?.querySelector("img")).toHaveAttribute("src", "blob:miniatura-2");
    expect(screen.getByText("📎 captura.png, lista.csv")).toBeInTheDocument();

    vista.unmount();
    expect(soltar).toHaveBeenCalledWith("blob:miniatura-2");
  });

  it("refuses a text file named as an image and keeps nothing of the choice", async () => {
    montar();
    await listo();
    const entrada = document.querySelector<HTMLInputElement>('input[type="file"]');
    if (!entrada) throw new Error("no file input");
    const texto = new File(["no soy una imagen"], "foto.png");
    const nota = new File(["precios"], "precios.txt");
    fireEvent.change(entrada, { target: { files: [nota, texto] } });
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Ese tipo de archivo no se puede adjuntar. Usá PDF, DOCX, TXT, CSV, PNG, JPG, WEBP o GIF.",
    );
    expect(document.querySelector("[data-adjunto]")).toBeNull();
  });
});

describe("engineer panel answer boxes", () => {
  it("keeps the questions box's step when the panel is closed and opened again", async () => {
    localStorage.setItem(CLAVE_RECORRIDO, "si");
    const primero = montar();
    await listo();
    fireEvent.change(campo(), { target: { value: "Cambiá el horario" } });
    fireEvent.keyDown(campo(), { key: "Enter" });
    await waitFor(() => expect(primero.nucleo.preguntas).toHaveLength(1));
    const opciones = (a: string, b: string) => [
      { titulo: a, detalle: "" },
      { titulo: b, detalle: "" },
    ];
    await act(async () =>
      primero.nucleo.preguntas[0]?.responder({
        texto: "Dos dudas.",
        preguntas: [
          { pregunta: "¿Feriados?", opciones: opciones("Abiertos", "Cerrados") },
          { pregunta: "¿Desde cuándo?", opciones: opciones("Ya", "El lunes") },
        ],
      }),
    );
    fireEvent.click(await screen.findByRole("button", { name: "Cerrados" }));
    expect(screen.getByText("Pregunta 2 de 2")).toBeInTheDocument();
    primero.vista.unmount();

    montar(vi.fn(), primero.nucleo);
    expect(await screen.findByText("Pregunta 2 de 2")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Volver a la pregunta anterior" }));
    expect(screen.getByRole("button", { name: "Cerrados" })).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(screen.getByRole("button", { name: "Cerrados" }));
    fireEvent.click(screen.getByRole("button", { name: "El lunes" }));
    await waitFor(() => expect(primero.nucleo.preguntas).toHaveLength(2));
    expect(primero.nucleo.preguntas[1]?.args["reclamo"]).toBe("¿Feriados?\n→ Cerrados\n\n¿Desde cuándo?\n→ El lunes");
  });
});

describe("engineer panel proposals", () => {
  it("compares a pending proposal's replies on the customer's last message or a hard case", async () => {
    localStorage.setItem(CLAVE_RECORRIDO, "si");
    const { nucleo } = montar(vi.fn(), nucleoIngeniero(), [
      { del_negocio: false, texto: "¿Abren el domingo?" },
      { del_negocio: true, texto: "No." },
    ]);
    await listo();
    fireEvent.change(campo(), { target: { value: "Que salude mejor" } });
    fireEvent.keyDown(campo(), { key: "Enter" });
    await waitFor(() => expect(nucleo.preguntas).toHaveLength(1));
    const propuesta = {
      campo: "saludo",
      titulo: "Saludo",
      documento: "",
      antes: "Hola",
      despues: "¡Hola!",
      porque: "",
    };
    await act(async () => nucleo.preguntas[0]?.responder({ texto: "Mirá.", propuestas: [propuesta] }));

    fireEvent.click(await screen.findByRole("button", { name: "Comparar respuestas" }));
    const mensaje = screen.getByLabelText("Mensaje del cliente");
    expect(mensaje).toHaveValue("¿Abren el domingo?");
    fireEvent.click(screen.getByRole("button", { name: "Cliente molesto" }));
    expect(mensaje).toHaveValue("Ya pregunté dos veces y nadie me contesta. Así no se puede.");
    fireEvent.change(mensaje, { target: { value: " " } });
    expect(screen.getByRole("button", { name: "Probar" })).toBeDisabled();
    fireEvent.change(mensaje, { target: { value: "¿Y el lunes?" } });
    fireEvent.click(screen.getByRole("button", { name: "Probar" }));

    expect(await screen.findByText("Pregunta del cliente: «¿Y el lunes?»")).toBeInTheDocument();
    expect(nucleo.comparadas[0]).toMatchObject({ campo: "saludo", despues: "¡Hola!" });
    expect(nucleo.comparadas[0]?.["conversacion"]).toHaveLength(3);
    const resultado = document.querySelector("[data-comparacion]");
    expect(resultado).toHaveTextContent("Hoy contesta(sin respuesta)");
    expect(resultado).toHaveTextContent("Con el cambioCon gusto.Pasaría la conversación a una persona.");
  });
});
