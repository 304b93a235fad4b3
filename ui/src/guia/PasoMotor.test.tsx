import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import { crearBase } from "../datos/base";
import { migrar } from "../datos/migrar";
import { MIGRACIONES } from "../datos/migraciones";
import { NucleoFalso, type Llamada } from "../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../i18n/traducciones";
import type { Medicion, Motor } from "./motorIa";
import { PasoMotor } from "./PasoMotor";
import { crearPuertoCli, PROMPT_PRUEBA, type PuertoCli } from "./puertoCli";

const AHORA = "2026-12-16T07:00:00.000Z";
const ESPERA = { timeout: 20_000 };

/** The engines as the core reports them, changed by each test as the fake engine programs would behave. */
interface Motores {
  ruta: Record<Motor, string | null>;
  medicion: Record<Motor, Partial<Medicion>>;
  progreso: unknown[];
  login: unknown[];
  generar: unknown;
}

function medido(cli: Motor, m: Partial<Medicion>) {
  return { cli, estado: "disponible", detalle: "", ruta: `/opt/${cli}`, version: "1.0", listo: true, ...m };
}

async function preparar(agente: { cli?: Motor; elegido?: boolean } = {}) {
  const nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, created_at, updated_at) VALUES ('a1', 'Ana', '${agente.cli ?? "claude"}', ${agente.elegido ? 1 : 0}, '${AHORA}', '${AHORA}')`,
  );
  const m: Motores = {
    ruta: { claude: "/opt/claude", codex: "/opt/codex" },
    medicion: { claude: {}, codex: {} },
    progreso: [],
    login: [],
    generar: { salida: { status: 0, agotado: false, abortado: false, error: null }, texto: "OK" },
  };
  const cli = (l: Llamada) => l.args["cli"] as Motor;
  const es = (c: string) => (l: Llamada) => l.comando === c;
  nucleo.responderCuando(es("dulvo_motor_ubicar"), (l) => m.ruta[cli(l)], Infinity);
  nucleo.responderCuando(
    es("dulvo_estado_ia_comprobar"),
    (l) =>
      m.ruta[cli(l)] === null
        ? medido(cli(l), { estado: "ausente", listo: false })
        : medido(cli(l), m.medicion[cli(l)]),
    Infinity,
  );
  nucleo.responderCuando(
    es("dulvo_estado_ia_registrar_prueba"),
    (l) => medido(cli(l), { ...m.medicion[cli(l)], listo: l.args["termino"] === true }),
    Infinity,
  );
  nucleo.responderCuando(es("dulvo_motor_generar"), () => m.generar, Infinity);
  nucleo.responderCuando(es("dulvo_motor_instalar"), () => true, Infinity);
  nucleo.responderCuando(
    es("dulvo_motor_instalar_progreso"),
    () => (m.progreso.length > 1 ? m.progreso.shift() : (m.progreso[0] ?? null)),
    Infinity,
  );
  nucleo.responderCuando(
    es("dulvo_motor_login_estado"),
    () => (m.login.length > 1 ? m.login.shift() : (m.login[0] ?? { activo: false })),
    Infinity,
  );
  nucleo.responderCuando(es("dulvo_motor_iniciar_sesion"), () => null, Infinity);
  nucleo.responderCuando(es("dulvo_motor_login_codigo"), () => null, Infinity);
  nucleo.responderCuando(es("dulvo_motor_login_cancelar"), () => null, Infinity);
  const puerto = crearPuertoCli(nucleo.invocar, () => Promise.resolve(base));
  return { nucleo, m, puerto };
}

function montar(
  puerto: PuertoCli,
  onCambio: () => void = () => undefined,
  asegurarAgente: () => Promise<{ id: string }> = () => Promise.resolve({ id: "a1" }),
) {
  const continuar = vi.fn();
  const traducciones = crearTraducciones("es");
  // The host hands in new functions on every render, as the guide does.
  const arbol = () => (
    <I18nextProvider i18n={traducciones}>
      <PasoMotor
        puerto={puerto}
        asegurarAgente={asegurarAgente}
        continuar={continuar}
        onCambio={() => onCambio()}
        abrirEnlace={() => undefined}
      />
    </I18nextProvider>
  );
  const r = render(arbol());
  return { continuar, volver: () => r.rerender(arbol()) };
}

const tarjeta = (cli: Motor) => document.querySelector<HTMLElement>(`[data-motor="${cli}"]`)!;
const llamadas = (n: NucleoFalso, c: string) => n.llamadas.filter((l) => l.comando === c);

afterEach(() => {
  vi.useRealTimers();
});

describe("the engine step", { timeout: 60_000 }, () => {
  it("offers the installer for a missing engine, follows the download in MB and ends with the engine available", async () => {
    const { nucleo, m, puerto } = await preparar();
    m.ruta.claude = null;
    // Nothing runs when the installer first looks; then the download the owner starts.
    m.progreso = [
      null,
      { cli: "claude", fase: "descargando", hechos: 5_300_000, total: 52_428_800 },
      { cli: "claude", fase: "descargando", hechos: 5_300_000, total: 52_428_800 },
      { cli: "claude", fase: "listo", hechos: 52_428_800, total: 52_428_800 },
    ];
    montar(puerto);

    await waitFor(() => expect(tarjeta("claude")).toHaveAttribute("data-estado", "ausente"), ESPERA);
    const claude = within(tarjeta("claude"));
    expect(claude.getByText("Falta preparar Claude en esta computadora. Podés instalarlo desde acá.")).toBeVisible();
    expect(claude.getByRole("radio")).toBeDisabled();

    fireEvent.click(claude.getByRole("button", { name: "Instalar Claude" }));
    await waitFor(() => expect(claude.getByText("Descargando Claude… 5 de 50 MB")).toBeVisible(), ESPERA);
    m.ruta.claude = "/opt/claude";
    await waitFor(() => expect(tarjeta("claude")).toHaveAttribute("data-estado", "disponible"), ESPERA);
    expect(within(tarjeta("claude")).getByRole("radio")).toBeEnabled();
    expect(llamadas(nucleo, "dulvo_motor_instalar")).toEqual([
      { comando: "dulvo_motor_instalar", args: { cli: "claude" } },
    ]);
  });

  it("shows the sign-in box for a signed-out engine, sends the code without blanks and says when it was refused", async () => {
    const { nucleo, m, puerto } = await preparar();
    m.medicion.codex = { estado: "deslogueado", listo: false };
    montar(puerto);

    await waitFor(() => expect(tarjeta("codex")).toHaveAttribute("data-estado", "deslogueado"), ESPERA);
    const codex = within(tarjeta("codex"));
    m.login = [
      { activo: true, cli: "codex", pideCodigo: true, url: "https://falso.invalid/x", codigoRechazado: false },
    ];
    fireEvent.click(codex.getByRole("button", { name: "Conectar mi cuenta" }));
    const campo = await codex.findByPlaceholderText("Pegá el código acá", undefined, ESPERA);
    fireEvent.change(campo, { target: { value: " AB 12\tcd " } });
    m.login = [{ activo: true, cli: "codex", pideCodigo: true, url: "https://falso.invalid/x", codigoRechazado: true }];
    fireEvent.click(codex.getByRole("button", { name: "Confirmar código" }));
    await waitFor(
      () =>
        expect(
          codex.getByText("Ese código no sirvió. Copialo completo desde la página y pegalo de nuevo."),
        ).toBeVisible(),
      ESPERA,
    );
    expect(llamadas(nucleo, "dulvo_motor_login_codigo").map((l) => l.args)).toEqual([{ codigo: "AB12cd" }]);
    expect(llamadas(nucleo, "dulvo_motor_iniciar_sesion").map((l) => l.args)).toEqual([{ cli: "codex" }]);
  });

  it("runs exactly one answer test for a signed-in engine not yet shown to answer, and no other within 120 s", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { nucleo, m, puerto } = await preparar({ cli: "claude", elegido: true });
    m.medicion.claude = { listo: false };
    m.generar = { salida: { status: 1, agotado: false, abortado: false, error: null }, texto: "" };
    montar(puerto);

    await waitFor(() => expect(llamadas(nucleo, "dulvo_motor_generar")).toHaveLength(1), ESPERA);
    expect(llamadas(nucleo, "dulvo_motor_generar")[0]!.args).toEqual({
      bin: "claude",
      ruta: "/opt/claude",
      prompt: PROMPT_PRUEBA,
      timeoutMs: 60_000,
    });
    await waitFor(() => expect(llamadas(nucleo, "dulvo_estado_ia_registrar_prueba")).toHaveLength(1), ESPERA);
    expect(llamadas(nucleo, "dulvo_estado_ia_registrar_prueba")[0]!.args).toEqual({ cli: "claude", termino: false });

    // The engine is checked again (the frame's focus check) and still stands recovering: not within 120 s.
    await act(() => vi.advanceTimersByTimeAsync(100_000));
    await act(() => puerto.comprobar("claude", "foco"));
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(llamadas(nucleo, "dulvo_motor_generar")).toHaveLength(1);

    await act(() => vi.advanceTimersByTimeAsync(20_000));
    await act(() => puerto.comprobar("claude", "foco"));
    await waitFor(() => expect(llamadas(nucleo, "dulvo_motor_generar")).toHaveLength(2), ESPERA);
  });

  it("saves the chosen engine for the agent and checks it", async () => {
    const { nucleo, puerto } = await preparar();
    const { continuar } = montar(puerto);
    const boton = await screen.findByRole("button", { name: "Elegí una IA para continuar" }, ESPERA);
    expect(boton).toBeDisabled();

    await waitFor(() => expect(within(tarjeta("codex")).getByRole("radio")).toBeEnabled(), ESPERA);
    fireEvent.click(within(tarjeta("codex")).getByRole("radio"));
    await waitFor(
      () =>
        expect(nucleo.consultar("SELECT cli, cli_elegido FROM dulvo_agentes WHERE id = 'a1'")).toEqual([
          { cli: "codex", cli_elegido: 1 },
        ]),
      ESPERA,
    );
    const seguir = await screen.findByRole("button", { name: "Continuar" }, ESPERA);
    expect(seguir).toHaveClass("guia-primario");
    fireEvent.click(seguir);
    expect(continuar).toHaveBeenCalledOnce();
  });

  it("keeps the cards shut until the agent is there when the engines were found first, and the pick then holds", async () => {
    const { nucleo, puerto } = await preparar({ cli: "claude", elegido: true });
    // The header's light finds the engines as the window opens, before the guide's agent exists.
    puerto.descubrimiento.iniciar();
    await puerto.descubrimiento.comprobarTodos();
    let darAgente = (): void => undefined;
    const agente = new Promise<{ id: string }>((r) => (darAgente = () => r({ id: "a1" })));
    montar(
      puerto,
      () => undefined,
      () => agente,
    );
    expect(within(tarjeta("codex")).getByRole("radio")).toBeDisabled();

    darAgente();
    await waitFor(() => expect(within(tarjeta("codex")).getByRole("radio")).toBeEnabled(), ESPERA);
    fireEvent.click(within(tarjeta("codex")).getByRole("radio"));
    expect(within(tarjeta("codex")).getByRole("radio")).toBeChecked();
    await waitFor(
      () =>
        expect(nucleo.consultar("SELECT cli, cli_elegido FROM dulvo_agentes WHERE id = 'a1'")).toEqual([
          { cli: "codex", cli_elegido: 1 },
        ]),
      ESPERA,
    );
    expect(within(tarjeta("codex")).getByRole("radio")).toBeChecked();
  });

  it("does its opening work once, however often the guide renders it again", async () => {
    const { nucleo, puerto } = await preparar({ cli: "codex", elegido: true });
    let volver = (): void => undefined;
    // Each change the step reports makes the guide render it again, as the frame's re-measuring does.
    ({ volver } = montar(puerto, () => volver()));
    await waitFor(() => expect(tarjeta("codex")).toHaveAttribute("data-estado", "disponible"), ESPERA);
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(llamadas(nucleo, "dulvo_estado_ia_comprobar").filter((l) => l.args["cli"] === "codex")).toHaveLength(2);
  });

  it("lets the owner go on without a ready engine", async () => {
    const { m, puerto } = await preparar({ cli: "claude", elegido: true });
    m.medicion.claude = { estado: "deslogueado", listo: false };
    montar(puerto);
    expect(await screen.findByRole("button", { name: "Continuar sin IA por ahora" }, ESPERA)).toBeEnabled();
  });
});
