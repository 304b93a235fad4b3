import { beforeEach, describe, expect, it } from "vitest";
import { crearBase, exigirUnaFila, leerJuntas, registrarFallo, type BaseDatos } from "./base";
import type { ArgumentosComando, Invocar } from "./nucleo";
import { NucleoFalso, sqlDe, type Llamada } from "./prueba/nucleoFalso";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function esSql(sql: string): (l: Llamada) => boolean {
  return (l) => sqlDe(l) === sql;
}

/** The transaction id and SQL of each store call, for reading a transaction's protocol at a glance. */
function protocolo(nucleo: NucleoFalso): [string | undefined, string][] {
  return nucleo.llamadas.map((l) => [l.args["transaccion"] as string | undefined, sqlDe(l) ?? l.comando]);
}

let nucleo: NucleoFalso;
beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  nucleo.preparar("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE)");
});

describe("store commands", () => {
  it("send one statement per call with its params, an empty list when none, and no transaction key", async () => {
    const base = crearBase(nucleo.invocar);
    await expect(base.execute("INSERT INTO t (v) VALUES (?)", ["a"])).resolves.toEqual({
      rowsAffected: 1,
      lastInsertId: 1,
    });
    await expect(base.select("SELECT v FROM t")).resolves.toEqual([{ v: "a" }]);
    expect(nucleo.llamadas).toEqual([
      {
        comando: "dulvo_db_execute",
        args: { sql: "INSERT INTO t (v) VALUES (?)", params: ["a"], transaccion: undefined },
      },
      { comando: "dulvo_db_select", args: { sql: "SELECT v FROM t", params: [], transaccion: undefined } },
    ]);
  });

  it("batch reads in one call, each query with its params", async () => {
    nucleo.preparar("INSERT INTO t (v) VALUES ('a'), ('b')");
    const base = crearBase(nucleo.invocar);
    const filas = await base.leerJuntas([
      { sql: "SELECT count(*) AS n FROM t" },
      { sql: "SELECT v FROM t WHERE v = ?", params: ["b"] },
    ]);
    expect(filas).toEqual([[{ n: 2 }], [{ v: "b" }]]);
    expect(nucleo.llamadas).toEqual([
      {
        comando: "dulvo_db_leer",
        args: {
          consultas: [
            { sql: "SELECT count(*) AS n FROM t", params: [] },
            { sql: "SELECT v FROM t WHERE v = ?", params: ["b"] },
          ],
        },
      },
    ]);
  });
});

describe("the queue", () => {
  /** A port whose answers the test releases one by one. */
  function puertoManual() {
    const pendientes: { args: ArgumentosComando; resolver: (v: unknown) => void; rechazar: (e: unknown) => void }[] =
      [];
    const invocar: Invocar = (_comando, args = {}) =>
      new Promise((resolver, rechazar) => pendientes.push({ args, resolver, rechazar }));
    return { invocar, pendientes };
  }

  it("starts an operation only when the one before it has settled, and a failure stops only its own caller", async () => {
    const { invocar, pendientes } = puertoManual();
    const base = crearBase(invocar);
    const primera = base.select("SELECT 1");
    const segunda = base.select("SELECT 2");
    await Promise.resolve();
    expect(pendientes.map((p) => p.args["sql"])).toEqual(["SELECT 1"]);
    pendientes[0]?.rechazar("select: fallo");
    await expect(primera).rejects.toBe("select: fallo");
    expect(pendientes.map((p) => p.args["sql"])).toEqual(["SELECT 1", "SELECT 2"]);
    pendientes[1]?.resolver([{ n: 2 }]);
    await expect(segunda).resolves.toEqual([{ n: 2 }]);
  });

  it("holds a statement of the shared handle until the open transaction has committed", async () => {
    const base = crearBase(nucleo.invocar);
    const fuera: Promise<unknown>[] = [];
    await base.transaction(async (tx) => {
      fuera.push(base.execute("INSERT INTO t (v) VALUES ('fuera')"));
      await tx.execute("INSERT INTO t (v) VALUES ('dentro')");
    });
    await Promise.all(fuera);
    expect(nucleo.sentencias()).toEqual([
      "BEGIN IMMEDIATE",
      "INSERT INTO t (v) VALUES ('dentro')",
      "COMMIT",
      "INSERT INTO t (v) VALUES ('fuera')",
    ]);
  });
});

describe("a transaction", () => {
  it("runs its statements under one fresh id between BEGIN IMMEDIATE and COMMIT, and yields the function's result", async () => {
    const base = crearBase(nucleo.invocar);
    const r = await base.transaction(async (tx) => {
      await tx.execute("INSERT INTO t (v) VALUES (?)", ["a"]);
      return (await tx.select("SELECT v FROM t")).length;
    });
    expect(r).toBe(1);
    await base.transaction(async () => undefined);
    const p = protocolo(nucleo);
    const [id1, id2] = [p[0]?.[0], p[4]?.[0]];
    expect(id1).toMatch(UUID);
    expect(id2).toMatch(UUID);
    expect(id2).not.toBe(id1);
    expect(p).toEqual([
      [id1, "BEGIN IMMEDIATE"],
      [id1, "INSERT INTO t (v) VALUES (?)"],
      [id1, "SELECT v FROM t"],
      [id1, "COMMIT"],
      [id2, "BEGIN IMMEDIATE"],
      [id2, "COMMIT"],
    ]);
  });

  it("rolls back when its function throws and rejects with the function's error, even when the ROLLBACK fails", async () => {
    const base = crearBase(nucleo.invocar);
    nucleo.fallarCuando(esSql("ROLLBACK"), "execute: no rollback");
    const fallo = new Error("el cuerpo falló");
    await expect(
      base.transaction(async (tx) => {
        await tx.execute("INSERT INTO t (v) VALUES ('a')");
        throw fallo;
      }),
    ).rejects.toBe(fallo);
    expect(nucleo.sentencias()).toEqual(["BEGIN IMMEDIATE", "INSERT INTO t (v) VALUES ('a')", "ROLLBACK"]);
  });

  it("rolls back after a failed COMMIT and passes on the COMMIT's failure", async () => {
    const base = crearBase(nucleo.invocar);
    nucleo.fallarCuando(esSql("COMMIT"), "execute: database is locked");
    await expect(base.transaction(async (tx) => tx.execute("INSERT INTO t (v) VALUES ('a')"))).rejects.toBe(
      "execute: database is locked",
    );
    expect(nucleo.sentencias()).toEqual(["BEGIN IMMEDIATE", "INSERT INTO t (v) VALUES ('a')", "COMMIT", "ROLLBACK"]);
    expect(nucleo.consultar("SELECT count(*) AS n FROM t")).toEqual([{ n: 0 }]);
  });

  it.each([
    ["a text", "execute: cannot start a transaction within a transaction"],
    ["an error in another letter case", new Error("BEGIN: Cannot Start A Transaction WITHIN A TRANSACTION")],
  ])(
    "retries a BEGIN refused as nested (%s) after a ROLLBACK under the same id, and goes on",
    async (_caso, rechazo) => {
      const base = crearBase(nucleo.invocar);
      nucleo.fallarCuando(esSql("BEGIN IMMEDIATE"), rechazo);
      // As when this id's first BEGIN went through but its answer was lost: the id holds the transaction, so the
      // ROLLBACK is accepted (the stand-in core alone would refuse it, having seen no BEGIN succeed).
      nucleo.responderCuando(esSql("ROLLBACK"), () => ({ rowsAffected: 0, lastInsertId: 0 }));
      await base.transaction(async (tx) => tx.execute("INSERT INTO t (v) VALUES ('a')"));
      const p = protocolo(nucleo);
      const id = p[0]?.[0];
      expect(p).toEqual([
        [id, "BEGIN IMMEDIATE"],
        [id, "ROLLBACK"],
        [id, "BEGIN IMMEDIATE"],
        [id, "INSERT INTO t (v) VALUES ('a')"],
        [id, "COMMIT"],
      ]);
      expect(nucleo.consultar("SELECT v FROM t")).toEqual([{ v: "a" }]);
    },
  );

  it("ends with the nested-BEGIN refusal, sending no second BEGIN, when the ROLLBACK is refused as not this id's", async () => {
    const base = crearBase(nucleo.invocar);
    const anidado = "execute: cannot start a transaction within a transaction";
    nucleo.fallarCuando(esSql("BEGIN IMMEDIATE"), anidado);
    let llamada = false;
    await expect(
      base.transaction(async () => {
        llamada = true;
      }),
    ).rejects.toBe(anidado);
    expect(llamada).toBe(false);
    const p = protocolo(nucleo);
    expect(p).toEqual([
      [p[0]?.[0], "BEGIN IMMEDIATE"],
      [p[0]?.[0], "ROLLBACK"],
    ]);
    await expect(base.transaction(async (tx) => tx.execute("INSERT INTO t (v) VALUES ('b')"))).resolves.toMatchObject({
      rowsAffected: 1,
    });
  });

  it("sends nothing more when BEGIN is refused for another reason", async () => {
    const base = crearBase(nucleo.invocar);
    nucleo.fallarCuando(esSql("BEGIN IMMEDIATE"), "execute: disk I/O error");
    let llamada = false;
    await expect(
      base.transaction(async () => {
        llamada = true;
      }),
    ).rejects.toBe("execute: disk I/O error");
    expect(llamada).toBe(false);
    expect(nucleo.sentencias()).toEqual(["BEGIN IMMEDIATE"]);
  });

  it("leaves the queue usable after it failed", async () => {
    const base = crearBase(nucleo.invocar);
    await expect(base.transaction(async (tx) => tx.execute("INSERT INTO nada VALUES (1)"))).rejects.toMatch(
      /no such table/,
    );
    await expect(base.select("SELECT count(*) AS n FROM t")).resolves.toEqual([{ n: 0 }]);
  });
});

describe("leerJuntas on any handle", () => {
  it("reads one after the other inside one transaction when the handle has no batch, with the same result shape", async () => {
    nucleo.preparar("INSERT INTO t (v) VALUES ('a'), ('b')");
    const completa = crearBase(nucleo.invocar);
    const sinLote: BaseDatos = {
      execute: completa.execute,
      select: completa.select,
      transaction: completa.transaction,
    };
    const consultas = [
      { sql: "SELECT v FROM t ORDER BY v" },
      { sql: "SELECT count(*) AS n FROM t WHERE v > ?", params: ["a"] },
    ];
    const esperado = [[{ v: "a" }, { v: "b" }], [{ n: 1 }]];
    await expect(leerJuntas(sinLote, consultas)).resolves.toEqual(esperado);
    expect(nucleo.sentencias()).toEqual([
      "BEGIN IMMEDIATE",
      "SELECT v FROM t ORDER BY v",
      "SELECT count(*) AS n FROM t WHERE v > ?",
      "COMMIT",
    ]);
    await expect(leerJuntas(completa, consultas)).resolves.toEqual(esperado);
    expect(nucleo.llamadas.at(-1)?.comando).toBe("dulvo_db_leer");
  });
});

describe("exigirUnaFila", () => {
  it.each([
    [0, "UPDATE t SET v = 'x' WHERE id = 99"],
    [2, "UPDATE t SET v = v || '!'"],
  ])("fails when the write changed %i rows", async (n, sql) => {
    nucleo.preparar("INSERT INTO t (v) VALUES ('a'), ('b')");
    const base = crearBase(nucleo.invocar);
    await expect(exigirUnaFila(base, sql, [], "marcar")).rejects.toThrow(
      `marcar: la operación tocó ${n} filas, esperaba 1`,
    );
  });

  it("yields the result of a write that changed exactly one row", async () => {
    nucleo.preparar("INSERT INTO t (v) VALUES ('a')");
    const base = crearBase(nucleo.invocar);
    await expect(exigirUnaFila(base, "UPDATE t SET v = ? WHERE id = 1", ["b"], "x")).resolves.toMatchObject({
      rowsAffected: 1,
    });
  });
});

describe("registrarFallo", () => {
  it.each([
    { caso: "rejects", falla: (): Promise<unknown> => Promise.reject(new Error("la bitácora no responde")) },
    {
      caso: "throws",
      falla: (): Promise<unknown> => {
        throw new Error("puente roto");
      },
    },
  ])("reports the class and the error as text, and ignores a bridge that $caso", async ({ falla }) => {
    const enviados: ArgumentosComando[] = [];
    const invocar: Invocar = (_c, args = {}) => {
      enviados.push(args);
      return falla();
    };
    expect(registrarFallo(invocar, "inbox_lista_leer", new Error("select: no such table"))).toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    expect(enviados).toEqual([{ clase: "inbox_lista_leer", detalle: "Error: select: no such table" }]);
  });
});
