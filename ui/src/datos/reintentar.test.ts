import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reintentarLectura } from "./reintentar";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** A read that fails its first `fallos` calls with "fallo N" and then yields "bien". */
function lectura(fallos: number) {
  return vi.fn(async () => {
    const n = lectura.llamadas++;
    if (n < fallos) throw new Error(`fallo ${n + 1}`);
    return "bien";
  });
}
lectura.llamadas = 0;
beforeEach(() => {
  lectura.llamadas = 0;
});

describe("reintentarLectura", () => {
  it("tries again after 200 ms and then after 600 ms, and passes on the third failure", async () => {
    const fn = lectura(3);
    const resultado = reintentarLectura(fn);
    resultado.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(199);
    expect(fn).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(599);
    expect(fn).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(3);
    await expect(resultado).rejects.toThrow("fallo 3");
  });

  it("yields the first success without further attempts", async () => {
    const fn = lectura(1);
    const resultado = reintentarLectura(fn);
    await vi.advanceTimersByTimeAsync(200);
    await expect(resultado).resolves.toBe("bien");
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it("ends at once with the signal's reason when aborted during a pause", async () => {
    const fn = lectura(3);
    const control = new AbortController();
    const resultado = reintentarLectura(fn, control.signal);
    resultado.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(100);
    const motivo = new Error("la vista cambió");
    control.abort(motivo);
    await expect(resultado).rejects.toBe(motivo);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("drops a success that arrives after the abort", async () => {
    const control = new AbortController();
    const motivo = new Error("otra conversación");
    const resultado = reintentarLectura(async () => {
      control.abort(motivo);
      return "tarde";
    }, control.signal);
    await expect(resultado).rejects.toBe(motivo);
  });

  it('fails with "lectura cancelada" when the aborted signal gives no reason, and never calls the read', async () => {
    const fn = lectura(0);
    const senal = {
      aborted: true,
      reason: undefined,
      addEventListener() {},
      removeEventListener() {},
    } as unknown as AbortSignal;
    await expect(reintentarLectura(fn, senal)).rejects.toThrow("lectura cancelada");
    expect(fn).not.toHaveBeenCalled();
  });
});
