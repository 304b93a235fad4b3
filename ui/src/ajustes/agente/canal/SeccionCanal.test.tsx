import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../../../datos/base";
import { migrar } from "../../../datos/migrar";
import { MIGRACIONES } from "../../../datos/migraciones";
import { crearPuertos, ProveedorPuertos } from "../../../datos/puertos";
import { NucleoFalso, sqlDe } from "../../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../../i18n/traducciones";
import { VentanaAjustes } from "../../VentanaAjustes";
import { pantallasAgente } from "../pantallaAgente";

const AHORA = "2026-12-16T07:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const ESPERA = { timeout: 20_000 };

async function montar() {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}')`,
  );
  const puertos = crearPuertos(nucleo.invocar);
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorPuertos puertos={puertos}>
        <VentanaAjustes seccionInicial="whatsapp" pantallas={pantallasAgente(puertos)} alCerrar={() => undefined} />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
  return nucleo;
}

const canal = (n: NucleoFalso) => n.consultar("SELECT agente_id, agente_pendiente FROM dulvo_canal");

describe("the WhatsApp section of the agent", { timeout: 60_000 }, () => {
  it("assigns the channel to the agent, then frees it only after the owner confirms", async () => {
    const nucleo = await montar();
    await screen.findByText(/no entran en la bandeja/, {}, ESPERA);
    fireEvent.click(screen.getByRole("button", { name: "Asignar el WhatsApp a Ana" }));

    expect(await screen.findByRole("button", { name: "Ana ya tiene el WhatsApp" }, ESPERA)).toBeDisabled();
    expect(screen.getByText("El WhatsApp lo atiende Ana.")).toBeInTheDocument();
    expect(canal(nucleo)).toEqual([{ agente_id: "a1", agente_pendiente: null }]);

    fireEvent.click(screen.getByRole("button", { name: "Quitar la asignación" }));
    expect(screen.getByText(/¿Quitar el WhatsApp a Ana\?/)).toBeInTheDocument();
    expect(canal(nucleo)).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(screen.queryByText(/¿Quitar el WhatsApp a Ana\?/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Quitar la asignación" }));
    fireEvent.keyDown(screen.getByText(/¿Quitar el WhatsApp a Ana\?/), { key: "Escape" });
    expect(screen.queryByText(/¿Quitar el WhatsApp a Ana\?/)).toBeNull();
    expect(screen.getByRole("button", { name: "Quitar la asignación" })).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Quitar la asignación" }));
    fireEvent.click(screen.getByRole("button", { name: "Quitar la asignación" }));
    await screen.findByText(/no entran en la bandeja/, {}, ESPERA);
    expect(canal(nucleo)).toEqual([]);
    expect(screen.getByRole("button", { name: "Asignar el WhatsApp a Ana" })).toBeEnabled();
  });

  it("shows the safe error, never the failure's text, when the assignment cannot be written", async () => {
    const nucleo = await montar();
    nucleo.fallarCuando((l) => (sqlDe(l) ?? "").includes("INSERT INTO dulvo_canal"), "disco lleno");
    // The button is there, disabled, until the owner is read.
    await screen.findByText(/no entran en la bandeja/, {}, ESPERA);
    fireEvent.click(screen.getByRole("button", { name: "Asignar el WhatsApp a Ana" }));
    const alerta = await screen.findByRole("alert", {}, ESPERA);
    expect(alerta).toHaveTextContent("Volvé a intentarlo. Si continúa, cerrá y abrí la app.");
    expect(alerta).not.toHaveTextContent("disco lleno");
    await waitFor(() => expect(screen.getByRole("button", { name: "Asignar el WhatsApp a Ana" })).toBeEnabled());
    expect(canal(nucleo)).toEqual([]);
  });
});
