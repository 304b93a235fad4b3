import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Mensaje } from "../../datos/mensajes";
import { montarCompositor } from "../compositor/cajaDePrueba";
import { MIME_VOZ, TOPE_VOZ, validarAdjunto } from "../compositor/envioManual";
import { causaMicrofono, MicrofonoNegado, type AdaptadorMicrofono, type NotaDeVoz } from "./grabacion";
import type { PuertoVoz } from "./useNotaDeVoz";

// A microphone that records what it is asked, and a clock the test moves: the strip's ticks run on fake timers.
function microfono(bytes: Uint8Array = new Uint8Array([0x4f, 0x67, 0x67, 0x53])) {
  let ahora = 0;
  const llamadas: string[] = [];
  const adaptador: AdaptadorMicrofono = {
    start: () => void llamadas.push("start"),
    pause: () => void llamadas.push("pause"),
    resume: () => void llamadas.push("resume"),
    stop: () => {
      llamadas.push("stop");
      return Promise.resolve(bytes);
    },
    cancel: () => void llamadas.push("cancel"),
    nivel: () => 0.5,
  };
  const enviadas: { destino: unknown; nota: NotaDeVoz }[] = [];
  const abrir = vi.fn(() => Promise.resolve(adaptador));
  const puerto: PuertoVoz = {
    abrirMicrofono: abrir,
    // The writer's own check of the voice class, as the real send makes it before anything is stored.
    enviar: (destino, nota) => {
      validarAdjunto({ mime: MIME_VOZ, bytes: nota.bytes, clase: "audio", segundos: nota.segundos });
      enviadas.push({ destino, nota });
      return Promise.resolve({ id: "m-voz", content: "" } as Mensaje);
    },
    reloj: () => ahora,
  };
  return { puerto, abrir, llamadas, enviadas, avanzar: (ms: number) => void (ahora += ms) };
}

const tick = () => act(async () => void (await vi.advanceTimersByTimeAsync(100)));
const boton = (nombre: string) => screen.getByRole("button", { name: nombre });
// A key as the browser delivers it to the focused element: a button's Enter that nobody took becomes its click.
const tecla = (key: string) =>
  act(async () => {
    const foco = document.activeElement ?? document.body;
    if (fireEvent.keyDown(foco, { key }) && key === "Enter" && foco instanceof HTMLButtonElement) fireEvent.click(foco);
  });
const tira = () => screen.queryByRole("group", { name: /Grabando una nota de voz/ });

async function grabar(m: ReturnType<typeof microfono>) {
  const montado = await montarCompositor({ voz: m.puerto });
  vi.useFakeTimers();
  await act(async () => fireEvent.click(boton("Grabar una nota de voz")));
  expect(tira()).toHaveFocus();
  return montado;
}

afterEach(() => vi.useRealTimers());

describe("recording a voice note from the composer", () => {
  it.each([
    { caso: "1.2 s is sent with 2 seconds", ms: 1_200, segundos: 2 },
    { caso: "0.5 s sends nothing and shows nothing", ms: 500, segundos: null },
  ])("$caso", async ({ ms, segundos }) => {
    const m = microfono();
    const { avisados } = await grabar(m);
    m.avanzar(ms);
    await tick();
    expect(screen.getByRole("timer")).toHaveTextContent(ms >= 1000 ? "0:01" : "0:00");
    await act(async () => fireEvent.click(boton("Enviar")));

    expect(tira()).toBeNull();
    expect(boton("Grabar una nota de voz")).toHaveFocus();
    expect(screen.queryByRole("alert")).toBeNull();
    if (segundos === null) {
      expect(m.enviadas).toEqual([]);
      expect(avisados.intentos).toEqual([]);
    } else {
      expect(m.enviadas).toEqual([
        { destino: { conversacionId: "c1", agenteId: "a1" }, nota: { bytes: expect.any(Uint8Array), segundos } },
      ]);
      expect(avisados.intentos).toEqual([{ conversacionId: "c1", texto: "", mime: MIME_VOZ }]);
      expect(avisados.confirmados).toEqual(["l1"]);
    }
  });

  it("sends by itself at 5:00 with 300 seconds, and a minute of pause does not count", async () => {
    const m = microfono();
    await grabar(m);
    m.avanzar(60_000);
    await act(async () => fireEvent.click(boton("Pausar")));
    m.avanzar(60_000);
    await tick();
    expect(screen.getByRole("timer")).toHaveTextContent("1:00");
    await act(async () => fireEvent.click(boton("Seguir")));
    m.avanzar(239_999);
    await tick();
    expect(m.enviadas).toEqual([]);
    m.avanzar(1);
    await tick();
    expect(m.enviadas.map((e) => e.nota.segundos)).toEqual([300]);
    expect(m.llamadas).toEqual(["start", "pause", "resume", "stop"]);
  });

  it("Enter on the pause button pauses and resumes; Enter on the strip sends; Escape discards", async () => {
    const m = microfono();
    await grabar(m);
    m.avanzar(900);
    boton("Pausar").focus();
    await tecla("Enter");
    expect(boton("Seguir")).toHaveFocus();
    expect(tira()).toHaveAttribute("data-estado", "pausado");
    await tecla("Enter");
    expect(tira()).toHaveAttribute("data-estado", "grabando");
    expect(m.enviadas).toEqual([]);

    tira()!.focus();
    await tecla("Enter");
    expect(m.enviadas.map((e) => e.nota.segundos)).toEqual([1]);

    await act(async () => fireEvent.click(boton("Grabar una nota de voz")));
    await tecla("Escape");
    expect(tira()).toBeNull();
    expect(m.llamadas.at(-1)).toBe("cancel");
    expect(m.enviadas).toHaveLength(1);
  });

  it.each([
    {
      caso: "a refused permission",
      fallo: new MicrofonoNegado(causaMicrofono(new DOMException("", "NotAllowedError"))),
      texto: /No diste permiso para usar el micrófono/,
    },
    {
      caso: "no device",
      fallo: new MicrofonoNegado(causaMicrofono(new DOMException("", "OverconstrainedError"))),
      texto: /No se encontró ningún micrófono/,
    },
    { caso: "any other failure", fallo: new TypeError("x"), texto: /No se pudo abrir el micrófono/ },
  ])("$caso leaves the composer idle with its text", async ({ fallo, texto }) => {
    const m = microfono();
    m.abrir.mockImplementationOnce(() => Promise.reject(fallo));
    await montarCompositor({ voz: m.puerto });
    await act(async () => fireEvent.click(boton("Grabar una nota de voz")));
    expect(screen.getByRole("alert")).toHaveTextContent(texto);
    expect(tira()).toBeNull();
    expect(boton("Grabar una nota de voz")).toBeEnabled();
  });

  it("a note over 16 MiB is refused by the writer: its entry is rejected and the text says why", async () => {
    const m = microfono(new Uint8Array(TOPE_VOZ + 1));
    const { avisados } = await grabar(m);
    m.avanzar(2_000);
    await act(async () => fireEvent.click(boton("Enviar")));
    expect(avisados.rechazados).toHaveLength(1);
    expect(screen.getByRole("alert")).toHaveTextContent(/^No se pudo enviar la nota de voz: .+/);
  });

  it("leaving the conversation asks first: keep recording resumes, discard and leave drops it", async () => {
    const m = microfono();
    await grabar(m);
    const otra = boton("otra");
    await act(async () => fireEvent.click(otra));
    expect(screen.getByRole("alertdialog", { name: "¿Descartar la nota de voz?" })).toBeInTheDocument();
    expect(m.llamadas).toEqual(["start", "pause"]);

    await act(async () => fireEvent.click(boton("Seguir grabando")));
    expect(m.llamadas).toEqual(["start", "pause", "resume"]);
    expect(tira()).toHaveAttribute("data-estado", "grabando");
    expect(otra).toHaveAttribute("data-conversacion", "c1");

    await act(async () => fireEvent.click(otra));
    await act(async () => fireEvent.click(boton("Descartar y salir")));
    expect(m.llamadas.at(-1)).toBe("cancel");
    expect(tira()).toBeNull();
    expect(otra).toHaveAttribute("data-conversacion", "c2");
    expect(m.enviadas).toEqual([]);
  });

  it("a microphone that opens after the owner moved to another conversation is closed, not recorded there", async () => {
    const m = microfono();
    let abrirlo: (a: AdaptadorMicrofono) => void = () => undefined;
    const adaptador = await m.puerto.abrirMicrofono();
    m.abrir.mockImplementationOnce(() => new Promise((r) => (abrirlo = r)));
    await montarCompositor({ voz: m.puerto });
    await act(async () => fireEvent.click(boton("Grabar una nota de voz")));
    await act(async () => fireEvent.click(boton("otra")));
    await act(async () => abrirlo(adaptador));
    expect(tira()).toBeNull();
    expect(m.llamadas).toEqual(["start", "cancel"]);
  });

  it("the microphone takes the send button's place only while there is nothing to send", async () => {
    const m = microfono();
    await montarCompositor({ voz: m.puerto });
    fireEvent.change(screen.getByRole("textbox", { name: "Mensaje" }), { target: { value: "hola" } });
    expect(screen.queryByRole("button", { name: "Grabar una nota de voz" })).toBeNull();
    expect(boton("Enviar (Enter)")).toBeEnabled();
  });
});
