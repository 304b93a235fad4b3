import { render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";

import { crearBase } from "../../../datos/base";
import type { ClienteContenedor } from "../../../datos/contenedores";
import { crearPuertoDocumentos, type PuertoDocumentos } from "../../../datos/documentos";
import { migrar } from "../../../datos/migrar";
import { MIGRACIONES } from "../../../datos/migraciones";
import { NucleoFalso, sqlDe } from "../../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../../i18n/traducciones";
import { DocumentosAgente } from "./DocumentosAgente";

const AHORA = "2026-12-16T07:00:00.000Z";
const ESPERA = { timeout: 20_000 };

function contenedorEnMemoria(): ClienteContenedor {
  const archivos = new Map<string, Uint8Array>();
  return {
    guardar: async (nombre, bytes) => (archivos.set(`documentos/${nombre}`, bytes), `documentos/${nombre}`),
    leer: async (ruta) => archivos.get(ruta) ?? Promise.reject(new Error("archivo ausente")),
    listar: async () => [...archivos.keys()],
    borrar: async (ruta) => void archivos.delete(ruta),
  };
}

async function montar(sembrar: (p: PuertoDocumentos) => Promise<unknown>, fallarLectura = false) {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}')`,
  );
  const base = crearBase(nucleo.invocar);
  const puerto = crearPuertoDocumentos({ base: async () => base, contenedor: contenedorEnMemoria() });
  await sembrar(puerto);
  if (fallarLectura) nucleo.fallarCuando((l) => (sqlDe(l) ?? "").includes("FROM dulvo_documentos"), "disco roto", 10);
  let lecturasIndexador = 0;
  const indexador = {
    estado: async () => {
      lecturasIndexador++;
      return null;
    },
    reintentarModelo: async () => true,
  };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <DocumentosAgente agenteId="a1" puerto={puerto} indexador={indexador} registrarFallo={() => undefined} />
    </I18nextProvider>,
  );
  return { lecturas: () => lecturasIndexador };
}

const seccion = () => document.querySelector("[data-documentos-agente]")!;

describe("the agent's documents in its settings", { timeout: 60_000 }, () => {
  it("asks the indexer nothing while the agent has no documents", async () => {
    const { lecturas } = await montar(async () => undefined);
    await waitFor(() => expect(seccion()).toHaveAttribute("data-documentos-agente", "listo"), ESPERA);
    expect(lecturas()).toBe(0);
  });

  it("lists a document and follows the indexer while there is one", async () => {
    const { lecturas } = await montar((p) =>
      p.subir("a1", { name: "precios.txt", mimeType: "text/plain", bytes: new TextEncoder().encode("Mate: 10") }),
    );
    await screen.findByText("precios.txt", {}, ESPERA);
    await waitFor(() => expect(lecturas()).toBeGreaterThan(0), ESPERA);
  });

  it("shows the safe failure text when the list cannot be read", async () => {
    await montar(async () => undefined, true);
    expect(await screen.findByRole("alert", {}, ESPERA)).toHaveTextContent(
      "Volvé a intentarlo. Si continúa, cerrá y abrí la app.",
    );
  });
});
