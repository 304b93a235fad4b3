// Writes inside a transaction that read the row first: anything but one changed row means the state moved under the
// transaction's feet, and the whole transaction must roll back.

import type { ResultadoEjecucion, Transaccion, ValorSql } from "./base";

/** Runs the write; fails with "{que} afectó {n} filas dentro de la transacción que la leyó" unless one row changed. */
export async function unaFilaLeida(
  tx: Transaccion,
  sql: string,
  params: readonly ValorSql[],
  que: string,
): Promise<ResultadoEjecucion> {
  const r = await tx.execute(sql, params);
  if (r.rowsAffected !== 1) {
    throw new Error(que + " afectó " + String(r.rowsAffected) + " filas dentro de la transacción que la leyó");
  }
  return r;
}
