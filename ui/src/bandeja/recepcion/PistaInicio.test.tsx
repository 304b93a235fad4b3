import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import { transporte } from "../../datos/inicioBandeja";
import { crearTraducciones } from "../../i18n/traducciones";
import { muestraPista, type Arranque, type EstadoInicio } from "./pasos";
import { PistaInicio } from "./PistaInicio";
import { useInicio, type PuertoInicio } from "./useInicio";

function diferido<T>() {
  let resolver!: (v: T) => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<T>((ok, mal) => {
    resolver = ok;
    rechazar = mal;
  });
  return { promesa, resolver, rechazar };
}

const control: { actual: { revalidar: () => void } | null } = { actual: null };

function Prueba({ puerto, registrarFallo }: { puerto: PuertoInicio | null; registrarFallo: (f: unknown) => void }) {
  const inicio = useInicio(puerto, registrarFallo);
  useEffect(() => {
    control.actual = inicio;
  });
  return muestraPista(inicio.estado, true) ? <PistaInicio estado={inicio.estado} revisar={inicio.revisar} /> : null;
}

function montar(puerto: PuertoInicio | null) {
  const registrarFallo = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <Prueba puerto={puerto} registrarFallo={registrarFallo} />
    </I18nextProvider>,
  );
  return registrarFallo;
}

const marcas = () =>
  screen
    .getAllByRole("listitem")
    .map((li) => [li.getAttribute("data-paso"), li.querySelector("[data-estado]")?.textContent]);

afterEach(() => {
  vi.useRealTimers();
  control.actual = null;
});

describe("the first-run hint", () => {
  it("shows a new installation with one agent and a linked number as two steps done and one missing", async () => {
    montar({
      arranque: () => Promise.resolve({ agentes: 1, conversaciones: 0 }),
      transporte: () => Promise.resolve("vinculado"),
    });
    expect(screen.getByText("Revisando cómo está esta instalación…")).toBeTruthy();
    expect(await screen.findByRole("heading", { name: "Aquí aparecerán tus conversaciones" })).toBeTruthy();
    expect(marcas()).toEqual([
      ["agente", "Listo"],
      ["whatsapp", "Listo"],
      ["conversaciones", "Falta"],
    ]);
    const [, whatsapp, conversaciones] = screen.getAllByRole("listitem");
    expect(within(whatsapp!).getByText("WhatsApp está vinculado en esta computadora.")).toBeTruthy();
    expect(within(whatsapp!).getByText(/La conexión a WhatsApp usa un canal no oficial\./).tagName).toBe("STRONG");
    expect(within(conversaciones!).getByText(/El agente solo responde con la app abierta\./)).toBeTruthy();
  });

  it.each<{
    caso: string;
    arranque: Arranque;
    transporte: () => Promise<never> | Promise<string>;
    esperado: string[][];
  }>([
    {
      caso: "no agent, unlinked",
      arranque: { agentes: 0, conversaciones: 0 },
      transporte: () => Promise.resolve("desvinculado"),
      esperado: [
        ["Falta", "Creá un agente desde Configuración → Configurar agente."],
        ["Falta", "Vinculalo desde Configuración → Configurar agente → WhatsApp."],
      ],
    },
    {
      caso: "three agents, failed link read",
      arranque: { agentes: 3, conversaciones: 0 },
      transporte: () => Promise.reject(new Error("núcleo caído")),
      esperado: [
        ["Listo", "Hay 3 agentes activos."],
        ["No se sabe", "No se pudo confirmar el estado de WhatsApp. Esperá unos segundos y volvé a revisar."],
      ],
    },
  ])("marks each step: $caso", async ({ arranque, transporte: leerTransporte, esperado }) => {
    montar({ arranque: () => Promise.resolve(arranque), transporte: leerTransporte as PuertoInicio["transporte"] });
    await screen.findByRole("heading");
    const filas = screen.getAllByRole("listitem").slice(0, 2);
    expect(
      filas.map((li) => [li.querySelector("[data-estado]")?.textContent, li.querySelector("p")?.textContent]),
    ).toEqual(esperado);
  });

  it("counts a link read slower than 1,500 ms as unknown", async () => {
    vi.useFakeTimers();
    const nunca = new Promise<unknown>(() => undefined);
    const leido = transporte(() => nunca);
    await vi.advanceTimersByTimeAsync(1_499);
    let valor: string | null = null;
    void leido.then((v) => (valor = v));
    await vi.advanceTimersByTimeAsync(1);
    expect(valor).toBe("desconocido");
    await expect(transporte(() => Promise.resolve({ sesionGuardada: false }))).resolves.toBe("desvinculado");
    await expect(transporte(() => Promise.resolve({ sesionGuardada: "true" }))).resolves.toBe("desconocido");
  });

  it("reports a failed check and reads again visibly on request", async () => {
    const arranque = vi
      .fn<PuertoInicio["arranque"]>()
      .mockRejectedValueOnce(new Error("base cerrada"))
      .mockResolvedValue({ agentes: 1, conversaciones: 0 });
    const registrarFallo = montar({ arranque, transporte: () => Promise.resolve("vinculado") });
    expect((await screen.findByRole("alert")).textContent).toBe(
      "No se pudo revisar esta instalación, así que no se sabe si es la primera vez que la abrís: Volvé a intentarlo. Si continúa, cerrá y abrí la app.",
    );
    expect(registrarFallo).toHaveBeenCalledWith(new Error("base cerrada"));
    fireEvent.click(screen.getByRole("button", { name: "Volver a revisar" }));
    expect(screen.getByText("Revisando cómo está esta instalación…")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Volver a revisar" })).toBeNull();
    expect(await screen.findByRole("heading")).toBeTruthy();
  });

  it("re-reads silently only while it may still matter, and keeps the newest answer", async () => {
    const respuestas: ReturnType<typeof diferido<Arranque>>[] = [];
    const arranque = vi.fn(() => {
      const d = diferido<Arranque>();
      respuestas.push(d);
      return d.promesa;
    });
    montar({ arranque, transporte: () => Promise.resolve("vinculado") });
    await act(async () => respuestas[0]!.resolver({ agentes: 1, conversaciones: 0 }));
    expect(screen.getByRole("heading")).toBeTruthy();

    // Two silent reads cross: the view stays until an answer, and the older one is dropped.
    act(() => control.actual!.revalidar());
    act(() => control.actual!.revalidar());
    expect(arranque).toHaveBeenCalledTimes(3);
    expect(screen.getByRole("heading")).toBeTruthy();
    await act(async () => respuestas[2]!.resolver({ agentes: 1, conversaciones: 4 }));
    await act(async () => respuestas[1]!.resolver({ agentes: 1, conversaciones: 0 }));
    // Conversations exist: no longer the first time, so the hint goes and silent reads stop.
    expect(screen.queryByRole("heading")).toBeNull();
    act(() => control.actual!.revalidar());
    expect(arranque).toHaveBeenCalledTimes(3);
  });

  it("does not ask the channel once conversations exist, where its steps never show", async () => {
    const leerTransporte = vi.fn(() => Promise.resolve<"vinculado">("vinculado"));
    const arranque = vi.fn(() => Promise.resolve({ agentes: 1, conversaciones: 2 }));
    montar({ arranque, transporte: leerTransporte });
    await waitFor(() => expect(arranque).toHaveBeenCalledTimes(1));
    await act(async () => undefined);
    // The reading text shows until the answer is applied.
    await waitFor(() => expect(screen.queryByText("Revisando cómo está esta instalación…")).toBeNull());
    expect(leerTransporte).not.toHaveBeenCalled();
  });

  it("never shows without a port", () => {
    montar(null);
    act(() => control.actual!.revalidar());
    expect(document.body.textContent).toBe("");
  });
});

describe("when the hint shows", () => {
  const LISTO = (primeraVez: boolean): EstadoInicio => ({ fase: "listo", primeraVez, pasos: [] });
  it.each<{ estado: EstadoInicio; vacia: boolean; muestra: boolean }>([
    { estado: { fase: "sin_puerto" }, vacia: true, muestra: false },
    { estado: { fase: "fallo" }, vacia: false, muestra: true },
    { estado: { fase: "leyendo" }, vacia: true, muestra: true },
    { estado: { fase: "leyendo" }, vacia: false, muestra: false },
    { estado: LISTO(true), vacia: true, muestra: true },
    { estado: LISTO(true), vacia: false, muestra: false },
    { estado: LISTO(false), vacia: true, muestra: false },
  ])("$estado.fase, empty list $vacia → $muestra", ({ estado, vacia, muestra }) => {
    expect(muestraPista(estado, vacia)).toBe(muestra);
  });
});
