// Every statement of the data layer is built from constant text with `?` placeholders: a template literal that
// holds SQL could carry a value into the statement, so none may exist.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const CARPETA = __dirname;
const SQL = /\b(SELECT|INSERT\s+INTO|UPDATE\s+\w+\s+SET|DELETE\s+FROM|WHERE|VALUES|PRAGMA|ORDER\s+BY)\b/i;

/** The template literals of a source text that interpolate something. */
export function plantillasConHuecos(texto: string): string[] {
  const halladas: string[] = [];
  const re = /`(?:[^`\\]|\\.)*`/gs;
  for (const m of texto.matchAll(re)) {
    // A failure's text may name a statement; it never reaches the store.
    const antes = texto.slice(Math.max(0, (m.index ?? 0) - 24), m.index);
    if (m[0].includes("${") && !/Error\(\s*$/.test(antes)) halladas.push(m[0]);
  }
  return halladas;
}

describe("SQL of the data layer", () => {
  it("finds an interpolated statement in a sample, not a failure's text", () => {
    const muestra =
      "const q = `SELECT * FROM t WHERE id = ${id}`;\n" +
      "await tx.execute(`PRAGMA user_version = ${v}`);\n" +
      "throw new Error(`PRAGMA foreign_keys leído: ${fk}`);\n" +
      "const s = `hola ${nombre}`;";
    expect(plantillasConHuecos(muestra).filter((p) => SQL.test(p))).toHaveLength(2);
  });

  it("has no template literal with SQL in any module", () => {
    const culpables: string[] = [];
    for (const archivo of readdirSync(CARPETA)) {
      if (!/\.(ts|tsx)$/.test(archivo) || /\.test\.tsx?$/.test(archivo)) continue;
      const texto = readFileSync(join(CARPETA, archivo), "utf8");
      for (const p of plantillasConHuecos(texto)) if (SQL.test(p)) culpables.push(archivo + ": " + p);
    }
    expect(culpables).toEqual([]);
  });
});
