// Writes inside a transaction that read the row first: anything but one changed row means the state moved under the
// transaction's feet, and the whole transaction must roll back.

import { exigirUnaFila, type ResultadoEjecucion, type Transaccion, type ValorSql } from "./base";

/** Runs the write; fails with "{que} afectó {n} filas dentro de la transacción que la leyó" unless one row changed. */
export async function unaFilaLeida(
  tx: Transaccion,
  sql: string,
  params: readonly ValorSql[],
  que: string,
): Promise<ResultadoEjecucion> {
  return exigirUnaFila(
    tx,
    sql,
    params,
    que,
    (n) => que + " afectó " + String(n) + " filas dentro de la transacción que la leyó",
  );
}
