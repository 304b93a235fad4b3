import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../../../datos/base";
import { migrar } from "../../../datos/migrar";
import { MIGRACIONES } from "../../../datos/migraciones";
import { crearPuertos, ProveedorPuertos } from "../../../datos/puertos";
import { NucleoFalso, sqlDe, type Llamada } from "../../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../../i18n/traducciones";
import { VentanaAjustes } from "../../VentanaAjustes";
import { pantallasAgente } from "../pantallaAgente";

const AHORA = "2026-12-16T07:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const ESPERA = { timeout: 20_000 };

// Both engines installed, signed in and answering, as the core reports them.
async function montar() {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 0, '${AHORA}', '${AHORA}')`,
  );
  const cli = (l: Llamada) => l.args["cli"] as string;
  nucleo.responderCuando(
    (l) => l.comando === "dulvo_motor_ubicar",
    (l) => `/opt/${cli(l)}`,
    Infinity,
  );
  nucleo.responderCuando(
    (l) => l.comando === "dulvo_estado_ia_comprobar",
    (l) => ({ cli: cli(l), estado: "disponible", detalle: "", ruta: `/opt/${cli(l)}`, version: "1.0", listo: true }),
    Infinity,
  );
  const puertos = crearPuertos(nucleo.invocar);
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorPuertos puertos={puertos}>
        <VentanaAjustes seccionInicial="motor" pantallas={pantallasAgente(puertos)} alCerrar={() => undefined} />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
  return nucleo;
}

const eleccion = (n: NucleoFalso) => n.consultar("SELECT cli, cli_elegido FROM dulvo_agentes WHERE id = 'a1'")[0];
const comprobaciones = (n: NucleoFalso, motor: string) =>
  n.llamadas.filter((l) => l.comando === "dulvo_estado_ia_comprobar" && l.args["cli"] === motor).length;

describe("the engine section of the agent", { timeout: 60_000 }, () => {
  it("shows no engine until the owner picks one, then stores the pick and checks that engine", async () => {
    const nucleo = await montar();
    const codex = await screen.findByRole("radio", { name: "ChatGPT" }, ESPERA);
    await waitFor(() => expect(codex).toBeEnabled(), ESPERA);
    expect(screen.getByRole("radio", { name: "Claude" })).not.toBeChecked();
    expect(codex).not.toBeChecked();
    // The guide's way on does not belong in the settings.
    expect(screen.queryByRole("button", { name: /Continuar|Elegí/ })).toBeNull();

    fireEvent.click(codex);
    await waitFor(() => expect(eleccion(nucleo)).toEqual({ cli: "codex", cli_elegido: 1 }), ESPERA);
    await waitFor(() => expect(comprobaciones(nucleo, "codex")).toBeGreaterThan(0), ESPERA);
    expect(screen.getByRole("radio", { name: "ChatGPT" })).toBeChecked();
  });

  it("keeps the stored choice and checks nothing when the pick cannot be saved", async () => {
    const nucleo = await montar();
    const codex = await screen.findByRole("radio", { name: "ChatGPT" }, ESPERA);
    await waitFor(() => expect(codex).toBeEnabled(), ESPERA);
    // Discovery checks each engine once on opening; what follows a pick is counted from here.
    await waitFor(() => expect(comprobaciones(nucleo, "codex")).toBe(1), ESPERA);
    nucleo.fallarCuando((l) => (sqlDe(l) ?? "").includes("SET cli = ?"), "disco lleno");

    fireEvent.click(codex);
    await screen.findByText("Todavía no pudimos confirmar la conexión. Tirsa Dulvo seguirá intentándolo.", {}, ESPERA);
    expect(eleccion(nucleo)).toEqual({ cli: "claude", cli_elegido: 0 });
    expect(comprobaciones(nucleo, "codex")).toBe(1);
    expect(screen.queryByText(/disco lleno/)).toBeNull();
  });
});
