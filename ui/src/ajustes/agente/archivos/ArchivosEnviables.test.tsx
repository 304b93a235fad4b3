import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearPuertoArchivosAgente, MAXIMO_IMAGEN, MAXIMO_PDF } from "../../../datos/archivosAgente";
import { crearBase } from "../../../datos/base";
import type { ClienteContenedor } from "../../../datos/contenedores";
import { migrar } from "../../../datos/migrar";
import { MIGRACIONES } from "../../../datos/migraciones";
import { NucleoFalso } from "../../../datos/prueba/nucleoFalso";
import { crearTraducciones } from "../../../i18n/traducciones";
import { ArchivosEnviables } from "./ArchivosEnviables";

const AHORA = "2026-12-16T07:00:00.000Z";
const ESPERA = { timeout: 20_000 };

/** The sealed container as a map: what was kept, under which path. */
function contenedorEnMemoria(): ClienteContenedor & { readonly archivos: Map<string, Uint8Array> } {
  const archivos = new Map<string, Uint8Array>();
  return {
    archivos,
    guardar: async (nombre, bytes) => (archivos.set(`enviables/${nombre}`, bytes), `enviables/${nombre}`),
    leer: async (ruta) => {
      const b = archivos.get(ruta);
      if (!b) throw new Error("archivo ausente");
      return b;
    },
    listar: async () => [...archivos.keys()],
    borrar: async (ruta) => void archivos.delete(ruta),
  };
}

let creadas: string[];
let soltadas: string[];
beforeEach(() => {
  creadas = [];
  soltadas = [];
  let n = 0;
  vi.stubGlobal(
    "URL",
    Object.assign(URL, {
      createObjectURL: () => {
        const u = `blob:prueba/${++n}`;
        creadas.push(u);
        return u;
      },
      revokeObjectURL: (u: string) => void soltadas.push(u),
    }),
  );
});
afterEach(() => vi.unstubAllGlobals());

async function montar(sembrar?: (p: ReturnType<typeof crearPuertoArchivosAgente>) => Promise<unknown>) {
  const nucleo = await NucleoFalso.crear();
  await migrar(crearBase(nucleo.invocar), MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}')`,
  );
  const base = crearBase(nucleo.invocar);
  const contenedor = contenedorEnMemoria();
  const puerto = crearPuertoArchivosAgente({ base: async () => base, contenedor });
  await sembrar?.(puerto);
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ArchivosEnviables agenteId="a1" puerto={puerto} registrarFallo={() => undefined} />
    </I18nextProvider>,
  );
  return { nucleo, contenedor, puerto };
}

const entrada = () => document.querySelector<HTMLInputElement>("[data-enviables-entrada]")!;
const elegir = (nombre: string, tipo: string, bytes: number) =>
  fireEvent.change(entrada(), {
    target: { files: [new File([new Uint8Array(bytes).fill(7)], nombre, { type: tipo })] },
  });
const filas = (n: NucleoFalso) => n.consultar("SELECT nombre, descripcion, mime_type, size FROM dulvo_agente_archivos");

describe("the agent's sendable files", { timeout: 60_000 }, () => {
  it("suggests a name from the file, uploads it and lists it with its size and badge", async () => {
    const { nucleo, contenedor } = await montar();
    await screen.findByText("Todavía no hay archivos para enviar.", {}, ESPERA);
    elegir("lista_de--precios__2024.pdf", "application/pdf", 1_600);
    const nombre = await screen.findByLabelText("Nombre");
    expect(nombre).toHaveValue("lista de precios 2024");
    expect(screen.getByText("lista_de--precios__2024.pdf · 2 KB")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Descripción"), { target: { value: "Precios de mayo" } });
    fireEvent.click(screen.getByRole("button", { name: "Subir" }));

    expect(await screen.findByRole("status", {}, ESPERA)).toHaveTextContent("Se subió «lista de precios 2024».");
    const fila = (await screen.findByText("lista de precios 2024", {}, ESPERA)).closest("li")!;
    expect(within(fila).getByText("PDF")).toBeInTheDocument();
    expect(within(fila).getByText("2 KB")).toBeInTheDocument();
    expect(within(fila).getByText("Precios de mayo")).toBeInTheDocument();
    expect(filas(nucleo)).toEqual([
      { nombre: "lista de precios 2024", descripcion: "Precios de mayo", mime_type: "application/pdf", size: 1_600 },
    ]);
    expect([...contenedor.archivos.values()].map((b) => b.length)).toEqual([1_600]);
    expect(screen.queryByLabelText("Nombre")).toBeNull();
  });

  interface CasoRechazo {
    readonly caso: string;
    readonly archivo: readonly [nombre: string, tipo: string, bytes: number];
    readonly nombre?: string;
    readonly descripcion?: string;
    readonly texto: string;
  }
  const JPG = ["foto.jpg", "image/jpeg", 100] as const;
  it.each<CasoRechazo>([
    {
      caso: "a GIF",
      archivo: ["foto.gif", "image/gif", 10],
      texto: "Solo se pueden subir imágenes JPG o PNG y archivos PDF.",
    },
    { caso: "a 6 MiB PNG", archivo: ["foto.png", "image/png", 6 * 1_048_576], texto: "La imagen pesa más de 5 MB." },
    {
      caso: "a PDF over 16 MiB",
      archivo: ["guia.pdf", "application/pdf", MAXIMO_PDF + 1],
      texto: "El PDF pesa más de 16 MB.",
    },
    {
      caso: "a 121-character name",
      archivo: JPG,
      nombre: "n".repeat(121),
      texto: "Escribí un nombre de hasta 120 letras.",
    },
    {
      caso: "a 501-character description",
      archivo: JPG,
      descripcion: "d".repeat(501),
      texto: "La descripción puede tener hasta 500 letras.",
    },
    {
      caso: "another file's name in other letter case",
      archivo: JPG,
      nombre: "CATÁLOGO",
      texto: "Ya hay un archivo con ese nombre.",
    },
  ])("refuses $caso with its text and stores nothing", async (c) => {
    const { nucleo, contenedor } = await montar((p) =>
      p.subir("a1", { name: "c.pdf", mimeType: "application/pdf", bytes: new Uint8Array(10) }, "catálogo", ""),
    );
    await screen.findByText("catálogo", {}, ESPERA);
    elegir(...c.archivo);
    // A file of an unknown type is refused as soon as it is chosen.
    if (c.archivo[1] !== "image/gif") {
      if (c.nombre !== undefined)
        fireEvent.change(await screen.findByLabelText("Nombre"), { target: { value: c.nombre } });
      if (c.descripcion !== undefined) {
        fireEvent.change(await screen.findByLabelText("Descripción"), { target: { value: c.descripcion } });
      }
      fireEvent.click(await screen.findByRole("button", { name: "Subir" }));
    }
    expect(await screen.findByRole("alert", {}, ESPERA)).toHaveTextContent(c.texto);
    expect(filas(nucleo)).toHaveLength(1);
    expect(contenedor.archivos.size).toBe(1);
  });

  it("accepts a PDF of exactly 16 MiB and an image of exactly 5 MiB", async () => {
    const { nucleo } = await montar();
    await screen.findByText("Todavía no hay archivos para enviar.", {}, ESPERA);
    for (const [nombre, tipo, bytes] of [
      ["manual.pdf", "application/pdf", MAXIMO_PDF],
      ["foto.png", "image/png", MAXIMO_IMAGEN],
    ] as const) {
      elegir(nombre, tipo, bytes);
      fireEvent.click(await screen.findByRole("button", { name: "Subir" }));
      await screen.findByText(`Se subió «${nombre.split(".")[0]}».`, {}, ESPERA);
    }
    await waitFor(
      () =>
        expect(
          filas(nucleo)
            .map((f) => Number(f["size"]))
            .sort((a, b) => a - b),
        ).toEqual([MAXIMO_IMAGEN, MAXIMO_PDF]),
      ESPERA,
    );
    expect(await screen.findByText("16.0 MB", {}, ESPERA)).toBeInTheDocument();
  });

  it("shows images as thumbnails and releases the old addresses when a new read replaces them", async () => {
    const { contenedor } = await montar(async (p) => {
      await p.subir("a1", { name: "a.png", mimeType: "image/png", bytes: new Uint8Array(50) }, "Local", "");
      await p.subir("a1", { name: "b.jpg", mimeType: "image/jpeg", bytes: new Uint8Array(50) }, "Perdida", "");
    });
    // An image whose bytes are gone is listed with its badge instead.
    for (const ruta of [...contenedor.archivos.keys()].filter((r) => r.endsWith(".jpg")))
      contenedor.archivos.delete(ruta);
    const local = (await screen.findByText("Local", {}, ESPERA)).closest("li")!;
    await waitFor(() => expect(local.querySelector("img")).toHaveAttribute("src", "blob:prueba/1"));
    expect(within(screen.getByText("Perdida").closest("li")!).getByText("Imagen")).toBeInTheDocument();

    elegir("c.pdf", "application/pdf", 10);
    fireEvent.click(await screen.findByRole("button", { name: "Subir" }));
    await waitFor(() => expect(local.querySelector("img")).toHaveAttribute("src", "blob:prueba/2"));
    expect(soltadas).toEqual(["blob:prueba/1"]);
  });

  it("renames a file, refuses another file's name in other letter case, and deletes after confirming", async () => {
    const { nucleo, contenedor } = await montar(async (p) => {
      await p.subir("a1", { name: "a.pdf", mimeType: "application/pdf", bytes: new Uint8Array(5) }, "Menú", "");
      await p.subir("a1", { name: "b.pdf", mimeType: "application/pdf", bytes: new Uint8Array(5) }, "Horarios", "");
    });
    const fila = (await screen.findByText("Horarios", {}, ESPERA)).closest("li")!;
    fireEvent.click(within(fila).getByRole("button", { name: "Editar" }));
    fireEvent.change(within(fila).getByLabelText("Nombre"), { target: { value: "MENÚ" } });
    fireEvent.click(within(fila).getByRole("button", { name: "Guardar" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Ya hay un archivo con ese nombre.");
    fireEvent.change(within(fila).getByLabelText("Nombre"), { target: { value: "Horarios de verano" } });
    fireEvent.click(within(fila).getByRole("button", { name: "Guardar" }));
    await screen.findByText("Horarios de verano", {}, ESPERA);
    expect(screen.queryByRole("alert")).toBeNull();

    const menu = screen.getByText("Menú").closest("li")!;
    fireEvent.click(within(menu).getByRole("button", { name: "Eliminar" }));
    expect(within(menu).getByText("¿Eliminar «Menú»? El agente ya no lo podrá enviar.")).toBeInTheDocument();
    fireEvent.click(within(menu).getByRole("button", { name: "Eliminar" }));
    await waitFor(() => expect(screen.queryByText("Menú")).toBeNull(), ESPERA);
    expect(filas(nucleo).map((f) => f["nombre"])).toEqual(["Horarios de verano"]);
    expect(contenedor.archivos.size).toBe(1);
  });
});
