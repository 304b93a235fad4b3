import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { LIMITE_ESTADO_CANAL_MS } from "../../datos/limite";
import { PERIODO_CANAL_MS } from "../../marco/canal";
import { useWhatsappVinculado } from "./whatsappVivo";

afterEach(() => vi.useRealTimers());

/** A command function whose reads of the channel state answer, in turn, what the test queues. */
function canal() {
  const pendientes: { listo: (v: unknown) => void; falla: (e: unknown) => void }[] = [];
  const invocar = vi.fn(
    (comando: string) =>
      new Promise<unknown>((listo, falla) => {
        expect(comando).toBe("dulvo_transporte_estado");
        pendientes.push({ listo, falla });
      }),
  );
  const responder = async (r: { valor: unknown } | { error: unknown }) => {
    const p = pendientes.shift()!;
    await act(async () => ("valor" in r ? p.listo(r.valor) : p.falla(r.error)));
  };
  return { invocar, responder, pendientes };
}

describe("the WhatsApp link state under the reports", () => {
  it("follows the channel while shown and keeps the last known state through a failed read", async () => {
    vi.useFakeTimers();
    const c = canal();
    const { result, unmount } = renderHook(() => useWhatsappVinculado(c.invocar));
    await c.responder({ valor: { sesionGuardada: false } });
    expect(result.current).toBe(false);

    await act(async () => vi.advanceTimersByTime(PERIODO_CANAL_MS));
    await c.responder({ valor: { sesionGuardada: true, vinculado: true } });
    expect(result.current).toBe(true);

    await act(async () => vi.advanceTimersByTime(PERIODO_CANAL_MS));
    await c.responder({ error: new Error("el núcleo no contestó") });
    expect(result.current).toBe(true);

    // A read that takes too long changes nothing, even when its answer comes after all.
    await act(async () => vi.advanceTimersByTime(PERIODO_CANAL_MS));
    await act(async () => vi.advanceTimersByTime(LIMITE_ESTADO_CANAL_MS));
    await c.responder({ valor: { sesionGuardada: false } });
    expect(result.current).toBe(true);

    // The window coming back reads at once.
    await act(async () => window.dispatchEvent(new Event("focus")));
    await c.responder({ valor: { sesionGuardada: false } });
    expect(result.current).toBe(false);

    unmount();
    const lecturas = c.invocar.mock.calls.length;
    await act(async () => vi.advanceTimersByTime(PERIODO_CANAL_MS * 3));
    expect(c.invocar).toHaveBeenCalledTimes(lecturas);
  });
});
