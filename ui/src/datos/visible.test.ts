import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { repetirVisible, unaVezVisible, type AlVolver } from "./visible";

/** A document whose visibility the test switches. */
class DocumentoFalso extends EventTarget {
  visibilityState: "visible" | "hidden" = "visible";
  mostrar(visible: boolean): void {
    this.visibilityState = visible ? "visible" : "hidden";
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

let doc: DocumentoFalso;
beforeEach(() => {
  vi.useFakeTimers();
  doc = new DocumentoFalso();
  vi.stubGlobal("document", doc);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("repetirVisible", () => {
  it("waits one interval after each run has finished, a slow asynchronous run included", async () => {
    let terminar: () => void = () => undefined;
    const tarea = vi.fn(() => new Promise<void>((r) => (terminar = r)));
    const parar = repetirVisible(tarea, 1000);
    await vi.advanceTimersByTimeAsync(999);
    expect(tarea).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(tarea).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(tarea).toHaveBeenCalledTimes(1);
    terminar();
    await vi.advanceTimersByTimeAsync(1000);
    expect(tarea).toHaveBeenCalledTimes(2);
    parar();
  });

  it("goes on after a run that throws or rejects", async () => {
    let n = 0;
    const tarea = vi.fn(() => {
      n++;
      if (n === 1) throw new Error("síncrono");
      return Promise.reject(new Error("asíncrono"));
    });
    const parar = repetirVisible(tarea, 100, { ahora: true });
    await vi.advanceTimersByTimeAsync(250);
    expect(tarea).toHaveBeenCalledTimes(3);
    parar();
  });

  it("runs nothing while the page is hidden at the start, and runs at once when it shows", async () => {
    doc.visibilityState = "hidden";
    const tarea = vi.fn();
    const parar = repetirVisible(tarea, 1000, { ahora: true });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(tarea).not.toHaveBeenCalled();
    doc.mostrar(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(tarea).toHaveBeenCalledTimes(1);
    parar();
  });

  // The task ran at 0 (ahora) and the page is hidden at 300 ms, before the next run at 1000 ms, and shown again
  // at `vuelve`; the table gives when the next run happens.
  it.each<[AlVolver | undefined, number, number]>([
    [undefined, 1500, 1500],
    ["enseguida", 400, 400],
    ["si_vencio", 400, 1000],
    ["si_vencio", 1500, 1500],
    ["nunca", 400, 1400],
    ["nunca", 1500, 2500],
  ])("on a return to the page with %s at %i ms, runs next at %i ms", async (alVolver, vuelve, siguiente) => {
    const tarea = vi.fn();
    const parar = repetirVisible(tarea, 1000, alVolver ? { ahora: true, alVolver } : { ahora: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(tarea).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(300);
    doc.mostrar(false);
    await vi.advanceTimersByTimeAsync(vuelve - 300);
    expect(tarea).toHaveBeenCalledTimes(1);
    doc.mostrar(true);
    if (siguiente > vuelve) {
      await vi.advanceTimersByTimeAsync(siguiente - vuelve - 1);
      expect(tarea).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
    } else {
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(tarea).toHaveBeenCalledTimes(2);
    parar();
  });

  it("stops: no more runs and no reaction to the page showing again", async () => {
    const tarea = vi.fn();
    const parar = repetirVisible(tarea, 100, { ahora: true });
    await vi.advanceTimersByTimeAsync(0);
    parar();
    doc.mostrar(false);
    doc.mostrar(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(tarea).toHaveBeenCalledTimes(1);
  });

  it("counts a setting without a document as visible", async () => {
    vi.stubGlobal("document", undefined);
    const tarea = vi.fn();
    const parar = repetirVisible(tarea, 100);
    await vi.advanceTimersByTimeAsync(350);
    expect(tarea).toHaveBeenCalledTimes(3);
    parar();
  });
});

describe("unaVezVisible", () => {
  it("counts only visible time towards its wait, and calls once", async () => {
    const fn = vi.fn();
    unaVezVisible(fn, 1000);
    await vi.advanceTimersByTimeAsync(400);
    doc.mostrar(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fn).not.toHaveBeenCalled();
    doc.mostrar(true);
    await vi.advanceTimersByTimeAsync(599);
    expect(fn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fn).toHaveBeenCalledTimes(1);
    doc.mostrar(false);
    doc.mostrar(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it("does not start its wait while the page is hidden, and never calls once cancelled", async () => {
    doc.visibilityState = "hidden";
    const fn = vi.fn();
    const cancelar = unaVezVisible(fn, 1000);
    await vi.advanceTimersByTimeAsync(3000);
    doc.mostrar(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(fn).not.toHaveBeenCalled();
    cancelar();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fn).not.toHaveBeenCalled();
  });
});
