import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ArchivoSubido, Documento } from "../../datos/documentos";
import { crearTraducciones } from "../../i18n/traducciones";
import { ListaDocumentos } from "./ListaDocumentos";
import { TarjetasProgreso } from "./TarjetasProgreso";
import { ZonaSoltar, type ArchivoElegido } from "./ZonaSoltar";
import { useSondeoIndexador, type EstadoIndexador } from "./indexador";

function conIdioma(nodo: ReactNode) {
  return render(<I18nextProvider i18n={crearTraducciones("es")}>{nodo}</I18nextProvider>);
}

/** A file of `size` bytes whose contents are read only when sent. */
function archivo(name: string, size: number, type = ""): ArchivoElegido & { leido: () => boolean } {
  let leido = false;
  return {
    name,
    size,
    type,
    leido: () => leido,
    arrayBuffer: () => {
      leido = true;
      return Promise.resolve(new ArrayBuffer(Math.min(size, 8)));
    },
  };
}

function soltar(archivos: readonly ArchivoElegido[]) {
  const zona = screen.getByRole("button", { name: "Arrastrá tus archivos acá o hacé clic para elegirlos" });
  fireEvent.drop(zona, { dataTransfer: { files: archivos, dropEffect: "none" } });
}

describe("the drop zone", () => {
  it("accepts a capital PDF of exactly 25 MiB and refuses one byte more without sending it", async () => {
    const subir = vi.fn((archivo: ArchivoSubido) => Promise.resolve(archivo.name ? "creado" : "duplicado"));
    conIdioma(<ZonaSoltar subir={subir} />);
    const grande = archivo("Y.PDF", 26_214_401);
    soltar([archivo("X.PDF", 26_214_400), grande]);
    const lineas = await screen.findAllByRole("listitem");
    expect(lineas.map((l) => l.textContent)).toEqual([
      "«X.PDF» se cargó y está en preparación para el agente.",
      "«Y.PDF»: supera los 25 MB y no se cargó.",
    ]);
    expect(subir).toHaveBeenCalledOnce();
    expect(subir.mock.calls[0]![0]).toMatchObject({ name: "X.PDF", mimeType: "application/octet-stream" });
    expect(grande.leido()).toBe(false);
  });

  it("gives one line per file in order, hides a failure's own text, and replaces the previous batch", async () => {
    const respuestas = [Promise.resolve("creado"), Promise.resolve("duplicado"), Promise.reject(new Error("disk I/O"))];
    const subir = vi.fn(() => respuestas.shift()!);
    conIdioma(<ZonaSoltar subir={subir} />);
    soltar([archivo("a.txt", 3, "text/plain"), archivo("b.csv", 3), archivo("c.docx", 3), archivo("d.exe", 3)]);
    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(4));
    expect(screen.getAllByRole("listitem").map((l) => l.textContent)).toEqual([
      "«a.txt» se cargó y está en preparación para el agente.",
      "«b.csv» ya está cargado.",
      "«c.docx»: Volvé a intentarlo. Si continúa, cerrá y abrí la app.",
      "«d.exe»: tipo de archivo no permitido. Se aceptan .pdf, .docx, .txt, .csv, .xlsx.",
    ]);
    expect(subir.mock.calls[0]).toEqual([expect.objectContaining({ mimeType: "text/plain" })]);
    soltar([archivo("e", 3)]);
    await waitFor(() => expect(screen.getAllByRole("listitem")).toHaveLength(1));
  });

  it("opens the picker by Enter or Space on the zone, and shows the pointer's copy while dragging", () => {
    conIdioma(<ZonaSoltar subir={() => Promise.resolve("creado")} />);
    const zona = screen.getByRole("button", { name: /Arrastrá tus archivos/ });
    const selector = document.querySelector<HTMLInputElement>("[data-selector-documentos]")!;
    expect(selector.accept).toBe(".pdf,.docx,.txt,.csv,.xlsx");
    expect(selector.multiple).toBe(true);
    const clic = vi.spyOn(selector, "click");
    fireEvent.keyDown(zona, { key: "Enter" });
    fireEvent.keyDown(zona, { key: " " });
    fireEvent.keyDown(zona, { key: "a" });
    expect(clic).toHaveBeenCalledTimes(2);

    const hijo = zona.querySelector("p")!;
    fireEvent.dragEnter(zona);
    fireEvent.dragEnter(hijo);
    fireEvent.dragLeave(zona);
    expect(zona).toHaveAttribute("data-activa", "si");
    fireEvent.dragLeave(hijo);
    fireEvent.dragLeave(hijo);
    expect(zona).not.toHaveAttribute("data-activa");
    fireEvent.dragEnter(zona);
    expect(zona).toHaveAttribute("data-activa", "si");
  });
});

function documento(cambios: Partial<Documento>): Documento {
  return {
    id: "d1",
    agente_id: "a1",
    name: "lista.pdf",
    local_path: "documentos/d1.pdf",
    mime_type: "application/pdf",
    size: 2048,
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

describe("the document list", () => {
  function acciones() {
    return {
      reintentar: vi.fn(() => Promise.resolve()),
      bajar: vi.fn(() => Promise.resolve(new Uint8Array([1]))),
      eliminar: vi.fn(() => Promise.resolve()),
    };
  }
  const correr = (accion: () => Promise<unknown>) => accion();

  it("shows each row's badge, its reason and attempts, and offers retry on failed rows only", async () => {
    const a = acciones();
    let soltarReintento = () => undefined as void;
    a.reintentar.mockImplementation(() => new Promise<void>((r) => (soltarReintento = r)));
    conIdioma(
      <ListaDocumentos
        correr={correr}
        acciones={a}
        documentos={[
          documento({ id: "ok", name: "ok.pdf", embedding_status: "indexed", embedding_chunks: 2 }),
          documento({ id: "cero", name: "cero.txt", embedding_status: "indexed", embedding_chunks: 0 }),
          documento({
            id: "mal",
            name: "X.PDF",
            embedding_status: "failed",
            embedding_error: "El PDF está protegido con contraseña. Quitale…",
            embedding_attempt_count: 3,
          }),
          documento({ id: "sin", name: "sin.pdf", local_path: "  " }),
        ]}
      />,
    );
    const fila = (id: string) => within(document.querySelector<HTMLElement>(`[data-documento="${id}"]`)!);
    expect(fila("ok").getByText("Disponible para el agente")).toBeInTheDocument();
    expect(fila("cero").getByText("Falló")).toBeInTheDocument();
    expect(fila("mal").getByText("Falló")).toBeInTheDocument();
    expect(
      fila("mal").getByText(
        "No se pudo leer el archivo: está protegido con contraseña. Quitale la protección y volvé a subirlo.",
      ),
    ).toBeInTheDocument();
    expect(fila("mal").getByText("3 intentos de preparación")).toBeInTheDocument();
    expect(fila("sin").getByText("En preparación")).toBeInTheDocument();
    expect(fila("sin").getByRole("button", { name: "Descargar" })).toBeDisabled();
    expect(fila("ok").queryByRole("button", { name: "Reintentar" })).toBeNull();

    fireEvent.click(fila("mal").getByRole("button", { name: "Reintentar" }));
    expect(fila("mal").getByRole("button", { name: "Reintentando…" })).toBeDisabled();
    expect(a.reintentar).toHaveBeenCalledWith("mal");
    await act(async () => soltarReintento());
    expect(fila("mal").getByRole("button", { name: "Reintentar" })).toBeEnabled();
  });

  it("deletes only after the owner confirms, through the runner", async () => {
    const a = acciones();
    const corridas: string[] = [];
    conIdioma(
      <ListaDocumentos
        correr={(accion) => (corridas.push("correr"), accion())}
        acciones={a}
        documentos={[documento({ id: "d1", name: "precios.xlsx" })]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Eliminar" }));
    const dialogo = screen.getByRole("alertdialog");
    expect(dialogo).toHaveTextContent(
      "Se borra «precios.xlsx» de esta computadora y deja de estar disponible para el agente. No se puede deshacer.",
    );
    fireEvent.click(within(dialogo).getByRole("button", { name: "Cancelar" }));
    expect(a.eliminar).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Eliminar" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Eliminar" }));
    await waitFor(() => expect(a.eliminar).toHaveBeenCalledWith("d1"));
    expect(corridas).toEqual(["correr"]);
  });

  it("says when there is nothing", () => {
    conIdioma(<ListaDocumentos correr={correr} acciones={acciones()} documentos={[]} />);
    expect(screen.getByText("Todavía no hay documentos.")).toBeInTheDocument();
  });
});

describe("the progress cards", () => {
  const pendientes = (estados: string[]) => estados.map((embedding_status) => ({ embedding_status }));
  const estado = (cambios: Partial<EstadoIndexador>): EstadoIndexador => ({
    vivo: true,
    trabajo: null,
    modelo: null,
    ...cambios,
  });

  it("count ready and failed documents and name the current job with its minutes", () => {
    const { container } = conIdioma(
      <TarjetasProgreso
        documentos={pendientes(["indexed", "failed", "pending", "pending"])}
        estado={estado({ trabajo: { documento: "menu.pdf", fase: "reconociendo", desdeMs: 125_000 } })}
        detenido
      />,
    );
    const tarjeta = container.querySelector("[data-tarjeta='indexado']")!;
    expect(tarjeta).toHaveTextContent("25 %");
    expect(tarjeta).toHaveTextContent("1 de 4 documentos listos");
    expect(tarjeta).toHaveTextContent("1 con problema — mirá la lista de abajo");
    expect(tarjeta.querySelector<HTMLElement>(".docs-barra-fallo")!.style.width).toBe("25%");
    expect(screen.getByRole("status")).toHaveTextContent(
      "Leyendo el escaneo de «menu.pdf». Puede tardar varios minutos. (hace 2 min)",
    );
    expect(container.querySelector("[data-tarjeta='modelo']")).toBeNull();
  });

  it.each([
    [{ vivo: false }, "Todavía no arrancó el preparador de documentos."],
    [{ vivo: true }, "Esto se detuvo: hace un minuto que no avanza."],
    [null, "Esto se detuvo: hace un minuto que no avanza."],
  ])("when stalled without a job and an indexer state %j, say %s", (cambios, texto) => {
    conIdioma(<TarjetasProgreso documentos={pendientes(["pending"])} estado={cambios && estado(cambios)} detenido />);
    expect(screen.getByRole("status")).toHaveTextContent(texto);
  });

  it("show a download stuck for 90 s as one minute, never at 100 %, and tell a refused retry", async () => {
    let respuesta = false;
    const reintentar = vi.fn(() => Promise.resolve(respuesta));
    const { container } = conIdioma(
      <TarjetasProgreso
        documentos={pendientes(["indexed"])}
        estado={estado({ modelo: { estado: "descargando", bytes: 90_000_000, total: 90_000_000, quietoMs: 90_000 } })}
        detenido={false}
        reintentarDescarga={reintentar}
      />,
    );
    const tarjeta = container.querySelector("[data-tarjeta='modelo']")!;
    expect(tarjeta).toHaveTextContent("Preparando la búsqueda por primera vez");
    expect(tarjeta).toHaveTextContent("99 %");
    expect(tarjeta).toHaveTextContent("90 de 90 MB");
    expect(tarjeta).toHaveTextContent("hace 1 min que no baja un solo byte");
    expect(container.querySelector("[data-tarjeta='indexado']")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Volver a intentar" }));
    expect(await screen.findByText(/la descarga anterior todavía no soltó el turno/)).toBeInTheDocument();
    respuesta = true;
    fireEvent.click(screen.getByRole("button", { name: "Volver a intentar" }));
    await waitFor(() => expect(screen.queryByText(/todavía no soltó el turno/)).toBeNull());
    expect(reintentar).toHaveBeenCalledTimes(2);
  });

  it("show a failed download with its retry and no figures", () => {
    conIdioma(
      <TarjetasProgreso
        documentos={[]}
        estado={estado({ modelo: { estado: "fallo", bytes: 3, total: 9, quietoMs: null } })}
        detenido={false}
        reintentarDescarga={() => Promise.resolve(true)}
      />,
    );
    expect(screen.getByText("No se pudo preparar la búsqueda")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("La descarga no terminó.");
    expect(screen.queryByText(/de 0 MB/)).toBeNull();
  });
});

describe("a version without the search model", () => {
  const sinModelo: EstadoIndexador = {
    vivo: true,
    trabajo: null,
    modelo: { estado: "sin_modelo", bytes: 0, total: 0, quietoMs: null },
  };

  it("shows one quiet card that says documents are searched by their words, with nothing to retry", () => {
    const reintentar = vi.fn(() => Promise.resolve(true));
    const { container } = conIdioma(
      <TarjetasProgreso
        documentos={[{ embedding_status: "indexed" }, { embedding_status: "pending" }]}
        estado={sinModelo}
        detenido={false}
        reintentarDescarga={reintentar}
      />,
    );
    const tarjetas = container.querySelectorAll("[data-tarjeta='modelo']");
    expect(tarjetas).toHaveLength(1);
    const tarjeta = tarjetas[0]!;
    expect(tarjeta).toHaveAttribute("data-estado", "sin_modelo");
    expect(tarjeta).toHaveTextContent(
      "Esta versión no trae el modelo de búsqueda: los documentos se buscan por sus palabras.",
    );
    expect(within(tarjeta as HTMLElement).queryByRole("button")).toBeNull();
    expect(within(tarjeta as HTMLElement).queryByRole("alert")).toBeNull();
    expect(tarjeta.querySelector(".docs-barra")).toBeNull();
    expect(tarjeta).not.toHaveTextContent(/%|MB|internet|descarga/i);
    // The documents' own card goes on beside it.
    expect(container.querySelector("[data-tarjeta='indexado']")).toHaveTextContent("1 de 2 documentos listos");
    expect(reintentar).not.toHaveBeenCalled();
  });

  it("is not polled for once nothing else waits, while a failed download is", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      for (const [estado, sigue] of [
        [sinModelo, false],
        [{ ...sinModelo, modelo: { estado: "fallo", bytes: 0, total: 9, quietoMs: null } }, true],
      ] as const) {
        const leer = vi.fn(() => Promise.resolve<EstadoIndexador | null>(estado));
        const { result, rerender, unmount } = renderHook(({ activo }) => useSondeoIndexador(leer, activo), {
          initialProps: { activo: true },
        });
        await waitFor(() => expect(result.current?.modelo?.estado).toBe(estado.modelo?.estado));
        rerender({ activo: false });
        const llamadas = leer.mock.calls.length;
        for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(2_000));
        if (sigue) expect(leer.mock.calls.length).toBeGreaterThan(llamadas);
        else expect(leer.mock.calls.length).toBe(llamadas);
        unmount();
      }
    } finally {
      vi.useRealTimers();
    }
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});
