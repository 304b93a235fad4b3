import { describe, expect, it } from "vitest";

import {
  asentarBorradores,
  claveBorrador,
  crearAlmacenBorradores,
  type FilaBorrador,
  type PuertoBorradores,
} from "./almacen";

const SCOPE = JSON.stringify(["cuenta", "duena@tienda.test"]);

/** A port over a map that keeps only greater revisions, as the store does; writes can be held or failed. */
function puertoDePrueba(scope: string | null = SCOPE) {
  const guardadas = new Map<string, FilaBorrador>();
  const escrituras: { contenido: string; revision: number }[] = [];
  const control = { fallar: false, retener: null as Promise<void> | null };
  const puerto: PuertoBorradores = {
    leer: () => Promise.resolve({ scope, filas: [...guardadas.values()] }),
    guardar: async (s, origen, conversacionId, contenido, revision) => {
      if (control.retener) await control.retener;
      if (control.fallar) throw new Error("disco");
      escrituras.push({ contenido, revision });
      const clave = claveBorrador(origen, conversacionId);
      if (s === scope && revision > (guardadas.get(clave)?.revision ?? -1))
        guardadas.set(clave, { origen, conversacionId, contenido, revision });
    },
  };
  return { puerto, guardadas, escrituras, control };
}

async function cargado(puerto: PuertoBorradores, reloj?: () => number) {
  const a = crearAlmacenBorradores(puerto, reloj);
  // A view subscribes, as the provider does: the error flag follows the writes only while someone listens.
  a.suscribir(() => undefined);
  a.cargar();
  await expect.poll(() => a.vista().listo).toBe(true);
  return a;
}

describe("conversation drafts", () => {
  it("writes a fast typing run in order, and the store ends with the last text and the largest revision", async () => {
    const { puerto, guardadas, escrituras } = puertoDePrueba();
    // A clock that stands still: revisions must still grow.
    const a = await cargado(puerto, () => 1_000);
    const revisiones = ["h", "ho", "hol", "hola"].map((t) => a.cambiar("local", "c1", t)!);
    await a.asentar();
    expect(revisiones).toEqual([...revisiones].sort((x, y) => x - y));
    expect(new Set(revisiones).size).toBe(4);
    expect(escrituras.map((e) => e.contenido)).toEqual(["h", "ho", "hol", "hola"]);
    expect(guardadas.get(claveBorrador("local", "c1"))).toMatchObject({ contenido: "hola", revision: revisiones[3] });
  });

  it("moves the draft out at send time, and the undo gives it back only while nothing was typed", async () => {
    const { puerto, guardadas } = puertoDePrueba();
    const a = await cargado(puerto);
    a.cambiar("local", "c1", "pedido");
    const deshacer = a.trasladar("local", "c1");
    await a.asentar();
    expect(guardadas.get(claveBorrador("local", "c1"))?.contenido).toBe("");
    deshacer();
    expect(a.vista().filas.get(claveBorrador("local", "c1"))?.contenido).toBe("pedido");

    const otro = a.trasladar("local", "c1");
    a.cambiar("local", "c1", "nuevo");
    otro();
    expect(a.vista().filas.get(claveBorrador("local", "c1"))?.contenido).toBe("nuevo");
  });

  it("keeps a failed text over the stored one on reload, shows the error, and a retry clears it", async () => {
    const { puerto, guardadas, control } = puertoDePrueba();
    const a = await cargado(puerto);
    a.cambiar("local", "c1", "viejo");
    await a.asentar();
    control.fallar = true;
    a.cambiar("local", "c1", "sin disco");
    await a.asentar();
    expect(a.vista().error).toBe(true);
    await expect(a.esperarEscrituras()).rejects.toThrow("borrador-sin-disco");
    expect(await asentarBorradores(100)).toBe(false);

    // A second view on the same port, as after a reload of the inbox, sees the local text.
    const b = await cargado(puerto);
    expect(b.vista().filas.get(claveBorrador("local", "c1"))?.contenido).toBe("sin disco");

    control.fallar = false;
    await b.reintentar();
    expect(b.vista().error).toBe(false);
    expect(guardadas.get(claveBorrador("local", "c1"))?.contenido).toBe("sin disco");
    expect(await asentarBorradores(100)).toBe(true);
  });

  it("without an account there is no scope: the store is in error and nothing can be typed", async () => {
    const { puerto, escrituras } = puertoDePrueba(null);
    const a = await cargado(puerto);
    expect(a.vista()).toMatchObject({ scope: null, error: true });
    expect(a.cambiar("local", "c1", "hola")).toBeNull();
    expect(escrituras).toEqual([]);
  });

  it("settling with a deadline answers false while a write is still running", async () => {
    const { puerto, control } = puertoDePrueba();
    const a = await cargado(puerto);
    let soltar: () => void = () => undefined;
    control.retener = new Promise<void>((r) => (soltar = r));
    a.cambiar("local", "c2", "lento");
    expect(await asentarBorradores(20)).toBe(false);
    soltar();
    control.retener = null;
    expect(await asentarBorradores(1_000)).toBe(true);
  });
});
