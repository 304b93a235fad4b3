import { beforeEach, describe, expect, it } from "vitest";
import { crearBase, type Base, type Transaccion } from "./base";
import { GRACIA_HUERFANOS_MS } from "./huerfanos";
import { crearPreparacion } from "./listo";
import { MigrationError, type Migracion } from "./migrar";
import { NucleoFalso, sqlDe } from "./prueba/nucleoFalso";
import { TABLAS_BARRIDO } from "./prueba/esquemaBarrido";

const AHORA = Date.parse("2025-03-01T12:00:00.000Z");

function deSql(id: number, name: string, up: readonly string[], down: readonly string[]): Migracion {
  const correr = (sentencias: readonly string[]) => async (tx: Transaccion) => {
    for (const s of sentencias) await tx.execute(s);
  };
  return { id, name, up: correr(up), down: correr(down) };
}

const LISTA: readonly Migracion[] = [
  deSql(
    1,
    "001_bitacora",
    [
      "CREATE TABLE dulvo_schema_migrations (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, applied_at TEXT NOT NULL)",
    ],
    ["DROP TABLE dulvo_schema_migrations"],
  ),
  deSql(2, "002_tablas", TABLAS_BARRIDO, []),
];

let nucleo: NucleoFalso;
let creadas: Base[];
let baseMigrada: () => Promise<Base>;
beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  creadas = [];
  const compartida = crearBase(nucleo.invocar);
  baseMigrada = crearPreparacion({
    obtenerBase: () => {
      creadas.push(compartida);
      return compartida;
    },
    lista: LISTA,
    invocar: () => nucleo.invocar,
    ahora: () => AHORA,
  });
});

function migracionesCorridas(): number {
  return nucleo.llamadas.filter((l) => sqlDe(l)?.startsWith("INSERT INTO dulvo_schema_migrations") === true).length;
}

describe("baseMigrada", () => {
  it("shares one readiness task between callers: the migrations and sweeps run once, and each caller gets the handle", async () => {
    const [a, b] = await Promise.all([baseMigrada(), baseMigrada()]);
    expect(a).toBe(b);
    expect(a).toBe(creadas[0]);
    expect(creadas).toHaveLength(1);
    expect(migracionesCorridas()).toBe(2);
    const enviadas = nucleo.llamadas.length;
    await expect(baseMigrada()).resolves.toBe(a);
    expect(nucleo.llamadas).toHaveLength(enviadas);
  });

  it("sweeps the containers in order after the migrations, never the sticker library", async () => {
    nucleo.ponerArchivo("stickers", "sin_fila.webp", AHORA - GRACIA_HUERFANOS_MS * 10);
    nucleo.ponerArchivo("enviables", "sin_fila.pdf", AHORA - GRACIA_HUERFANOS_MS * 10);
    await baseMigrada();
    const listados = nucleo.llamadas.filter((l) => l.comando === "dulvo_fs_listar").map((l) => l.args["contenedor"]);
    expect(listados).toEqual(["documentos", "medios", "fotos", "atajos", "enviables"]);
    const primerListado = nucleo.llamadas.findIndex((l) => l.comando === "dulvo_fs_listar");
    expect(
      nucleo.llamadas.slice(primerListado).some((l) => sqlDe(l)?.startsWith("INSERT INTO dulvo_schema_migrations")),
    ).toBe(false);
    expect(nucleo.rutas("stickers")).toEqual(["sin_fila.webp"]);
    expect(nucleo.rutas("enviables")).toEqual([]);
  });

  it("hands a failed sweep to every waiting caller, forgets it, and the next call tries again without migrating twice", async () => {
    nucleo.fallarCuando(
      (l) => l.comando === "dulvo_fs_listar" && l.args["contenedor"] === "fotos",
      "contenedor desconocido: fotos",
    );
    const [a, b] = await Promise.allSettled([baseMigrada(), baseMigrada()]);
    expect(a).toEqual({ status: "rejected", reason: "contenedor desconocido: fotos" });
    expect(b).toEqual(a);
    expect(migracionesCorridas()).toBe(2);

    await expect(baseMigrada()).resolves.toBeDefined();
    expect(migracionesCorridas()).toBe(2);
    expect(
      nucleo.llamadas.filter((l) => l.comando === "dulvo_fs_listar" && l.args["contenedor"] === "fotos"),
    ).toHaveLength(2);
  });

  it("passes on a migration's failure and retries the migration on the next call", async () => {
    nucleo.fallarCuando((l) => sqlDe(l)?.startsWith("CREATE TABLE dulvo_inbox") === true, "execute: disk I/O error");
    const fallo = await baseMigrada().catch((e: unknown) => e);
    expect(fallo).toBeInstanceOf(MigrationError);
    expect((fallo as MigrationError).migration).toBe("002_tablas");
    expect(nucleo.llamadas.some((l) => l.comando === "dulvo_fs_listar")).toBe(false);

    await expect(baseMigrada()).resolves.toBeDefined();
    expect(nucleo.consultar("PRAGMA user_version")).toEqual([{ user_version: 2 }]);
  });
});
