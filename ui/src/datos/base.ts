// The interface's side of the store: every statement is one command call, and all of the page's store traffic
// goes through one queue, so that the interface never has two store operations in flight at once and a
// transaction holds the queue from its BEGIN to its COMMIT or ROLLBACK.

import { textoDeFallo, type Invocar } from "./nucleo";

/** A value bound to a `?` placeholder. Booleans travel as 1 and 0, structured values as JSON text. */
export type ValorSql = string | number | null;

/** A row as the store yields it: column name (or alias) to value. */
export type Fila = { readonly [columna: string]: ValorSql };

export interface ResultadoEjecucion {
  readonly rowsAffected: number;
  readonly lastInsertId: number;
}

export interface Consulta {
  readonly sql: string;
  readonly params?: readonly ValorSql[];
}

/**
 * What a transaction's function receives. Its statements go straight to the store under the transaction id.
 * The handles' members are closures, not methods, so each one may be passed on alone.
 */
export interface Transaccion {
  readonly execute: (sql: string, params?: readonly ValorSql[]) => Promise<ResultadoEjecucion>;
  readonly select: <F extends Fila = Fila>(sql: string, params?: readonly ValorSql[]) => Promise<F[]>;
}

/**
 * A store handle. Inside a transaction's function only the transaction handle may be used: any call on the
 * shared handle from there waits for the transaction to end, and so never completes.
 * `leerJuntas` is optional so that handles without a batched read can stand in; the free `leerJuntas` covers them.
 */
export interface BaseDatos extends Transaccion {
  readonly transaction: <T>(fn: (tx: Transaccion) => Promise<T>) => Promise<T>;
  readonly leerJuntas?: (consultas: readonly Consulta[]) => Promise<Fila[][]>;
}

/** The handle that `crearBase` makes: it always has the batched read. */
export interface Base extends BaseDatos {
  readonly leerJuntas: (consultas: readonly Consulta[]) => Promise<Fila[][]>;
}

const DENTRO_DE_TRANSACCION = /within a transaction/i;

/** Makes a store handle over a command function. One handle per page: see `crearPuertos`. */
export function crearBase(invocar: Invocar): Base {
  let cola: Promise<unknown> = Promise.resolve();

  function enCola<T>(trabajo: () => Promise<T>): Promise<T> {
    const resultado = cola.then(trabajo);
    // A failure settles only its own caller; the chain goes on with the next item.
    cola = resultado.then(
      () => undefined,
      () => undefined,
    );
    return resultado;
  }

  function ejecutar(
    sql: string,
    params: readonly ValorSql[] | undefined,
    transaccion?: string,
  ): Promise<ResultadoEjecucion> {
    return invocar("dulvo_db_execute", { sql, params: params ?? [], transaccion }) as Promise<ResultadoEjecucion>;
  }

  function seleccionar<F extends Fila>(
    sql: string,
    params: readonly ValorSql[] | undefined,
    transaccion?: string,
  ): Promise<F[]> {
    return invocar("dulvo_db_select", { sql, params: params ?? [], transaccion }) as Promise<F[]>;
  }

  async function correrTransaccion<T>(fn: (tx: Transaccion) => Promise<T>): Promise<T> {
    const id = globalThis.crypto.randomUUID();
    try {
      await ejecutar("BEGIN IMMEDIATE", [], id);
    } catch (fallo) {
      // A BEGIN refused as nested is rolled back once under the same id and tried again; any other refusal ends
      // here. The store accepts that ROLLBACK only when this id already holds an open transaction (its BEGIN went
      // through although the answer was lost). Otherwise the open transaction is not ours to end: the store refuses
      // the ROLLBACK, a second BEGIN could only meet the same transaction, and the BEGIN's refusal is the cause
      // worth passing on, not the ROLLBACK's.
      if (!DENTRO_DE_TRANSACCION.test(textoDeFallo(fallo))) throw fallo;
      try {
        await ejecutar("ROLLBACK", [], id);
      } catch {
        throw fallo;
      }
      await ejecutar("BEGIN IMMEDIATE", [], id);
    }
    const tx: Transaccion = {
      execute: (sql, params) => ejecutar(sql, params, id),
      select: <F extends Fila = Fila>(sql: string, params?: readonly ValorSql[]) => seleccionar<F>(sql, params, id),
    };
    try {
      const resultado = await fn(tx);
      await ejecutar("COMMIT", [], id);
      return resultado;
    } catch (fallo) {
      try {
        await ejecutar("ROLLBACK", [], id);
      } catch {
        // The first failure is the one worth reporting; the store rolls back an expired transaction anyway.
      }
      throw fallo;
    }
  }

  return {
    execute: (sql, params) => enCola(() => ejecutar(sql, params)),
    select: <F extends Fila = Fila>(sql: string, params?: readonly ValorSql[]) =>
      enCola(() => seleccionar<F>(sql, params)),
    transaction: (fn) => enCola(() => correrTransaccion(fn)),
    leerJuntas: (consultas) =>
      enCola(
        () =>
          invocar("dulvo_db_leer", {
            consultas: consultas.map((c) => ({ sql: c.sql, params: c.params ?? [] })),
          }) as Promise<Fila[][]>,
      ),
  };
}

/**
 * Reads several queries that must see one state: in one batch when the handle has it, otherwise one after the
 * other inside one transaction.
 */
export function leerJuntas(base: BaseDatos, consultas: readonly Consulta[]): Promise<Fila[][]> {
  if (base.leerJuntas) return base.leerJuntas(consultas);
  return base.transaction(async (tx) => {
    const resultados: Fila[][] = [];
    for (const c of consultas) resultados.push(await tx.select(c.sql, c.params ?? []));
    return resultados;
  });
}

/** Runs a write that must change exactly one row; `texto` words the failure from the number of rows changed. */
export async function exigirUnaFila(
  base: Transaccion,
  sql: string,
  params: readonly ValorSql[],
  etiqueta: string,
  texto: (filas: number) => string = (n) => `${etiqueta}: la operación tocó ${n} filas, esperaba 1`,
): Promise<ResultadoEjecucion> {
  const resultado = await base.execute(sql, params);
  if (resultado.rowsAffected !== 1) throw new Error(texto(resultado.rowsAffected));
  return resultado;
}

/**
 * Reports an interface failure to the core's event log and returns at once. A failure of the report itself, even
 * a bridge that throws instead of rejecting, is ignored: reporting must never become a second failure.
 */
export function registrarFallo(invocar: Invocar, clase: string, detalle: unknown): void {
  try {
    invocar("dulvo_ui_registrar_fallo", { clase, detalle: String(detalle) }).catch(() => undefined);
  } catch {
    // the bridge itself is broken: nothing to report to
  }
}
