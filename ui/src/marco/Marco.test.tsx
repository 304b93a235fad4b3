import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { StrictMode, useEffect } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../datos/base";
import { migrar } from "../datos/migrar";
import { MIGRACIONES } from "../datos/migraciones";
import { crearPuertos, ProveedorPuertos } from "../datos/puertos";
import { NucleoFalso, sqlDe } from "../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../i18n/traducciones";
import { grabacionAbierta, registrarGrabacion } from "../bandeja/voz/registro";
import { useMarco } from "./contexto";
import { Marco, type Escuchar, type PropsMarco } from "./Marco";
import { propsMarco } from "./prueba/propsMarco";
import { instalarTeclado } from "./teclado";

const AHORA = "2026-12-16T07:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const ESPERA = { timeout: 20_000 };

async function nucleoConEsquema(conAgente: boolean): Promise<NucleoFalso> {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  if (conAgente) {
    nucleo.preparar(
      `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}')`,
    );
  }
  nucleo.llamadas.length = 0;
  return nucleo;
}

function montar(nucleo: NucleoFalso, cambios: Partial<PropsMarco> = {}) {
  const puertos = crearPuertos(nucleo.invocar);
  const traducciones = crearTraducciones("es");
  const props = propsMarco(cambios);
  const arbol = (p: PropsMarco) => (
    <StrictMode>
      <I18nextProvider i18n={traducciones}>
        <ProveedorPuertos puertos={puertos}>
          <Marco {...p} />
        </ProveedorPuertos>
      </I18nextProvider>
    </StrictMode>
  );
  const r = render(arbol(props));
  return { ...r, props, volver: (c: Partial<PropsMarco>) => r.rerender(arbol({ ...props, ...c })) };
}

const pestana = (nombre: string) => within(screen.getByRole("navigation")).getByRole("button", { name: nombre });

describe("the frame", { timeout: 60_000 }, () => {
  it("without an agent lands once on the guide and shows the closed card elsewhere", async () => {
    const nucleo = await nucleoConEsquema(false);
    montar(nucleo);

    await waitFor(() => expect(pestana("Agentes")).toHaveAttribute("aria-current", "page"), ESPERA);
    for (const nombre of ["Operación", "Probar", "Orvia"]) {
      expect(pestana(nombre)).toHaveAttribute("data-cerrada", "si");
      expect(pestana(nombre)).toHaveAttribute("aria-disabled", "true");
    }
    expect(pestana("Feedback")).not.toHaveAttribute("data-cerrada");

    const medidas = () => nucleo.sentencias().filter((s) => s.includes("FROM dulvo_cuenta")).length;
    const antes = medidas();
    fireEvent.click(pestana("Operación"));
    expect(pestana("Operación")).toHaveAttribute("aria-current", "page");
    const tarjeta = await screen.findByText(/Para comenzar a usar Tirsa Dulvo primero tenés que/, {}, ESPERA);
    // Entering the inbox measures again; the user stays where they went.
    await waitFor(() => expect(medidas()).toBeGreaterThan(antes), ESPERA);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(pestana("Operación")).toHaveAttribute("aria-current", "page");

    fireEvent.click(within(tarjeta).getByRole("button", { name: "activar un agente" }));
    expect(pestana("Agentes")).toHaveAttribute("aria-current", "page");
    await waitFor(
      () =>
        expect(nucleo.llamadas.filter((l) => l.comando === "dulvo_bandeja_estado").at(-1)?.args).toEqual({
          textos: {
            titulo: "Tirsa Dulvo: La IA no contesta: faltan los primeros pasos",
            estado: "La IA no contesta: faltan los primeros pasos",
            abrir: "Abrir Tirsa Dulvo",
            salir: "Salir de Tirsa Dulvo…",
          },
          contestando: false,
        }),
      ESPERA,
    );
  });

  it("says once the store is ready that an area without its screen is not available in this version", async () => {
    const nucleo = await nucleoConEsquema(true);
    montar(nucleo);
    await waitFor(() => expect(pestana("Operación")).toHaveAttribute("aria-current", "page"), ESPERA);
    for (const nombre of ["Probar", "Orvia", "Feedback"]) {
      fireEvent.click(pestana(nombre));
      expect(await screen.findByText("Esta área no está disponible en esta versión.", {}, ESPERA)).toBeVisible();
      expect(screen.queryByText("Cargando…")).toBeNull();
    }
  });

  it("migrates a new store before the first area reads it", async () => {
    const nucleo = await NucleoFalso.crear();
    montar(nucleo);
    await waitFor(() => expect(pestana("Agentes")).toHaveAttribute("aria-current", "page"), ESPERA);
    const sentencias = nucleo.sentencias();
    const ultimaMigracion = sentencias.lastIndexOf(`PRAGMA user_version = ${MIGRACIONES.length}`);
    expect(ultimaMigracion).toBeGreaterThan(0);
    const primeraLectura = sentencias.findIndex((s) => s.startsWith("SELECT id FROM dulvo_agentes WHERE deleted_at"));
    expect(primeraLectura).toBeGreaterThan(ultimaMigracion);
  });

  it("shows a failed readiness with its text, and a retry prepares the store", async () => {
    const nucleo = await NucleoFalso.crear();
    nucleo.fallarCuando((l) => sqlDe(l) === "PRAGMA user_version", "disco lleno");
    montar(nucleo);

    const aviso = await screen.findByRole("alert", {}, ESPERA);
    // The runner's own text for the failed read is what the user sees.
    expect(within(aviso).getByText("no se pudo leer PRAGMA user_version")).toBeInTheDocument();
    expect(nucleo.llamadas.some((l) => l.comando === "dulvo_ui_registrar_fallo")).toBe(true);

    fireEvent.click(within(aviso).getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(pestana("Agentes")).toHaveAttribute("aria-current", "page"), ESPERA);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(nucleo.consultar("PRAGMA user_version")).toEqual([{ user_version: MIGRACIONES.length }]);
  });

  it("opens the feedback area by its action, and gives the areas the ways to the e-mail settings and the engine step", async () => {
    const nucleo = await nucleoConEsquema(true);
    function Orvia() {
      const marco = useMarco();
      return (
        <>
          <button type="button" onClick={marco?.irACorreo}>
            Configurar el correo
          </button>
          <button type="button" onClick={marco?.irAMotor}>
            Conectar la IA
          </button>
        </>
      );
    }
    const { props } = montar(nucleo, { pantallas: { orvia: <Orvia />, feedback: <p>formulario</p> } });
    await waitFor(() => expect(pestana("Operación")).toHaveAttribute("aria-current", "page"), ESPERA);
    act(() => void props.acciones.invocar("feedback"));
    expect(pestana("Feedback")).toHaveAttribute("aria-current", "page");
    expect(await screen.findByText("formulario")).toBeVisible();
    fireEvent.click(pestana("Orvia"));
    let correo = 0;
    props.acciones.registrar("ajustesCorreo", () => correo++);
    fireEvent.click(await screen.findByRole("button", { name: "Configurar el correo" }));
    expect(correo).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Conectar la IA" }));
    await waitFor(() => expect(document.querySelector("main")).toHaveAttribute("data-area", "activacion"));
  });

  it("runs a search asked for before the inbox registered, once it does, and drops it on leaving", async () => {
    const nucleo = await nucleoConEsquema(true);
    const busquedas: string[] = [];
    function Bandeja({ nombre }: { nombre: string }) {
      const marco = useMarco();
      useEffect(() => marco?.registrarBusqueda(() => busquedas.push(nombre)), [marco, nombre]);
      return <p>bandeja</p>;
    }
    const { props, volver } = montar(nucleo);
    const quitarTeclado = instalarTeclado(window, props.acciones, { mac: false, menuNativo: false });
    await waitFor(() => expect(nucleo.sentencias().some((s) => s.includes("ai_enabled"))).toBe(true), ESPERA);

    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(busquedas).toEqual([]);
    volver({ pantallas: { operacion: <Bandeja nombre="primera" /> } });
    await screen.findByText("bandeja");
    expect(busquedas).toEqual(["primera"]);
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(busquedas).toEqual(["primera", "primera"]);

    // A search asked for and then left behind is not run by the next inbox.
    volver({ pantallas: {} });
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    fireEvent.click(pestana("Probar"));
    fireEvent.click(pestana("Operación"));
    volver({ pantallas: { operacion: <Bandeja nombre="segunda" /> } });
    await screen.findByText("bandeja");
    expect(busquedas).toEqual(["primera", "primera"]);

    // Outside the inbox the key does nothing.
    fireEvent.click(pestana("Orvia"));
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(busquedas).toEqual(["primera", "primera"]);
    quitarTeclado();
  });

  it("leaving the inbox while a voice note is recorded asks first; keep recording stays, discard leaves", async () => {
    const nucleo = await nucleoConEsquema(true);
    const hecho: string[] = [];
    montar(nucleo, { pantallas: { operacion: <p>bandeja</p> } });
    await screen.findByText("bandeja", undefined, ESPERA);
    const quitar = registrarGrabacion({
      pausar: () => Promise.resolve(hecho.push("pausar") > 0),
      seguir: () => Promise.resolve(void hecho.push("seguir")),
      descartar: () => Promise.resolve(void hecho.push("descartar")),
    });

    fireEvent.click(pestana("Orvia"));
    await screen.findByRole("alertdialog", { name: "¿Descartar la nota de voz?" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Seguir grabando" })));
    expect(hecho).toEqual(["pausar", "seguir"]);
    expect(screen.getByText("bandeja")).toBeInTheDocument();

    fireEvent.click(pestana("Orvia"));
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Descartar y salir" })));
    await waitFor(() => expect(screen.queryByText("bandeja")).toBeNull());
    expect(hecho).toEqual(["pausar", "seguir", "pausar", "descartar"]);
    expect(grabacionAbierta()).toBeNull();
    quitar();
  });

  it("opens the inbox at the companion CRM's request, each request seen again", async () => {
    const nucleo = await nucleoConEsquema(true);
    let emitir: (carga: unknown) => void = () => undefined;
    const escuchar: Escuchar = async (evento, manejador) => {
      if (evento === "dulvo-crm-abrir") emitir = manejador;
      return () => undefined;
    };
    const pedidos: unknown[] = [];
    function Bandeja() {
      const pedido = useMarco()?.pedidoCrm;
      useEffect(() => {
        if (pedido && pedidos.at(-1) !== pedido) pedidos.push(pedido);
      }, [pedido]);
      return null;
    }
    montar(nucleo, { escuchar, pantallas: { operacion: <Bandeja /> } });
    await waitFor(() => expect(nucleo.sentencias().some((s) => s.includes("ai_enabled"))).toBe(true), ESPERA);
    fireEvent.click(pestana("Feedback"));

    act(() => emitir({ conversacionId: "" }));
    expect(pestana("Feedback")).toHaveAttribute("aria-current", "page");
    act(() => emitir({ conversacionId: "cv_1" }));
    expect(pestana("Operación")).toHaveAttribute("aria-current", "page");
    act(() => emitir({ conversacionId: "cv_1" }));
    await waitFor(() => expect(pedidos).toHaveLength(2), ESPERA);
    expect(pedidos).toEqual([
      { canal: "whatsapp", conversacionId: "cv_1", n: 1 },
      { canal: "whatsapp", conversacionId: "cv_1", n: 2 },
    ]);
  });
});
