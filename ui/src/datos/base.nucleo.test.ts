// The store handle against the real core: the guarded SQL commands, the real store lease and the core's texts.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { crearBase, leerJuntas, registrarFallo, type Base, type BaseDatos } from "./base";
import type { ArgumentosComando, Invocar } from "./nucleo";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";

const pausa = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Settles with the outcome, or with "sin respuesta" when the core has not answered within `ms`. */
function aTiempo<T>(p: Promise<T>, ms: number): Promise<T | "sin respuesta"> {
  return Promise.race([p, pausa(ms).then(() => "sin respuesta" as const)]);
}

interface Enviada {
  readonly transaccion: string | undefined;
  readonly sql: string;
  /** "ok", or the core's failure text. */
  readonly resultado: string;
}

/** Passes every command to the core and notes each statement with its transaction id and outcome. */
function anotador(invocar: Invocar): { invocar: Invocar; enviadas: Enviada[] } {
  const enviadas: Enviada[] = [];
  return {
    enviadas,
    invocar: async (cmd, args: ArgumentosComando = {}) => {
      const nota = {
        transaccion: args["transaccion"] as string | undefined,
        sql: typeof args["sql"] === "string" ? args["sql"] : cmd,
      };
      try {
        const r = await invocar(cmd, args);
        enviadas.push({ ...nota, resultado: "ok" });
        return r;
      } catch (fallo) {
        enviadas.push({ ...nota, resultado: String(fallo) });
        throw fallo;
      }
    },
  };
}

let puente: PuenteReal;
let base: Base;

beforeEach(async () => {
  puente = await arrancarPuente();
  base = crearBase(puente.invocar);
  await base.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE, n REAL)");
});

afterEach(async () => {
  await puente.detener();
});

const contar = async () =>
  (await puente.invocar("dulvo_db_select", { sql: "SELECT count(*) AS n FROM t", params: [] })) as [{ n: number }];

describe("statements and transactions", () => {
  it("commits a transaction's writes and reads them back in the core's row shape, one by one and in a batch", async () => {
    const escrito = await base.transaction(async (tx) => {
      const a = await tx.execute("INSERT INTO t (v, n) VALUES (?, ?)", ["a", 1.5]);
      await tx.execute("INSERT INTO t (v, n) VALUES (?, ?)", ["b", null]);
      return a;
    });
    expect(escrito).toEqual({ rowsAffected: 1, lastInsertId: 1 });
    const consultas = [
      { sql: "SELECT v, n FROM t ORDER BY id" },
      { sql: "SELECT count(*) AS total FROM t WHERE v > ?", params: ["a"] },
    ];
    const esperado = [
      [
        { n: 1.5, v: "a" },
        { n: null, v: "b" },
      ],
      [{ total: 1 }],
    ];
    await expect(base.leerJuntas(consultas)).resolves.toEqual(esperado);
    // Without the batch command the same reads run inside one transaction of the core, with the same result.
    const sinLote: BaseDatos = { execute: base.execute, select: base.select, transaction: base.transaction };
    await expect(leerJuntas(sinLote, consultas)).resolves.toEqual(esperado);
  });

  it("holds the core's lease from BEGIN to COMMIT: a statement from outside waits and then sees the committed rows", async () => {
    let fuera: Promise<unknown> = Promise.resolve();
    await base.transaction(async (tx) => {
      await tx.execute("INSERT INTO t (v) VALUES ('uno')");
      fuera = puente.invocar("dulvo_db_select", { sql: "SELECT v FROM t ORDER BY id", params: [] });
      await expect(aTiempo(fuera, 400)).resolves.toBe("sin respuesta");
      await tx.execute("INSERT INTO t (v) VALUES ('dos')");
    });
    await expect(fuera).resolves.toEqual([{ v: "uno" }, { v: "dos" }]);
  });

  it.each([
    {
      caso: "the function throws",
      cuerpo: async (tx: BaseDatos) => {
        await tx.execute("INSERT INTO t (v) VALUES ('x')");
        throw new Error("el cuerpo falló");
      },
      fallo: /^el cuerpo falló$/,
    },
    {
      caso: "the core's guard refuses a statement",
      cuerpo: async (tx: BaseDatos) => {
        await tx.execute("INSERT INTO t (v) VALUES ('x')");
        await tx.execute("PRAGMA main.key = 'otra'");
      },
      fallo: /^la pantalla no puede pedir esta operación de la base → PRAGMA main\.key = 'otra'$/,
    },
    {
      caso: "the COMMIT fails on a deferred foreign key",
      cuerpo: async (tx: BaseDatos) => {
        await tx.execute("INSERT INTO t (v) VALUES ('x')");
        await tx.execute("INSERT INTO hijo (padre) VALUES (99)");
      },
      fallo: /^execute: FOREIGN KEY constraint failed$/,
    },
  ])("rolls back when $caso, passes on that failure and leaves the lease free", async ({ cuerpo, fallo }) => {
    await base.execute("CREATE TABLE hijo (padre INTEGER REFERENCES t (id) DEFERRABLE INITIALLY DEFERRED)");
    const error = await base.transaction((tx) => cuerpo(tx as BaseDatos)).catch((e: unknown) => e);
    expect(error instanceof Error ? error.message : error).toMatch(fallo);
    // A transaction left open would hold every other caller for the lease's 15 s.
    await expect(aTiempo(contar(), 3000)).resolves.toEqual([{ n: 0 }]);
  });

  it("loses a transaction that stays silent past the core's lease term, and passes on that failure", async () => {
    const fallo = await base
      .transaction(async (tx) => {
        await tx.execute("INSERT INTO t (v) VALUES ('perdida')");
        await pausa(15_500);
        await tx.execute("INSERT INTO t (v) VALUES ('tarde')");
      })
      .catch((e: unknown) => e);
    expect(fallo).toBe("la transacción de la ventana venció o ya terminó");
    await expect(contar()).resolves.toEqual([{ n: 0 }]);
  });

  it("answers the core's refusals as plain texts", async () => {
    await expect(base.select("INSERT INTO t (v) VALUES ('x')")).rejects.toBe(
      "la pantalla no puede pedir esta operación de la base → INSERT INTO t (v) VALUES ('x')",
    );
    await expect(base.select("SELECT 1; SELECT 2")).rejects.toBe(
      "una sentencia por llamada: el resto se descartaría en silencio → SELECT 1; SELECT 2",
    );
    await expect(base.leerJuntas([{ sql: "SELECT 1 AS x" }, { sql: "DELETE FROM t" }])).rejects.toBe(
      "una lectura no escribe → DELETE FROM t",
    );
    await expect(base.execute("COMMIT")).rejects.toBe("la transacción requiere su identificador de ventana");
  });
});

describe("a BEGIN refused as nested", () => {
  /** The core's own text for a BEGIN under an id that already holds an open transaction. */
  async function textoAnidado(): Promise<string> {
    const id = crypto.randomUUID();
    const begin = { sql: "BEGIN IMMEDIATE", params: [], transaccion: id };
    await puente.invocar("dulvo_db_execute", begin);
    const texto = await puente.invocar("dulvo_db_execute", begin).then(
      () => "aceptado",
      (e: unknown) => String(e),
    );
    await puente.invocar("dulvo_db_execute", { sql: "ROLLBACK", params: [], transaccion: id });
    return texto;
  }

  it("is rolled back and begun again when the id holds that transaction (its first answer was lost)", async () => {
    const { invocar, enviadas } = anotador(puente.invocar);
    let perdida = false;
    const conPerdida: Invocar = async (cmd, args = {}) => {
      if (!perdida && args["sql"] === "BEGIN IMMEDIATE") {
        perdida = true;
        await invocar(cmd, args);
      }
      return invocar(cmd, args);
    };
    await crearBase(conPerdida).transaction(async (tx) => tx.execute("INSERT INTO t (v) VALUES ('a')"));
    const id = enviadas[0]?.transaccion;
    expect(enviadas).toEqual([
      { transaccion: id, sql: "BEGIN IMMEDIATE", resultado: "ok" },
      { transaccion: id, sql: "BEGIN IMMEDIATE", resultado: expect.stringMatching(/within a transaction/i) },
      { transaccion: id, sql: "ROLLBACK", resultado: "ok" },
      { transaccion: id, sql: "BEGIN IMMEDIATE", resultado: "ok" },
      { transaccion: id, sql: "INSERT INTO t (v) VALUES ('a')", resultado: "ok" },
      { transaccion: id, sql: "COMMIT", resultado: "ok" },
    ]);
    await expect(contar()).resolves.toEqual([{ n: 1 }]);
  });

  it("ends with its own refusal when the open transaction is not the id's: the core refuses that ROLLBACK", async () => {
    // The core never leaves a transaction open that no lease covers, so this refusal, which a fresh id can only
    // meet in that case, is the core's own text handed to the first BEGIN in place of the core's answer.
    const anidado = await textoAnidado();
    expect(anidado).toMatch(/within a transaction/i);
    const { invocar, enviadas } = anotador(puente.invocar);
    let dado = false;
    const conTransaccionAjena: Invocar = async (cmd, args = {}) => {
      if (!dado && args["sql"] === "BEGIN IMMEDIATE") {
        dado = true;
        throw anidado;
      }
      return invocar(cmd, args);
    };
    const handle = crearBase(conTransaccionAjena);
    let llamada = false;
    await expect(
      handle.transaction(async () => {
        llamada = true;
      }),
    ).rejects.toBe(anidado);
    expect(llamada).toBe(false);
    expect(enviadas).toEqual([
      {
        transaccion: expect.any(String),
        sql: "ROLLBACK",
        resultado: "la transacción de la ventana venció o ya terminó",
      },
    ]);
    await expect(handle.transaction(async (tx) => tx.execute("INSERT INTO t (v) VALUES ('b')"))).resolves.toMatchObject(
      { rowsAffected: 1 },
    );
  });
});

describe("registrarFallo", () => {
  it("reaches the core's event log under its class", async () => {
    registrarFallo(puente.invocar, "inbox_hilo_leer", new Error("select: no such table: dulvo_mensajes"));
    const bitacora = join(puente.datos, "e7c_bitacora.log");
    let texto = "";
    for (let i = 0; i < 50 && !texto.includes("inbox_hilo_leer"); i++) {
      await pausa(100);
      texto = existsSync(bitacora) ? readFileSync(bitacora, "utf8") : "";
    }
    expect(texto).toMatch(/ nivel=AVISO .* evento="?inbox_hilo_leer"? motivo=/);
  });
});
