import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ArchivoSubido, Documento } from "../../datos/documentos";
import { crearTraducciones } from "../../i18n/traducciones";
import type { EstadoIndexador, OperacionesIndexador } from "./indexador";
import { PasoDocumentos, type PropsPasoDocumentos, type PuertoDocumentosPaso } from "./PasoDocumentos";

function fila(id: string, cambios: Partial<Documento> = {}): Documento {
  return {
    id,
    agente_id: "a1",
    name: `${id}.pdf`,
    local_path: `documentos/${id}.pdf`,
    mime_type: "application/pdf",
    size: 1500,
    embedding_status: "pending",
    embedding_error: null,
    embedding_chunks: null,
    embedding_attempt_count: 0,
    embedding_intentos_ciclo: 0,
    embedding_attempted_at: null,
    embedding_completed_at: null,
    content_sha256: null,
    pending_delete: 0,
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
    ...cambios,
  };
}

/** A store of rows per agent whose reads and writes the test can fail. */
function puertoFalso(inicial: Documento[] = []) {
  const estado = { filas: inicial, fallaLeer: false, fallaQuitar: false, lecturas: 0 };
  const puerto: PuertoDocumentosPaso = {
    documentos: vi.fn(() => {
      estado.lecturas++;
      return estado.fallaLeer ? Promise.reject(new Error("SQLITE_BUSY")) : Promise.resolve([...estado.filas]);
    }),
    subirDocumento: vi.fn((agenteId: string, archivo: ArchivoSubido) => {
      estado.filas = [...estado.filas, fila(archivo.name, { agente_id: agenteId, name: archivo.name })];
      return Promise.resolve("creado" as const);
    }),
    eliminarDocumento: vi.fn((id: string) => {
      if (estado.fallaQuitar) return Promise.reject(new Error("disk I/O error"));
      estado.filas = estado.filas.filter((f) => f.id !== id);
      return Promise.resolve();
    }),
  };
  return { puerto, estado };
}

function montar(puerto: PuertoDocumentosPaso, extra: Partial<PropsPasoDocumentos> = {}) {
  const props = {
    asegurar: vi.fn(() => Promise.resolve({ id: "nuevo" })),
    registrarFallo: vi.fn(),
    onCambio: vi.fn(),
    onContinuar: vi.fn(),
  };
  render(
    <StrictMode>
      <I18nextProvider i18n={crearTraducciones("es")}>
        <PasoDocumentos puerto={puerto} agenteId="a1" {...props} {...extra} />
      </I18nextProvider>
    </StrictMode>,
  );
  return props;
}

/** Lets the page clock run in poll-sized steps, so that each step's reads land before the next tick. */
async function pasar(ms: number) {
  for (let hecho = 0; hecho < ms; hecho += 2_000) await act(() => vi.advanceTimersByTimeAsync(2_000));
}

const continuar = () => screen.getByRole("button", { name: /^Continuar/ });

afterEach(() => {
  vi.useRealTimers();
});

describe("the documents step", () => {
  it("without an agent is empty and ready, and the first upload creates the agent", async () => {
    const { puerto } = puertoFalso();
    const props = montar(puerto, { agenteId: null });
    expect(continuar()).toHaveTextContent("Continuar sin documentos");
    expect(puerto.documentos).not.toHaveBeenCalled();
    fireEvent.drop(screen.getByRole("button", { name: /Arrastrá tus archivos/ }), {
      dataTransfer: { files: [new File(["hola"], "precios.txt", { type: "text/plain" })] },
    });
    expect(await screen.findByText("precios.txt")).toBeInTheDocument();
    expect(props.asegurar).toHaveBeenCalledOnce();
    expect(puerto.subirDocumento).toHaveBeenCalledWith("nuevo", expect.objectContaining({ name: "precios.txt" }));
    expect(props.onCambio).toHaveBeenCalled();
    expect(continuar()).toHaveTextContent("Continuar con mi agente");
    fireEvent.click(continuar());
    expect(props.onContinuar).toHaveBeenCalledOnce();
  });

  it("shows the step's own badges and a safe line for each failed row", async () => {
    const { puerto } = puertoFalso([
      fila("cero", { embedding_status: "indexed", embedding_chunks: 0 }),
      fila("mal", { embedding_status: "failed", embedding_error: "El archivo está dañado: xref" }),
      fila("espera"),
    ]);
    montar(puerto);
    const item = async (id: string) =>
      within(await screen.findByText(`${id}.pdf`, { selector: "span" }).then((e) => e.closest("li")!));
    expect((await item("cero")).getByText("Listo para consultar")).toBeInTheDocument();
    expect((await item("mal")).getByText("No se pudo leer")).toBeInTheDocument();
    expect((await item("espera")).getByText("Preparando la búsqueda…")).toBeInTheDocument();
    expect(screen.getByText("«mal.pdf»: Volvé a intentarlo. Si continúa, cerrá y abrí la app.")).toBeInTheDocument();
    expect(screen.queryByText(/xref/)).toBeNull();
  });

  it("reports a read failure with a safe text and reads again on request", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { puerto, estado } = puertoFalso([fila("uno", { embedding_status: "indexed", embedding_chunks: 1 })]);
    estado.fallaLeer = true;
    const props = montar(puerto);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(await screen.findByRole("alert")).toHaveTextContent("No pudimos leer tus documentos.");
    expect(props.registrarFallo).toHaveBeenCalledWith("activacion_documentos_leer", expect.any(Error));
    estado.fallaLeer = false;
    fireEvent.click(screen.getByRole("button", { name: "Volver a leer documentos" }));
    expect(await screen.findByText("uno.pdf")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps a removal error on screen over the next read and disables removal while one runs", async () => {
    const { puerto, estado } = puertoFalso([
      fila("uno", { embedding_status: "indexed", embedding_chunks: 1 }),
      fila("dos", { embedding_status: "indexed", embedding_chunks: 1 }),
    ]);
    estado.fallaQuitar = true;
    const props = montar(puerto);
    const quitarUno = await screen.findByRole("button", { name: "Quitar «uno.pdf»" });
    const lecturas = estado.lecturas;
    fireEvent.click(quitarUno);
    expect(screen.getByRole("button", { name: "Quitar «dos.pdf»" })).toBeDisabled();
    expect(continuar()).toBeDisabled();
    expect(await screen.findByRole("alert")).toHaveTextContent("No pudimos quitar el documento.");
    await waitFor(() => expect(estado.lecturas).toBeGreaterThan(lecturas));
    expect(screen.getByRole("alert")).toHaveTextContent("No pudimos quitar el documento.");
    expect(props.registrarFallo).toHaveBeenCalledWith("activacion_documentos_quitar", expect.any(Error));
    expect(screen.getByText("uno.pdf")).toBeInTheDocument();

    estado.fallaQuitar = false;
    fireEvent.click(screen.getByRole("button", { name: "Quitar «uno.pdf»" }));
    await waitFor(() => expect(screen.queryByText("uno.pdf")).toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("while a document waits, polls the indexer one read at a time and says after a quiet minute that it stopped", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { puerto } = puertoFalso([fila("uno", { embedding_status: "indexed", embedding_chunks: 1 }), fila("dos")]);
    let enVuelo = 0;
    let maximo = 0;
    const lecturas: (() => void)[] = [];
    const indexador: OperacionesIndexador = {
      estado: () => {
        maximo = Math.max(maximo, ++enVuelo);
        return new Promise<EstadoIndexador | null>((r) =>
          lecturas.push(() => {
            enVuelo--;
            r({ vivo: false, trabajo: null, modelo: null });
          }),
        );
      },
      reintentarModelo: () => Promise.resolve(true),
    };
    montar(puerto, { indexador });
    expect(await screen.findByText("1 de 2 documentos listos")).toBeInTheDocument();
    // The first read starts from an effect, which may run after the list shows.
    await waitFor(() => expect(lecturas).toHaveLength(1));
    // A slow answer holds the next poll back.
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(lecturas).toHaveLength(1);
    await act(async () => lecturas.shift()!());
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(lecturas).toHaveLength(1);
    expect(maximo).toBe(1);
    await act(async () => lecturas.shift()!());

    expect(screen.queryByText(/Todavía no arrancó/)).toBeNull();
    for (let i = 0; i < 22; i++) {
      await act(() => vi.advanceTimersByTimeAsync(2_000));
      lecturas.splice(0).forEach((f) => f());
    }
    expect(screen.queryByText(/Todavía no arrancó/)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    lecturas.splice(0).forEach((f) => f());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("status")).toHaveTextContent(
      "Todavía no arrancó el preparador de documentos. Dejá la app abierta unos segundos más.",
    );
  });

  it("a change in the list restarts the quiet count, and nothing is polled when nothing waits", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { puerto, estado } = puertoFalso([fila("uno"), fila("dos")]);
    const leer = vi.fn(() => Promise.reject(new Error("comando desconocido")));
    montar(puerto, { indexador: { estado: leer, reintentarModelo: () => Promise.resolve(true) } });
    expect(await screen.findByText("0 de 2 documentos listos")).toBeInTheDocument();
    // The watch and the first read start from effects, which may run after the list shows.
    await waitFor(() => expect(leer).toHaveBeenCalled());
    await pasar(40_000);
    estado.filas = [fila("uno", { embedding_status: "indexed", embedding_chunks: 2 }), fila("dos")];
    await pasar(40_000);
    expect(screen.getByText("1 de 2 documentos listos")).toBeInTheDocument();
    expect(screen.queryByText(/Esto se detuvo/)).toBeNull();
    await pasar(24_000);
    expect(screen.getByText(/Esto se detuvo/)).toBeInTheDocument();

    estado.filas = [fila("uno", { embedding_status: "indexed", embedding_chunks: 2 })];
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    await waitFor(() => expect(screen.queryByText(/documentos listos/)).toBeNull());
    const llamadas = leer.mock.calls.length;
    await pasar(20_000);
    expect(leer.mock.calls.length).toBe(llamadas);
  });
});
