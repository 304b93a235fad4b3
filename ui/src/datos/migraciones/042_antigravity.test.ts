import { beforeEach, describe, expect, it } from "vitest";
import { crearBase, type Base } from "../base";
import { listaDesdeArchivos } from "../listaMigraciones";
import { MigrationError, migrar } from "../migrar";
import { NucleoFalso, sqlDe, type Llamada } from "../prueba/nucleoFalso";

// A schema just big enough for migration 42: the two tables with their narrow checks spelt as the earlier
// migrations spell them, and empty migrations in between so that the ids run 1..42.
function archivos(motorCli = "CHECK (cli IN ('claude','codex'))"): Record<string, string> {
  const a: Record<string, string> = {
    "./migraciones/001_bitacora.sql": `-- up
CREATE TABLE dulvo_schema_migrations (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, applied_at TEXT NOT NULL)
-- down
DROP TABLE dulvo_schema_migrations
`,
    "./migraciones/002_agentes.sql": `-- up
CREATE TABLE dulvo_agentes (
  id TEXT PRIMARY KEY,
  cli TEXT NOT NULL CHECK (cli IN ('claude', 'codex'))
)
-- down
DROP TABLE dulvo_agentes
`,
    "./migraciones/030_motor.sql": `-- up
CREATE TABLE dulvo_motor_cli (
  cli TEXT PRIMARY KEY ${motorCli},
  agente_id TEXT REFERENCES dulvo_agentes (id)
)
-- down
DROP TABLE dulvo_motor_cli
`,
    "./migraciones/042_antigravity.sql": `-- Widens the engine check; the runner edits the stored schema after the up statements.
-- up
-- down
UPDATE dulvo_agentes SET cli = 'claude' WHERE cli = 'antigravity'

DELETE FROM dulvo_motor_cli WHERE cli = 'antigravity'
`,
  };
  for (let id = 3; id <= 41; id++) {
    const numero = String(id).padStart(3, "0");
    if (!Object.keys(a).some((k) => k.includes(`/${numero}_`)))
      a[`./migraciones/${numero}_relleno.sql`] = "-- up\n-- down\n";
  }
  return a;
}

const ESTRECHO_AGENTES = "CHECK (cli IN ('claude', 'codex'))";
const ANCHO_AGENTES = "CHECK (cli IN ('claude', 'codex', 'antigravity'))";
const ANCHO_MOTOR = "CHECK (cli IN ('claude','codex','antigravity'))";

let nucleo: NucleoFalso;
let base: Base;
beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
});

function esSql(sql: string | RegExp): (l: Llamada) => boolean {
  return (l) => {
    const s = sqlDe(l);
    return s !== null && (typeof sql === "string" ? s === sql : sql.test(s));
  };
}

function textoTabla(tabla: string): string {
  return String(nucleo.consultar("SELECT sql FROM sqlite_schema WHERE name = ?", [tabla])[0]?.["sql"]);
}

function insertarAgente(id: string, cli: string): void {
  nucleo.preparar(`INSERT INTO dulvo_agentes (id, cli) VALUES ('${id}', '${cli}')`);
}

/** The statements of the migration's own transaction, from its BEGIN on. */
function desdeElUltimoBegin(): string[] {
  const s = nucleo.sentencias();
  return s.slice(s.lastIndexOf("BEGIN IMMEDIATE"));
}

describe("migration 42", () => {
  it("widens both checks in place, so a third engine is admitted and an unknown one still refused", async () => {
    const lista = listaDesdeArchivos(archivos());
    await migrar(base, lista, 41);
    const versionEsquema = nucleo.consultar("PRAGMA schema_version")[0]?.["schema_version"] as number;
    nucleo.llamadas.length = 0;

    await expect(migrar(base, lista)).resolves.toMatchObject({ from: 41, to: 42, applied: ["042_antigravity"] });
    expect(textoTabla("dulvo_agentes")).toContain(ANCHO_AGENTES);
    expect(textoTabla("dulvo_motor_cli")).toContain(ANCHO_MOTOR);
    insertarAgente("a1", "antigravity");
    nucleo.preparar("INSERT INTO dulvo_motor_cli (cli, agente_id) VALUES ('antigravity', 'a1')");
    expect(() => insertarAgente("a2", "gemini")).toThrow(/CHECK constraint failed/);

    const editar = "UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE type = ? AND name = ?";
    expect(desdeElUltimoBegin()).toEqual([
      "BEGIN IMMEDIATE",
      "PRAGMA schema_version",
      "SELECT sql FROM sqlite_schema WHERE type = ? AND name = ?",
      "SELECT sql FROM sqlite_schema WHERE type = ? AND name = ?",
      "PRAGMA writable_schema = ON",
      editar,
      editar,
      "PRAGMA writable_schema = OFF",
      `PRAGMA schema_version = ${versionEsquema + 1}`,
      "PRAGMA integrity_check",
      "PRAGMA foreign_key_check",
      "INSERT INTO dulvo_schema_migrations (id, name, applied_at) VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
      "PRAGMA user_version = 42",
      "COMMIT",
    ]);
  });

  it("going down moves third-engine rows back first, then narrows both checks", async () => {
    const lista = listaDesdeArchivos(archivos());
    await migrar(base, lista);
    insertarAgente("a1", "antigravity");
    insertarAgente("a2", "codex");
    nucleo.preparar("INSERT INTO dulvo_motor_cli (cli, agente_id) VALUES ('antigravity', 'a1'), ('codex', 'a2')");

    await expect(migrar(base, lista, 41)).resolves.toMatchObject({ direction: "down", applied: ["042_antigravity"] });
    expect(nucleo.consultar("SELECT id, cli FROM dulvo_agentes ORDER BY id")).toEqual([
      { id: "a1", cli: "claude" },
      { id: "a2", cli: "codex" },
    ]);
    expect(nucleo.consultar("SELECT cli FROM dulvo_motor_cli")).toEqual([{ cli: "codex" }]);
    expect(textoTabla("dulvo_agentes")).toContain(ESTRECHO_AGENTES);
    expect(() => insertarAgente("a3", "antigravity")).toThrow(/CHECK constraint failed/);
    await expect(migrar(base, lista)).resolves.toMatchObject({ applied: ["042_antigravity"] });
  });

  it("refuses a table whose stored text lacks the exact narrow check, before turning writable_schema on", async () => {
    const lista = listaDesdeArchivos(archivos("CHECK (cli IN ('claude', 'codex'))"));
    const fallo = await migrar(base, lista).catch((e: unknown) => e);
    expect(fallo).toBeInstanceOf(MigrationError);
    expect((fallo as MigrationError).message).toBe(
      "falló la migración 042_antigravity (up): 042_antigravity: dulvo_motor_cli no tiene el CHECK esperado. La transacción revirtió entera; el esquema quedó en 41.",
    );
    expect(nucleo.sentencias()).not.toContain("PRAGMA writable_schema = ON");
    expect(nucleo.consultar("PRAGMA user_version")).toEqual([{ user_version: 41 }]);
  });

  it.each<[string, (n: NucleoFalso) => void, string, boolean]>([
    [
      "an edit that changed no row",
      (n) =>
        n.responderCuando(
          (l) =>
            esSql(/^UPDATE sqlite_schema/)(l) && JSON.stringify(l.args["params"] ?? []).includes("dulvo_motor_cli"),
          () => ({ rowsAffected: 0, lastInsertId: 0 }),
        ),
      "042_antigravity: no se actualizó el esquema de dulvo_motor_cli",
      true,
    ],
    [
      "an edit that failed",
      (n) => n.fallarCuando(esSql(/^UPDATE sqlite_schema/), "execute: table sqlite_master may not be modified"),
      "execute: table sqlite_master may not be modified",
      true,
    ],
    [
      "an unreadable schema_version",
      (n) => n.responderCuando(esSql("PRAGMA schema_version"), () => [{ schema_version: "x" }]),
      "042_antigravity: no se pudo leer schema_version",
      false,
    ],
    [
      "an integrity check that is not ok",
      (n) =>
        n.responderCuando(esSql("PRAGMA integrity_check"), () => [{ integrity_check: "row 1 missing from index" }]),
      "042_antigravity: integrity_check no terminó en ok",
      true,
    ],
    [
      "a broken foreign key",
      (n) =>
        n.responderCuando(esSql("PRAGMA foreign_key_check"), () => [
          { table: "dulvo_motor_cli", rowid: 1, parent: "dulvo_agentes", fkid: 0 },
        ]),
      "042_antigravity: foreign_key_check encontró referencias rotas",
      true,
    ],
  ])(
    "fails on %s, rolls back whole, and turns writable_schema off when it was on",
    async (_caso, preparar, causa, encendido) => {
      const lista = listaDesdeArchivos(archivos());
      await migrar(base, lista, 41);
      nucleo.llamadas.length = 0;
      preparar(nucleo);
      const fallo = await migrar(base, lista).catch((e: unknown) => e);
      expect((fallo as MigrationError).message).toBe(
        `falló la migración 042_antigravity (up): ${causa}. La transacción revirtió entera; el esquema quedó en 41.`,
      );
      const s = nucleo.sentencias();
      expect(s.includes("PRAGMA writable_schema = ON")).toBe(encendido);
      if (encendido)
        expect(s.indexOf("PRAGMA writable_schema = OFF")).toBeGreaterThan(s.indexOf("PRAGMA writable_schema = ON"));
      expect(s.at(-1)).toBe("ROLLBACK");
      expect(textoTabla("dulvo_agentes")).toContain(ESTRECHO_AGENTES);
      expect(textoTabla("dulvo_agentes")).not.toContain("antigravity");
      expect(nucleo.consultar("PRAGMA user_version")).toEqual([{ user_version: 41 }]);
    },
  );
});
