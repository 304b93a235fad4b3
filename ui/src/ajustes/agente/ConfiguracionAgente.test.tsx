import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../../datos/base";
import { migrar } from "../../datos/migrar";
import { MIGRACIONES } from "../../datos/migraciones";
import { crearPuertos, ProveedorPuertos } from "../../datos/puertos";
import { NucleoFalso, sqlDe } from "../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../i18n/traducciones";
import { VentanaAjustes } from "../VentanaAjustes";
import { pantallasAgente } from "./pantallaAgente";

const AHORA = "2026-12-16T07:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const ESPERA = { timeout: 20_000 };

async function nucleoConAgente(): Promise<NucleoFalso> {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}')`,
  );
  nucleo.llamadas.length = 0;
  return nucleo;
}

function montar(nucleo: NucleoFalso) {
  const puertos = crearPuertos(nucleo.invocar);
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ProveedorPuertos puertos={puertos}>
        <VentanaAjustes seccionInicial="journey" pantallas={pantallasAgente(puertos)} alCerrar={() => undefined} />
      </ProveedorPuertos>
    </I18nextProvider>,
  );
}

const riel = (nombre: string) => within(screen.getByRole("navigation")).getByRole("button", { name: nombre });
const guardar = () => screen.getByRole("button", { name: "Guardar" });
const fila = (n: NucleoFalso, sql: string) => n.consultar(sql)[0] ?? {};

describe("the agent form in the settings window", { timeout: 60_000 }, () => {
  it("keeps an edit across its tabs, blocks Save without a zone and saves in four writes", async () => {
    const nucleo = await nucleoConAgente();
    montar(nucleo);
    const saludo = await screen.findByLabelText("Saludo", {}, ESPERA);
    fireEvent.change(saludo, { target: { value: "¡Hola! Soy Ana." } });

    fireEvent.click(riel("Traspaso"));
    fireEvent.click(riel("Seguimiento"));
    fireEvent.click(screen.getByRole("switch", { name: "Activar el seguimiento" }));
    expect(guardar()).toBeDisabled();
    expect(screen.getByText("Elegí la zona horaria en General para activar el seguimiento.")).toBeInTheDocument();

    fireEvent.click(riel("General"));
    fireEvent.change(screen.getByLabelText("Zona horaria del negocio"), { target: { value: "America/Bogota" } });
    fireEvent.click(riel("Recorrido del cliente"));
    expect(screen.getByLabelText("Saludo")).toHaveValue("¡Hola! Soy Ana.");
    fireEvent.click(guardar());

    await screen.findByText("Datos guardados", {}, ESPERA);
    expect(fila(nucleo, "SELECT greeting, timezone, enable_follow_up FROM dulvo_agente_config")).toEqual({
      greeting: "¡Hola! Soy Ana.",
      timezone: "America/Bogota",
      enable_follow_up: 1,
    });
    expect(fila(nucleo, "SELECT greeting FROM dulvo_agentes")).toEqual({ greeting: "¡Hola! Soy Ana." });
    // The context did not change, so it was not written.
    expect(nucleo.sentencias().some((s) => s.includes("SET context"))).toBe(false);
    expect(screen.getByRole("button", { name: "Cancelar" })).toBeDisabled();
  });

  it("keeps the first writes when the hand-over write fails, and the next Save writes the rest", async () => {
    const nucleo = await nucleoConAgente();
    montar(nucleo);
    fireEvent.change(await screen.findByLabelText("Saludo", {}, ESPERA), { target: { value: "Buenas" } });
    fireEvent.click(riel("Traspaso"));
    fireEvent.change(screen.getByLabelText("Mensaje para el cliente"), { target: { value: "Te paso con alguien" } });
    nucleo.fallarCuando((l) => (sqlDe(l) ?? "").includes("send_to_human_whatsapp_number"), "disco lleno");
    fireEvent.click(guardar());

    await screen.findByText("Volvé a intentarlo. Si continúa, cerrá y abrí la app.", {}, ESPERA);
    expect(fila(nucleo, "SELECT greeting, send_to_human_message FROM dulvo_agente_config")).toEqual({
      greeting: "Buenas",
      send_to_human_message: "",
    });
    expect(screen.getByRole("button", { name: "Cancelar" })).toBeEnabled();

    fireEvent.click(guardar());
    await screen.findByText("Datos guardados", {}, ESPERA);
    expect(fila(nucleo, "SELECT send_to_human_message FROM dulvo_agente_config")).toEqual({
      send_to_human_message: "Te paso con alguien",
    });
  });

  it("stores a Dominican alert number with its code and refuses an eleventh address", async () => {
    const nucleo = await nucleoConAgente();
    const diez = JSON.stringify(Array.from({ length: 10 }, (_, i) => `a${i}@x.test`));
    nucleo.preparar(
      `INSERT INTO dulvo_agente_config (agente_id, send_to_human_email, updated_at) VALUES ('a1', '${diez}', '${AHORA}')`,
    );
    montar(nucleo);
    await screen.findByLabelText("Saludo", {}, ESPERA);
    fireEvent.click(riel("Traspaso"));
    fireEvent.change(screen.getByLabelText("País"), { target: { value: "do" } });
    fireEvent.change(screen.getByLabelText("Número de WhatsApp"), { target: { value: "555-1234" } });
    fireEvent.click(screen.getByRole("button", { name: "Agregar número" }));
    expect(screen.getByText("+1-8095551234")).toBeInTheDocument();

    fireEvent.change(screen.getByLabelText("Dirección de correo"), { target: { value: "nueva@x.test" } });
    fireEvent.click(screen.getByRole("button", { name: "Agregar dirección" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Ya tenés 10 direcciones");

    fireEvent.click(guardar());
    await screen.findByText("Datos guardados", {}, ESPERA);
    expect(fila(nucleo, "SELECT send_to_human_whatsapp_number FROM dulvo_agente_config")).toEqual({
      send_to_human_whatsapp_number: '["1-8095551234"]',
    });
  });

  it("puts the stored name back when the name is left blank, writing nothing", async () => {
    const nucleo = await nucleoConAgente();
    montar(nucleo);
    fireEvent.click(await waitFor(() => riel("General")));
    const nombre = await screen.findByLabelText("Nombre del agente", {}, ESPERA);
    await waitFor(() => expect(nombre).toHaveValue("Ana"), ESPERA);
    fireEvent.change(nombre, { target: { value: "   " } });
    fireEvent.blur(nombre);
    expect(nombre).toHaveValue("Ana");
    expect(screen.getByText("El nombre del agente no puede quedar vacío: se dejó «Ana».")).toBeInTheDocument();
    expect(nucleo.sentencias().some((s) => s.includes("SET name"))).toBe(false);

    fireEvent.change(nombre, { target: { value: "  Luz " } });
    fireEvent.blur(nombre);
    await waitFor(() => expect(fila(nucleo, "SELECT name FROM dulvo_agentes")).toEqual({ name: "Luz" }), ESPERA);
    expect(nombre).toHaveValue("Luz");
  });
});
