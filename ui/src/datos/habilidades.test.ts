import { describe, expect, it, vi } from "vitest";

import { MOTIVO_ILEGIBLE } from "./calendario";
import { crearPuertoHabilidades, type OpcionesHabilidades, type ResultadoNube } from "./habilidades";

function puerto(cambios: Partial<OpcionesHabilidades>) {
  return crearPuertoHabilidades({
    base: () => Promise.reject(new Error("sin base")),
    invocar: () => Promise.resolve(null),
    escuchar: null,
    pedirNube: () => Promise.resolve({ ok: false, clase: "sin_red", motivo: "" }),
    tienda: () => Promise.resolve({ ok: true, conectado: false }),
    ventas: () => Promise.resolve(null),
    ...cambios,
  });
}

describe("the skills' calendar", () => {
  const respuesta = (cuerpo: unknown): ResultadoNube => ({ respuesta: { estado: 200, texto: "", cuerpo } });
  it.each([
    {
      caso: "a cloud failure, unchanged",
      r: { ok: false, clase: "sin_sesion", motivo: "x" } as const,
      da: { ok: false, clase: "sin_sesion", motivo: "x" },
    },
    {
      caso: "a calendar not connected",
      r: respuesta({ data: { connected: false, calendar: null, reason: "sin_enlace" } }),
      da: { conectado: false, motivo: "sin_enlace" },
    },
    {
      caso: "an answer without data",
      r: respuesta({}),
      da: { ok: false, clase: "inesperado", motivo: MOTIVO_ILEGIBLE },
    },
    {
      caso: "an answer that is no object",
      r: respuesta(null),
      da: { ok: false, clase: "inesperado", motivo: MOTIVO_ILEGIBLE },
    },
  ])("yields $caso", async ({ r, da }) => {
    const pedirNube = vi.fn(() => Promise.resolve(r));
    await expect(puerto({ pedirNube }).calendarios()).resolves.toEqual(da);
    expect(pedirNube).toHaveBeenCalledWith("GET", "/dulvo/v1/agenda");
  });
});

describe("the CRM link's events", () => {
  it("stop even when stopped before the listener is in place", async () => {
    let manejador: ((carga: unknown) => void) | null = null;
    const dejar = vi.fn();
    let entregar!: (f: () => void) => void;
    const escuchar = vi.fn((_e: string, m: (carga: unknown) => void) => {
      manejador = m;
      return new Promise<() => void>((r) => (entregar = r));
    });
    const alCambiar = vi.fn();
    const parar = puerto({ escuchar }).enlaceCrm.escuchar(alCambiar);
    expect(escuchar).toHaveBeenCalledWith("dulvo-crm-enlace", expect.any(Function));
    parar();
    entregar(dejar);
    await Promise.resolve();
    await Promise.resolve();
    expect(dejar).toHaveBeenCalledOnce();
    manejador!(null);
    expect(alCambiar).not.toHaveBeenCalled();
  });

  it("call back without arguments for each event until stopped, and pass the commands' answers on", async () => {
    let manejador: ((carga: unknown) => void) | null = null;
    const dejar = vi.fn();
    const invocar = vi.fn(() => Promise.resolve({ emparejado: true }));
    const p = puerto({
      invocar,
      escuchar: (_e, m) => {
        manejador = m;
        return Promise.resolve(dejar);
      },
    });
    const alCambiar = vi.fn();
    const parar = p.enlaceCrm.escuchar(alCambiar);
    await Promise.resolve();
    manejador!({ algo: 1 });
    expect(alCambiar).toHaveBeenCalledWith();
    parar();
    expect(dejar).toHaveBeenCalledOnce();
    await expect(p.enlaceCrm.aprobar(false)).resolves.toEqual({ emparejado: true });
    expect(invocar).toHaveBeenCalledWith("dulvo_crm_enlace_aprobar", { aceptar: false });
  });
});
