import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FiltroLista, PeticionPagina } from "../../datos/conversacionesLista";
import { fila } from "./prueba/filas";
import { useListaConversaciones, type PaginaFilas, type PuertoLista } from "./useListaConversaciones";

const CONTADORES = { todas: 45, asignadas: 5, enEspera: 2, archivadas: 0 };

interface Pedido {
  readonly consulta: FiltroLista;
  readonly pagina: PeticionPagina;
  readonly resolver: (p: PaginaFilas) => void;
  readonly rechazar: (e: unknown) => void;
}

/** A list port whose reads wait until the test answers them. */
function puertoManual() {
  const pedidos: Pedido[] = [];
  const puerto: PuertoLista = {
    leer: (consulta, pagina) =>
      new Promise<PaginaFilas>((resolver, rechazar) => pedidos.push({ consulta, pagina, resolver, rechazar })),
    agentes: () => Promise.resolve([{ id: "a1", name: "Ana" }]),
  };
  return { puerto, pedidos };
}

function pagina(desde: number, n: number, hayMas: boolean): PaginaFilas {
  const filas = Array.from({ length: n }, (_, i) => fila(`c${desde + i}`, 59 - desde - i));
  const ultima = filas[filas.length - 1];
  return {
    filas,
    contadores: CONTADORES,
    hayMas,
    cursor: hayMas && ultima ? { actividad: ultima.ultimaInteraccion!, id: ultima.id } : null,
  };
}

async function responder(p: Pedido | undefined, r: PaginaFilas | Error): Promise<void> {
  if (!p) throw new Error("no hubo pedido");
  await act(async () => {
    if (r instanceof Error) p.rechazar(r);
    else p.resolver(r);
    await Promise.resolve();
  });
}

async function avanzar(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the list state holder", () => {
  it("searches 800 ms after the last keystroke, and at once when the tab changes", async () => {
    const { puerto, pedidos } = puertoManual();
    const { result } = renderHook(() => useListaConversaciones(puerto));
    await responder(pedidos[0], pagina(0, 5, false));
    act(() => result.current.setSearchTerm("an"));
    await avanzar(500);
    act(() => result.current.setSearchTerm("ana"));
    await avanzar(799);
    expect(pedidos).toHaveLength(1);
    await avanzar(1);
    expect(pedidos.map((p) => p.consulta.texto)).toEqual(["", "ana"]);

    act(() => result.current.setSearchTerm("anab"));
    await avanzar(100);
    act(() => result.current.setActiveTab("asignadas"));
    const lista = pedidos.filter((p) => !p.pagina.sinContadores);
    expect(lista.at(-1)!.consulta).toMatchObject({ texto: "anab", pestana: "asignadas" });
    // The same search in "todas" looks for the matches of other tabs.
    expect(pedidos.at(-1)!.consulta).toMatchObject({ texto: "anab", pestana: "todas" });
    const antes = pedidos.length;
    act(() => result.current.setSearchTerm(""));
    expect(pedidos.at(-1)!.consulta.texto).toBe("");
    expect(pedidos.length).toBeGreaterThan(antes);
  });

  it("retries a failed read after 400, 1,200 and 3,000 ms and then keeps the rows with the error", async () => {
    const { puerto, pedidos } = puertoManual();
    const { result } = renderHook(() => useListaConversaciones(puerto));
    await responder(pedidos[0], pagina(0, 3, false));
    act(() => result.current.refreshConversations());
    await responder(pedidos[1], new Error("ocupada"));
    for (const [i, espera] of [400, 1_200, 3_000].entries()) {
      await avanzar(espera - 1);
      expect(pedidos).toHaveLength(2 + i);
      await avanzar(1);
      expect(pedidos).toHaveLength(3 + i);
      await responder(pedidos[2 + i], new Error("ocupada"));
    }
    expect(result.current.error).toBe("ocupada");
    expect(result.current.loadingConversations).toBe(false);
    expect(result.current.conversations.map((f) => f.id)).toEqual(["c0", "c1", "c2"]);
  });

  it("pages by the cursor and refreshes with the loaded window", async () => {
    const { puerto, pedidos } = puertoManual();
    const { result } = renderHook(() => useListaConversaciones(puerto));
    await responder(pedidos[0], pagina(0, 20, true));
    await act(async () => {
      void result.current.loadMoreConversations();
      // A second request while one runs asks nothing.
      void result.current.loadMoreConversations();
      await Promise.resolve();
    });
    expect(pedidos).toHaveLength(2);
    expect(pedidos[1]!.pagina).toEqual({ cursor: { actividad: expect.any(String) as string, id: "c19" }, limite: 20 });
    await responder(pedidos[1], pagina(20, 20, true));
    expect(result.current.conversations).toHaveLength(40);
    act(() => result.current.refreshConversations());
    expect(pedidos[2]!.pagina.limite).toBe(40);
    await responder(pedidos[2], pagina(0, 40, true));
    act(() => result.current.setActiveTab("en_espera"));
    expect(pedidos[3]!.pagina.limite).toBe(20);
  });

  it("runs one reconciling read at a time and exactly one more for messages that arrive meanwhile", async () => {
    const { puerto, pedidos } = puertoManual();
    const { result } = renderHook(() => useListaConversaciones(puerto));
    await responder(pedidos[0], pagina(0, 20, true));
    act(() => result.current.aplicarNovedad(fila("nueva1", 59)));
    expect(pedidos).toHaveLength(2);
    expect(pedidos[1]!.pagina).toEqual({ cursor: null, limite: 20 });
    act(() => result.current.aplicarNovedad(fila("nueva2", 59)));
    act(() => result.current.aplicarNovedad(fila("nueva3", 59)));
    expect(pedidos).toHaveLength(2);
    await responder(pedidos[1], { ...pagina(0, 20, true), filas: [fila("nueva1", 59), ...pagina(0, 19, true).filas] });
    await act(async () => {
      await Promise.resolve();
    });
    expect(pedidos).toHaveLength(3);
    const ultima = {
      ...pagina(0, 20, true),
      filas: [fila("nueva3", 59), fila("nueva2", 59), fila("nueva1", 59), ...pagina(0, 17, true).filas],
    };
    await responder(pedidos[2], ultima);
    await act(async () => {
      await Promise.resolve();
    });
    expect(pedidos).toHaveLength(3);
    expect(result.current.conversations.slice(0, 3).map((f) => f.id)).toEqual(["nueva3", "nueva2", "nueva1"]);
  });

  it("moves a loaded conversation to the top at once without reading", async () => {
    const { puerto, pedidos } = puertoManual();
    const { result } = renderHook(() => useListaConversaciones(puerto));
    await responder(pedidos[0], pagina(0, 5, false));
    act(() => result.current.aplicarNovedad(fila("c3", 59, { enEspera: true })));
    expect(pedidos).toHaveLength(1);
    expect(result.current.conversations.map((f) => f.id)).toEqual(["c3", "c0", "c1", "c2", "c4"]);
    expect(result.current.inboxCounters?.enEspera).toBe(3);
  });

  it("fails a batch action that the port lacks with accion_no_disponible", async () => {
    const { puerto, pedidos } = puertoManual();
    const { result } = renderHook(() => useListaConversaciones(puerto));
    await responder(pedidos[0], pagina(0, 1, false));
    await expect(result.current.marcarLecturaLote(["c0"], true)).rejects.toThrow("accion_no_disponible");
  });
});
