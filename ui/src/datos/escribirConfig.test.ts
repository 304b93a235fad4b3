import { describe, expect, it } from "vitest";
import { escribirConfig } from "./agentes";
import type { Transaccion, ValorSql } from "./base";

describe("writing the agent's configuration", () => {
  function anotador() {
    const sentencias: string[] = [];
    const tx: Transaccion = {
      execute: (sql: string) => {
        sentencias.push(sql);
        return Promise.resolve({ rowsAffected: 1, lastInsertId: 0 });
      },
      select: () => Promise.resolve([]),
    };
    return { tx, sentencias };
  }

  it("names only the row's columns in its statement", async () => {
    const { tx, sentencias } = anotador();
    await escribirConfig(tx, "a1", { greeting: "hola", price_source: null }, "2026-01-01T00:00:00.000Z");
    expect(sentencias).toEqual([
      "INSERT INTO dulvo_agente_config (agente_id, greeting, price_source, updated_at) VALUES (?, ?, ?, ?)" +
        " ON CONFLICT(agente_id) DO UPDATE SET greeting = excluded.greeting, price_source = excluded.price_source," +
        " updated_at = excluded.updated_at",
    ]);
  });

  it("refuses a key that is not a column before writing anything", async () => {
    const { tx, sentencias } = anotador();
    const valores = { "greeting) VALUES ('x'); DROP TABLE dulvo_agentes; --": "x" } as unknown as Record<
      "greeting",
      ValorSql
    >;
    await expect(escribirConfig(tx, "a1", valores, "2026-01-01T00:00:00.000Z")).rejects.toThrow(
      "columna de configuración desconocida",
    );
    expect(sentencias).toEqual([]);
  });
});
