import { describe, expect, it } from "vitest";

import {
  asentarBorradores,
  claveBorrador,
  crearAlmacenBorradores,
  type FilaBorrador,
  type PuertoBorradores,
  crearPuertoBorradores,
  SCOPE_LOCAL,
} from "./almacen";
import { crearBase } from "../../datos/base";
import { MIGRACIONES } from "../../datos/migraciones";
import { migrar } from "../../datos/migrar";
import { NucleoFalso } from "../../datos/prueba/nucleoFalso";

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

  it("a failed read leaves no scope: the store is in error and nothing can be typed", async () => {
    const { puerto, escrituras } = puertoDePrueba();
    const a = await cargado({ ...puerto, leer: () => Promise.reject(new Error("base no lista")) });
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

const AHORA = "2026-12-17T00:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const LARGO = 30_000;

describe("drafts over the real schema, with and without a cloud account", () => {
  async function store() {
    const nucleo = await NucleoFalso.crear();
    const base = crearBase(nucleo.invocar);
    await migrar(base, MIGRACIONES);
    const filas = () =>
      base.select("SELECT owner_scope, conversacion_id, contenido FROM dulvo_borradores ORDER BY conversacion_id");
    const crearCuenta = () =>
      base.execute(
        "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, created_at, updated_at) VALUES ('local', 'Ana', 'ana@negocio.test', 'Negocio', ?, ?)",
        [AHORA, AHORA],
      );
    return {
      puerto: crearPuertoBorradores(
        () => Promise.resolve(base),
        () => AHORA,
      ),
      filas,
      crearCuenta,
    };
  }
  const CUENTA = JSON.stringify(["cuenta", "ana@negocio.test"]);

  it(
    "an owner without an account types and saves with no error, and the drafts move to the account once it exists",
    async () => {
      const { puerto, filas, crearCuenta } = await store();
      const a = await cargado(puerto);
      expect(a.vista()).toMatchObject({ scope: SCOPE_LOCAL, error: false });
      expect(a.cambiar("local", "c1", "hola")).not.toBeNull();
      a.cambiar("local", "c2", "precio");
      await a.asentar();
      expect(a.vista().error).toBe(false);
      expect(await filas()).toEqual([
        { owner_scope: SCOPE_LOCAL, conversacion_id: "c1", contenido: "hola" },
        { owner_scope: SCOPE_LOCAL, conversacion_id: "c2", contenido: "precio" },
      ]);

      // The account is made while this view still holds the local owner: its next write lands under the account.
      await crearCuenta();
      a.cambiar("local", "c2", "precio final");
      await a.asentar();
      expect(a.vista().error).toBe(false);

      const b = await cargado(puerto);
      expect(b.vista()).toMatchObject({ scope: CUENTA, error: false });
      expect(
        [...b.vista().filas.values()]
          .sort((x, y) => x.conversacionId.localeCompare(y.conversacionId))
          .map((f) => [f.conversacionId, f.contenido]),
      ).toEqual([
        ["c1", "hola"],
        ["c2", "precio final"],
      ]);
      expect(await filas()).toEqual([
        { owner_scope: CUENTA, conversacion_id: "c1", contenido: "hola" },
        { owner_scope: CUENTA, conversacion_id: "c2", contenido: "precio final" },
      ]);
    },
    LARGO,
  );
});
