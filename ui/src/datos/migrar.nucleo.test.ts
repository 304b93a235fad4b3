// The schema runner and store readiness against the real core: every migration goes through the guarded SQL
// commands, inside the core's own transactions, on a real encrypted store.
import { afterEach, describe, expect, it } from "vitest";
import { crearBase, type Base, type Transaccion } from "./base";
import { crearPreparacion } from "./listo";
import { MIGRACIONES } from "./migraciones";
import { MigrationError, migrar, type MigracionDeclarada } from "./migrar";
import type { ArgumentosComando, Invocar } from "./nucleo";
import { arrancarPuente, type OpcionesPuente, type PuenteReal } from "./prueba/puenteReal";

const N = MIGRACIONES.length;
const INSTANTE = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

const abiertos: PuenteReal[] = [];
afterEach(async () => {
  await Promise.all(abiertos.splice(0).map((p) => p.detener()));
});

async function puente(opciones?: OpcionesPuente): Promise<PuenteReal> {
  const p = await arrancarPuente(opciones);
  abiertos.push(p);
  return p;
}

/** Counts the transactions begun through `invocar`. */
function contandoBegins(invocar: Invocar): { invocar: Invocar; begins: () => number } {
  let n = 0;
  return {
    begins: () => n,
    invocar: (cmd, args: ArgumentosComando = {}) => {
      if (args["sql"] === "BEGIN IMMEDIATE") n++;
      return invocar(cmd, args);
    },
  };
}

/** Everything the schema holds, object by object, plus the version and the history's names (null without one). */
async function esquema(base: Base) {
  const [objetos = [], version] = await base.leerJuntas([
    { sql: "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name" },
    { sql: "PRAGMA user_version" },
  ]);
  const historia = await base.select("SELECT id, name FROM dulvo_schema_migrations ORDER BY id").catch(() => null);
  return { objetos, version: version?.[0]?.["user_version"], historia };
}

describe("the runner on a real store", () => {
  it("takes a new store to the newest version, one core transaction per migration, and then finds nothing to do", async () => {
    const p = await puente();
    const { invocar, begins } = contandoBegins(p.invocar);
    const base = crearBase(invocar);
    const hecho = await migrar(base, MIGRACIONES);
    expect(hecho).toEqual({ from: 0, to: N, direction: "up", applied: MIGRACIONES.map((m) => m.name) });
    expect(begins()).toBe(N);
    const historia = await base.select("SELECT id, name, applied_at FROM dulvo_schema_migrations ORDER BY id");
    expect(historia.map((f) => [f["id"], f["name"]])).toEqual(MIGRACIONES.map((m) => [m.id, m.name]));
    for (const f of historia) expect(f["applied_at"]).toMatch(INSTANTE);
    await expect(base.select("PRAGMA user_version")).resolves.toEqual([{ user_version: N }]);
    await expect(migrar(base, MIGRACIONES)).resolves.toEqual({ from: N, to: N, direction: "none", applied: [] });
    expect(begins()).toBe(N);
  });

  it("builds exactly the schema that the core tests' C++ runner builds, and takes that store as its own", async () => {
    const deLaInterfaz = await puente();
    const interfaz = crearBase(deLaInterfaz.invocar);
    await migrar(interfaz, MIGRACIONES);
    // Started only now: a bridge left idle through a long migration on a loaded machine ends by itself.
    const delNucleo = await puente({ esquemaCpp: true });
    const nucleo = crearBase(delNucleo.invocar);
    const a = await esquema(interfaz);
    const b = await esquema(nucleo);
    expect(a.objetos.length).toBeGreaterThan(N);
    // Object by object, so that a difference names the table, index or trigger concerned.
    const porNombre = (filas: typeof a.objetos) =>
      Object.fromEntries(filas.map((f) => [`${String(f["type"])} ${String(f["name"])}`, f]));
    expect(porNombre(a.objetos)).toEqual(porNombre(b.objetos));
    expect(a.version).toBe(N);
    expect(b.version).toBe(N);
    expect(a.historia).toEqual(b.historia);
    await expect(migrar(nucleo, MIGRACIONES)).resolves.toMatchObject({ direction: "none" });
  });

  it("goes down through every migration back to 41 and up again to the same schema", async () => {
    // 42 and later include the in-place CHECK edit, which needs writable_schema, schema_version and the integrity
    // checks to pass the core's guard, in both directions.
    const p = await puente();
    const base = crearBase(p.invocar);
    await migrar(base, MIGRACIONES);
    const arriba = await esquema(base);
    const bajada = await migrar(base, MIGRACIONES, 41);
    expect(bajada).toMatchObject({ from: N, to: 41, direction: "down" });
    expect(bajada.applied).toEqual(
      MIGRACIONES.slice(41)
        .map((m) => m.name)
        .reverse(),
    );
    const abajo = await esquema(base);
    expect(abajo.version).toBe(41);
    expect(abajo.historia).toHaveLength(41);
    expect(abajo.objetos.map((f) => f["name"])).not.toContain("dulvo_crm_hilos");
    await migrar(base, MIGRACIONES);
    await expect(esquema(base)).resolves.toEqual(arriba);
  });

  it.each([
    {
      caso: "a store of a newer build",
      preparar: async (base: Base) => {
        await base.execute(`PRAGMA user_version = ${N + 1}`);
      },
      fallo: `la base está en la versión ${N + 1} y esta app solo conoce hasta ${N}: actualizá la aplicación`,
    },
    {
      caso: "a version ahead of its history",
      preparar: async (base: Base) => {
        await migrar(base, MIGRACIONES, 4);
        await base.execute("PRAGMA user_version = 5");
      },
      fallo: "base inconsistente: user_version=5 pero la bitácora tiene 4 filas",
    },
    {
      caso: "a history row under another name",
      preparar: async (base: Base) => {
        await migrar(base, MIGRACIONES, 3);
        await base.execute("UPDATE dulvo_schema_migrations SET name = '002_otra' WHERE id = 2");
      },
      fallo: 'la migración 2 cambió de identidad: la base tiene "002_otra" y el código trae "002_agentes"',
    },
  ])("refuses $caso and changes nothing", async ({ preparar, fallo }) => {
    const p = await puente();
    const base = crearBase(p.invocar);
    await preparar(base);
    const antes = await esquema(base);
    const error = await migrar(base, MIGRACIONES).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(MigrationError);
    expect((error as MigrationError).message).toBe(fallo);
    await expect(esquema(base)).resolves.toEqual(antes);
  });

  it("rolls a failed migration back whole in the core, version and history included, and keeps the ones before", async () => {
    const p = await puente();
    const base = crearBase(p.invocar);
    const rota: MigracionDeclarada = {
      id: 4,
      name: "004_rota",
      up: async (tx: Transaccion) => {
        await tx.execute("CREATE TABLE dulvo_a_medias (x)");
        await tx.execute("INSERT INTO tabla_que_no_existe VALUES (1)");
      },
      down: async () => undefined,
    };
    const error = await migrar(base, [...MIGRACIONES.slice(0, 3), rota]).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(MigrationError);
    expect((error as MigrationError).migration).toBe("004_rota");
    expect((error as MigrationError).message).toBe(
      "falló la migración 004_rota (up): prepare: no such table: tabla_que_no_existe. La transacción revirtió entera; el esquema quedó en 3.",
    );
    const ahora = await esquema(base);
    expect(ahora.version).toBe(3);
    expect(ahora.historia?.map((f) => f["name"])).toEqual(MIGRACIONES.slice(0, 3).map((m) => m.name));
    expect(ahora.objetos.map((f) => f["name"])).not.toContain("dulvo_a_medias");
  });
});

describe("readiness on a real store", () => {
  /**
   * The sealed containers, empty, standing in for the core's file commands, which the core does not serve yet;
   * every store command goes to the core. `fallarListado` makes the next listing fail.
   */
  function conContenedores(invocar: Invocar) {
    const estado = { fallarListado: false, listados: [] as string[] };
    const todo: Invocar = async (cmd, args: ArgumentosComando = {}) => {
      if (cmd === "dulvo_fs_listar") {
        estado.listados.push(args["contenedor"] as string);
        if (estado.fallarListado) {
          estado.fallarListado = false;
          throw "No se pudo listar el contenedor.";
        }
        return [];
      }
      if (cmd === "dulvo_fs_borrar") throw "nada que borrar";
      return invocar(cmd, args);
    };
    return { invocar: todo, estado };
  }

  it("runs the migrations once for two screens that ask at once, and each sweep's reads fit the real schema", async () => {
    const p = await puente();
    const { invocar, begins } = contandoBegins(p.invocar);
    const contenedores = conContenedores(invocar);
    const base = crearBase(contenedores.invocar);
    const baseMigrada = crearPreparacion({
      obtenerBase: () => base,
      lista: MIGRACIONES,
      invocar: () => contenedores.invocar,
    });
    const [a, b] = await Promise.all([baseMigrada(), baseMigrada()]);
    expect(a).toBe(base);
    expect(b).toBe(base);
    expect(begins()).toBe(N);
    expect(contenedores.estado.listados).toEqual(["documentos", "medios", "fotos", "atajos", "enviables"]);
    await expect(base.select("PRAGMA user_version")).resolves.toEqual([{ user_version: N }]);
  });

  it("forgets a failed readiness, keeps the migrations applied, and the next call completes without migrating again", async () => {
    const p = await puente();
    const { invocar, begins } = contandoBegins(p.invocar);
    const contenedores = conContenedores(invocar);
    contenedores.estado.fallarListado = true;
    const base = crearBase(contenedores.invocar);
    const baseMigrada = crearPreparacion({
      obtenerBase: () => base,
      lista: MIGRACIONES,
      invocar: () => contenedores.invocar,
    });
    await expect(baseMigrada()).rejects.toBe("No se pudo listar el contenedor.");
    await expect(base.select("PRAGMA user_version")).resolves.toEqual([{ user_version: N }]);
    await expect(baseMigrada()).resolves.toBe(base);
    expect(begins()).toBe(N);
  });
});
