import { beforeEach, describe, expect, it } from "vitest";
import { crearBase, type Base, type Transaccion } from "./base";
import { MigrationError, migrar, type Migracion } from "./migrar";
import { NucleoFalso, sqlDe, type Llamada } from "./prueba/nucleoFalso";

const BITACORA =
  "CREATE TABLE dulvo_schema_migrations (id INTEGER PRIMARY KEY CHECK (id > 0), name TEXT NOT NULL UNIQUE, applied_at TEXT NOT NULL)";

function deSql(id: number, name: string, up: string[], down: string[]): Migracion {
  const correr = (sentencias: string[]) => async (tx: Transaccion) => {
    for (const s of sentencias) await tx.execute(s);
  };
  return { id, name, up: correr(up), down: correr(down) };
}

const LISTA: readonly Migracion[] = [
  deSql(1, "001_bitacora", [BITACORA], ["DROP TABLE dulvo_schema_migrations"]),
  deSql(2, "002_uno", ["CREATE TABLE uno (id INTEGER)"], ["DROP TABLE uno"]),
  deSql(
    3,
    "003_dos",
    ["CREATE TABLE dos (id INTEGER)", "CREATE INDEX dos_id ON dos (id)"],
    ["DROP INDEX dos_id", "DROP TABLE dos"],
  ),
];

function esSql(sql: string | RegExp): (l: Llamada) => boolean {
  return (l) => {
    const s = sqlDe(l);
    return s !== null && (typeof sql === "string" ? s === sql : sql.test(s));
  };
}

let nucleo: NucleoFalso;
let base: Base;
beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
});

function version(): unknown {
  return nucleo.consultar("PRAGMA user_version")[0]?.["user_version"];
}
function historia(): unknown[] {
  return nucleo.consultar("SELECT id, name FROM dulvo_schema_migrations ORDER BY id").map((f) => [f["id"], f["name"]]);
}
function tablas(): unknown[] {
  return nucleo.consultar("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name").map((f) => f["name"]);
}
/** Statements that change the store, beyond the runner's own foreign-key pragma. */
function escrituras(): string[] {
  return nucleo.llamadas
    .filter((l) => l.comando === "dulvo_db_execute" && sqlDe(l) !== "PRAGMA foreign_keys = ON")
    .map((l) => sqlDe(l) ?? "");
}

async function rechazo(promesa: Promise<unknown>): Promise<MigrationError> {
  const fallo = await promesa.then(
    () => {
      throw new Error("se esperaba un rechazo");
    },
    (e: unknown) => e,
  );
  expect(fallo).toBeInstanceOf(MigrationError);
  expect((fallo as MigrationError).name).toBe("MigrationError");
  return fallo as MigrationError;
}

describe("the list checks", () => {
  const [m1, m2] = LISTA as [Migracion, Migracion];
  it.each<[string, Partial<Migracion>[], string, string | null]>([
    ["an id that is not whole", [{ ...m1, id: 1.5 }], "migración en posición 0: id no entero (1.5)", "001_bitacora"],
    [
      "an id given as text",
      [m1, { ...m2, id: "2" as unknown as number }],
      "migración en posición 1: id no entero (2)",
      "002_uno",
    ],
    [
      "a gap in the ids",
      [m1, { ...m2, id: 3, name: "003_uno" }],
      "migraciones no contiguas/desordenadas: en posición 1 se esperaba id 2 y vino 3",
      "003_uno",
    ],
    [
      "a name in capitals",
      [m1, { ...m2, name: "002_Uno" }],
      'nombre de migración inválido: "002_Uno" (formato NNN_nombre)',
      "002_Uno",
    ],
    [
      "a name without its number",
      [m1, { ...m2, name: undefined }],
      "nombre de migración inválido: undefined (formato NNN_nombre)",
      null,
    ],
    [
      "a name of another number",
      [m1, { ...m2, name: "020_uno" }],
      "el nombre 020_uno no corresponde a la migración 2 (se esperaba 002_…)",
      "020_uno",
    ],
    [
      "a missing down",
      [m1, { ...m2, down: undefined }],
      "la migración 002_uno no define up/down explícitos",
      "002_uno",
    ],
  ])("refuse %s before anything reaches the store", async (_caso, lista, texto, migracion) => {
    const fallo = await rechazo(migrar(base, lista as Migracion[]));
    expect(fallo.message).toBe(texto);
    expect(fallo.migration).toBe(migracion);
    expect(nucleo.llamadas).toEqual([]);
  });

  it.each<[unknown, string]>([
    [-1, "versión de esquema inválida: -1"],
    [1.5, "versión de esquema inválida: 1.5"],
    ["2", 'versión de esquema inválida: "2"'],
    [4, "objetivo 4 fuera de rango: esta app solo conoce hasta 3"],
  ])("refuse the target %j before anything reaches the store", async (objetivo, texto) => {
    const fallo = await rechazo(migrar(base, LISTA, objetivo as number));
    expect(fallo.message).toBe(texto);
    expect(nucleo.llamadas).toEqual([]);
  });
});

describe("the store checks", () => {
  it("refuse a connection where foreign keys did not stay on, quoting the row read", async () => {
    nucleo.responderCuando(esSql("PRAGMA foreign_keys"), () => [{ foreign_keys: 0 }]);
    const fallo = await rechazo(migrar(base, LISTA));
    expect(fallo.message).toBe(
      'PRAGMA foreign_keys=ON no quedó activo en la conexión del migrator (leído: {"foreign_keys":0}). El backend no garantiza pragmas por conexión.',
    );
    expect(escrituras()).toEqual([]);
  });

  it.each<[string, (n: NucleoFalso) => void]>([
    ["no row", (n) => n.responderCuando(esSql("PRAGMA user_version"), () => [])],
    ["a text", (n) => n.responderCuando(esSql("PRAGMA user_version"), () => [{ user_version: "3" }])],
    ["a failed read", (n) => n.fallarCuando(esSql("PRAGMA user_version"), "select: disk I/O error")],
  ])("refuse a user_version that comes back as %s", async (_caso, preparar) => {
    preparar(nucleo);
    const fallo = await rechazo(migrar(base, LISTA));
    expect(fallo.message).toBe("no se pudo leer PRAGMA user_version");
    expect(escrituras()).toEqual([]);
  });

  it("refuse a store written by a newer build and leave it untouched", async () => {
    nucleo.preparar("PRAGMA user_version = 4");
    const fallo = await rechazo(migrar(base, LISTA));
    expect(fallo.message).toBe("la base está en la versión 4 y esta app solo conoce hasta 3: actualizá la aplicación");
    expect(escrituras()).toEqual([]);
    expect(version()).toBe(4);
  });

  // Each case starts from a store migrated to 3 and then damaged by hand.
  it.each<[string, string, string, string | null]>([
    [
      "a version ahead of its history",
      "DELETE FROM dulvo_schema_migrations WHERE id = 3",
      "base inconsistente: user_version=3 pero la bitácora tiene 2 filas",
      null,
    ],
    [
      "a history with a gap",
      "UPDATE dulvo_schema_migrations SET id = 4 WHERE id = 2",
      'base inconsistente: user_version=3 exige la bitácora 1..3, pero en la posición 2 está anotada la migración 3 ("003_dos"): historia no contigua',
      null,
    ],
    [
      "a migration whose name changed",
      "UPDATE dulvo_schema_migrations SET name = '002_uno_viejo' WHERE id = 2",
      'la migración 2 cambió de identidad: la base tiene "002_uno_viejo" y el código trae "002_uno"',
      "002_uno",
    ],
  ])("refuse %s and apply nothing", async (_caso, danio, texto, migracion) => {
    await migrar(base, LISTA);
    nucleo.preparar(danio);
    nucleo.llamadas.length = 0;
    const fallo = await rechazo(migrar(base, LISTA, 1));
    expect(fallo.message).toBe(texto);
    expect(fallo.migration).toBe(migracion);
    expect(escrituras()).toEqual([]);
    expect(version()).toBe(3);
  });

  it("refuse a store whose history cannot be read, keeping the read's failure as the cause", async () => {
    nucleo.preparar("PRAGMA user_version = 2");
    const fallo = await rechazo(migrar(base, LISTA));
    expect(fallo.message).toBe(
      "user_version=2 pero la bitácora dulvo_schema_migrations no es legible: base inconsistente",
    );
    expect(String(fallo.cause)).toMatch(/no such table: dulvo_schema_migrations/);
    expect(escrituras()).toEqual([]);
  });
});

describe("going up", () => {
  it("takes a new store to the newest version, one transaction per migration, and a second run does nothing", async () => {
    await expect(migrar(base, LISTA)).resolves.toEqual({
      from: 0,
      to: 3,
      direction: "up",
      applied: ["001_bitacora", "002_uno", "003_dos"],
    });
    expect(version()).toBe(3);
    expect(historia()).toEqual([
      [1, "001_bitacora"],
      [2, "002_uno"],
      [3, "003_dos"],
    ]);
    const sellos = nucleo.consultar("SELECT applied_at FROM dulvo_schema_migrations").map((f) => f["applied_at"]);
    for (const sello of sellos) expect(sello).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    const transacciones = nucleo.llamadas.filter(esSql("BEGIN IMMEDIATE")).map((l) => l.args["transaccion"]);
    expect(new Set(transacciones).size).toBe(3);
    const dos = nucleo.llamadas
      .filter((l) => l.args["transaccion"] === transacciones[2])
      .map((l) => [sqlDe(l), l.args["params"]]);
    expect(dos).toEqual([
      ["BEGIN IMMEDIATE", []],
      ["CREATE TABLE dos (id INTEGER)", []],
      ["CREATE INDEX dos_id ON dos (id)", []],
      [
        "INSERT INTO dulvo_schema_migrations (id, name, applied_at) VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
        [3, "003_dos"],
      ],
      ["PRAGMA user_version = 3", []],
      ["COMMIT", []],
    ]);

    nucleo.llamadas.length = 0;
    await expect(migrar(base, LISTA)).resolves.toEqual({ from: 3, to: 3, direction: "none", applied: [] });
    expect(escrituras()).toEqual([]);
  });

  it("applies 71 migrations in one run, each in its own transaction", async () => {
    const larga = [
      LISTA[0] as Migracion,
      ...Array.from({ length: 70 }, (_, i) => {
        const id = i + 2;
        const name = `${String(id).padStart(3, "0")}_t${id}`;
        return deSql(id, name, [`CREATE TABLE t${id} (id INTEGER)`], [`DROP TABLE t${id}`]);
      }),
    ];
    const r = await migrar(base, larga);
    expect(r.applied).toHaveLength(71);
    expect(r.applied[70]).toBe("071_t71");
    expect(nucleo.llamadas.filter(esSql("COMMIT"))).toHaveLength(71);
    expect(version()).toBe(71);
    expect(historia()).toHaveLength(71);
  });

  it("keeps the migrations before a failed one and rolls the failed one back whole", async () => {
    nucleo.fallarCuando(esSql("CREATE INDEX dos_id ON dos (id)"), "execute: disk I/O error");
    const fallo = await rechazo(migrar(base, LISTA));
    expect(fallo.message).toBe(
      "falló la migración 003_dos (up): execute: disk I/O error. La transacción revirtió entera; el esquema quedó en 2.",
    );
    expect(fallo.migration).toBe("003_dos");
    expect(fallo.cause).toBe("execute: disk I/O error");
    expect(version()).toBe(2);
    expect(historia()).toEqual([
      [1, "001_bitacora"],
      [2, "002_uno"],
    ]);
    expect(tablas()).toEqual(["dulvo_schema_migrations", "uno"]);
    await expect(migrar(base, LISTA)).resolves.toMatchObject({ from: 2, applied: ["003_dos"] });
  });

  it("uses the message of an error object in the failure text", async () => {
    const rota: Migracion = {
      ...(LISTA[1] as Migracion),
      up: async () => {
        throw new Error("sin espacio");
      },
    };
    const fallo = await rechazo(migrar(base, [LISTA[0] as Migracion, rota]));
    expect(fallo.message).toBe(
      "falló la migración 002_uno (up): sin espacio. La transacción revirtió entera; el esquema quedó en 1.",
    );
  });
});

describe("going down", () => {
  it("undoes migrations from the newest down to the target, dropping each history row", async () => {
    await migrar(base, LISTA);
    await expect(migrar(base, LISTA, 1)).resolves.toEqual({
      from: 3,
      to: 1,
      direction: "down",
      applied: ["003_dos", "002_uno"],
    });
    expect(version()).toBe(1);
    expect(historia()).toEqual([[1, "001_bitacora"]]);
    expect(tablas()).toEqual(["dulvo_schema_migrations"]);
    await expect(migrar(base, LISTA, 0)).resolves.toMatchObject({ to: 0, applied: ["001_bitacora"] });
    expect(tablas()).toEqual([]);
    expect(version()).toBe(0);
  });

  it("leaves the store at the failed migration's version", async () => {
    await migrar(base, LISTA);
    nucleo.fallarCuando(esSql("DROP TABLE uno"), "execute: database table is locked");
    const fallo = await rechazo(migrar(base, LISTA, 0));
    expect(fallo.message).toBe(
      "falló la migración 002_uno (down): execute: database table is locked. La transacción revirtió entera; el esquema sigue en 2.",
    );
    expect(version()).toBe(2);
    expect(historia()).toEqual([
      [1, "001_bitacora"],
      [2, "002_uno"],
    ]);
    expect(tablas()).toEqual(["dulvo_schema_migrations", "uno"]);
  });
});
