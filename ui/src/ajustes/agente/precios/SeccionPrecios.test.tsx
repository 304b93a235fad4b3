import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../../../datos/base";
import { crearPuertoFuentePrecios } from "../../../datos/fuentePrecios";
import type { ConexionTienda } from "../../../datos/habilidades";
import { migrar } from "../../../datos/migrar";
import { MIGRACIONES } from "../../../datos/migraciones";
import { NucleoFalso, sqlDe } from "../../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../../i18n/traducciones";
import { SeccionPrecios } from "./SeccionPrecios";

const AHORA = "2026-12-16T07:00:00.000Z";
const ESPERA = { timeout: 20_000 };
const ENLAZADA: ConexionTienda = { ok: true, conectado: true, proveedor: "tiendanube" };
const SIN_TIENDA: ConexionTienda = { ok: true, conectado: false };
const CAIDA: ConexionTienda = { ok: false, clase: "sin_red", motivo: "sin red" };

async function preparar(fuente: "store" | "documents" | null, tienda: { actual: ConexionTienda }) {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}')`,
  );
  if (fuente) {
    nucleo.preparar(
      `INSERT INTO dulvo_agente_config (agente_id, price_source, updated_at) VALUES ('a1', '${fuente}', '${AHORA}')`,
    );
  }
  const base = crearBase(nucleo.invocar);
  const puerto = crearPuertoFuentePrecios({ base: async () => base, tienda: async () => tienda.actual });
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <SeccionPrecios agenteId="a1" puerto={puerto} registrarFallo={() => undefined} />
    </I18nextProvider>,
  );
  nucleo.llamadas.length = 0;
  return nucleo;
}

const tienda = () => screen.getByRole("radio", { name: /De mi tienda/ });
const documentos = () => screen.getByRole("radio", { name: /De mis documentos/ });
const escrituras = (n: NucleoFalso) =>
  n.sentencias().filter((s) => s.includes("price_source") && !s.startsWith("SELECT"));
const guardada = (n: NucleoFalso) => n.consultar("SELECT price_source FROM dulvo_agente_config")[0]?.["price_source"];

describe("the price source section", { timeout: 60_000 }, () => {
  it.each([
    { caso: "a linked store", conexion: ENLAZADA, habilitada: true, nota: null },
    { caso: "an account without a store", conexion: SIN_TIENDA, habilitada: false, nota: "Conectá una tienda" },
    { caso: "a failed store check", conexion: CAIDA, habilitada: false, nota: "No se pudo comprobar la conexión" },
  ])("offers the store option only with $caso", async ({ conexion, habilitada, nota }) => {
    await preparar(null, { actual: conexion });
    await waitFor(() => expect(documentos()).toBeChecked(), ESPERA);
    expect(documentos()).toBeEnabled();
    expect(tienda().hasAttribute("disabled")).toBe(!habilitada);
    expect(screen.getByText("Ahora el agente toma los precios de tus documentos.")).toBeInTheDocument();
    if (nota) expect(screen.getAllByText(new RegExp(nota)).length).toBeGreaterThan(0);
    expect(screen.queryByRole("button", { name: "Reintentar" }) === null).toBe(habilitada);
  });

  it("keeps a stored store choice whose store stopped answering, with the warning, and writes nothing", async () => {
    const nucleo = await preparar("store", { actual: CAIDA });
    await waitFor(() => expect(tienda()).toBeChecked(), ESPERA);
    expect(tienda()).toBeDisabled();
    expect(screen.getByRole("alert")).toHaveTextContent("Tu tienda no responde");
    expect(screen.getAllByText("No se pudo comprobar la conexión con tu tienda.").length).toBeGreaterThan(0);
    expect(escrituras(nucleo)).toEqual([]);
    expect(guardada(nucleo)).toBe("store");
  });

  it("saves a new choice at once and writes nothing for the stored one", async () => {
    const nucleo = await preparar(null, { actual: ENLAZADA });
    await waitFor(() => expect(tienda()).toBeEnabled(), ESPERA);
    fireEvent.click(documentos());
    expect(escrituras(nucleo)).toEqual([]);
    fireEvent.click(tienda());
    await screen.findByText("Guardado", {}, ESPERA);
    expect(tienda()).toBeChecked();
    expect(screen.getByText("Ahora el agente toma los precios de tu tienda.")).toBeInTheDocument();
    expect(guardada(nucleo)).toBe("store");
    const hechas = escrituras(nucleo).length;
    fireEvent.click(tienda());
    expect(escrituras(nucleo)).toHaveLength(hechas);
  });

  it("shows a failed save and a failed read without raw error text, and the retry reads again", async () => {
    const nucleo = await preparar(null, { actual: ENLAZADA });
    await waitFor(() => expect(tienda()).toBeEnabled(), ESPERA);
    nucleo.fallarCuando(
      (l) => (sqlDe(l) ?? "").includes("price_source") && !(sqlDe(l) ?? "").startsWith("SELECT"),
      "disco lleno",
    );
    fireEvent.click(tienda());
    await screen.findByText("No se pudo guardar de dónde salen los precios. Probá de nuevo.", {}, ESPERA);
    expect(documentos()).toBeChecked();
    expect(tienda()).toBeDisabled();
    expect(screen.queryByText(/disco lleno/)).toBeNull();

    nucleo.fallarCuando((l) => (sqlDe(l) ?? "").includes("SELECT price_source"), "disco roto");
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await screen.findByText("No se pudo leer de dónde salen los precios.", {}, ESPERA);
    expect(screen.queryByRole("radio")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(documentos()).toBeEnabled(), ESPERA);
    expect(guardada(nucleo)).toBeUndefined();
  });
});
