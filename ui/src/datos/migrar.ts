// The interface owns the store's schema. The runner checks the list and the store's history before it changes
// anything, never repairs a disagreement between them, and applies each migration in a transaction of its own,
// so that a failure leaves the store at the last version that committed.

import { textoDeFallo } from "./nucleo";
import type { BaseDatos, Transaccion } from "./base";

export interface Migracion {
  readonly id: number;
  readonly name: string;
  readonly up: (tx: Transaccion) => Promise<void>;
  readonly down: (tx: Transaccion) => Promise<void>;
}

/** A list entry as declared, before the runner has checked it. */
export interface MigracionDeclarada {
  readonly id: unknown;
  readonly name: unknown;
  readonly up?: unknown;
  readonly down?: unknown;
}

export type Direccion = "none" | "up" | "down";

export interface ResultadoMigracion {
  readonly from: number;
  readonly to: number;
  readonly direction: Direccion;
  readonly applied: readonly string[];
}

export class MigrationError extends Error {
  override readonly name = "MigrationError";
  /** The name of the migration concerned, or null. */
  readonly migration: string | null;

  constructor(mensaje: string, migration: string | null = null, causa?: unknown) {
    super(mensaje, causa === undefined ? undefined : { cause: causa });
    this.migration = migration;
  }
}

const NOMBRE_VALIDO = /^\d{3}_[a-z0-9_]+$/;

const INSERTAR_HISTORIA =
  "INSERT INTO dulvo_schema_migrations (id, name, applied_at) VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%fZ','now'))";
const BORRAR_HISTORIA = "DELETE FROM dulvo_schema_migrations WHERE id = ?";
const LEER_HISTORIA = "SELECT id, name FROM dulvo_schema_migrations ORDER BY id";

function nombreDe(m: MigracionDeclarada): string | null {
  return typeof m.name === "string" ? m.name : null;
}

/** The first broken rule of the list, as the runner's error; null when the list is sound. */
export function revisarLista(lista: readonly MigracionDeclarada[]): MigrationError | null {
  const vistos = new Set<string>();
  for (let p = 0; p < lista.length; p++) {
    const m: MigracionDeclarada = lista[p] ?? { id: undefined, name: undefined };
    const id: unknown = m.id;
    const name: unknown = m.name;
    const etiqueta = nombreDe(m);
    if (!Number.isInteger(id))
      return new MigrationError(`migración en posición ${p}: id no entero (${String(id)})`, etiqueta);
    if (id !== p + 1) {
      return new MigrationError(
        `migraciones no contiguas/desordenadas: en posición ${p} se esperaba id ${p + 1} y vino ${String(id)}`,
        etiqueta,
      );
    }
    if (typeof name !== "string" || !NOMBRE_VALIDO.test(name)) {
      return new MigrationError(`nombre de migración inválido: ${JSON.stringify(name)} (formato NNN_nombre)`, etiqueta);
    }
    const prefijo = String(id).padStart(3, "0");
    if (!name.startsWith(`${prefijo}_`)) {
      return new MigrationError(
        `el nombre ${name} no corresponde a la migración ${id} (se esperaba ${prefijo}_…)`,
        name,
      );
    }
    if (vistos.has(name)) return new MigrationError(`nombre de migración duplicado: ${name}`, name);
    vistos.add(name);
    if (typeof m.up !== "function" || typeof m.down !== "function") {
      return new MigrationError(`la migración ${name} no define up/down explícitos`, name);
    }
  }
  return null;
}

function versionValida(valor: unknown): number {
  if (typeof valor !== "number" || !Number.isInteger(valor) || valor < 0) {
    throw new MigrationError(`versión de esquema inválida: ${JSON.stringify(valor)}`);
  }
  return valor;
}

async function fijarVersion(tx: Transaccion, version: number): Promise<void> {
  // A PRAGMA takes no parameters: the version goes in as the checked whole number's own digits.
  await tx.execute("PRAGMA user_version = " + String(versionValida(version)));
}

async function leerVersion(base: BaseDatos): Promise<number> {
  let filas;
  try {
    filas = await base.select("PRAGMA user_version");
  } catch (fallo) {
    throw new MigrationError("no se pudo leer PRAGMA user_version", null, fallo);
  }
  const v = filas[0]?.["user_version"];
  if (typeof v !== "number" || Number.isNaN(v)) throw new MigrationError("no se pudo leer PRAGMA user_version");
  return v;
}

async function revisarHistoria(base: BaseDatos, lista: readonly Migracion[], v: number): Promise<void> {
  let filas;
  try {
    filas = await base.select(LEER_HISTORIA);
  } catch (fallo) {
    throw new MigrationError(
      `user_version=${v} pero la bitácora dulvo_schema_migrations no es legible: base inconsistente`,
      null,
      fallo,
    );
  }
  if (filas.length !== v) {
    throw new MigrationError(`base inconsistente: user_version=${v} pero la bitácora tiene ${filas.length} filas`);
  }
  for (let i = 1; i <= filas.length; i++) {
    const fila = filas[i - 1] ?? {};
    const id = fila["id"];
    const nombre = String(fila["name"]);
    if (id !== i) {
      throw new MigrationError(
        `base inconsistente: user_version=${v} exige la bitácora 1..${v}, pero en la posición ${i} está anotada la migración ${String(id)} ("${nombre}"): historia no contigua`,
      );
    }
    const conocida = lista[i - 1];
    if (!conocida) throw new MigrationError(`la base aplicó la migración ${id} (${nombre}) que esta app no conoce`);
    if (conocida.name !== nombre) {
      throw new MigrationError(
        `la migración ${id} cambió de identidad: la base tiene "${nombre}" y el código trae "${conocida.name}"`,
        conocida.name,
      );
    }
  }
}

async function subir(base: BaseDatos, m: Migracion): Promise<void> {
  try {
    await base.transaction(async (tx) => {
      await m.up(tx);
      await tx.execute(INSERTAR_HISTORIA, [m.id, m.name]);
      await fijarVersion(tx, m.id);
    });
  } catch (fallo) {
    throw new MigrationError(
      `falló la migración ${m.name} (up): ${textoDeFallo(fallo)}. La transacción revirtió entera; el esquema quedó en ${m.id - 1}.`,
      m.name,
      fallo,
    );
  }
}

async function bajar(base: BaseDatos, m: Migracion): Promise<void> {
  try {
    await base.transaction(async (tx) => {
      await tx.execute(BORRAR_HISTORIA, [m.id]);
      await m.down(tx);
      await fijarVersion(tx, m.id - 1);
    });
  } catch (fallo) {
    throw new MigrationError(
      `falló la migración ${m.name} (down): ${textoDeFallo(fallo)}. La transacción revirtió entera; el esquema sigue en ${m.id}.`,
      m.name,
      fallo,
    );
  }
}

/**
 * Brings the store to version `objetivo` (the newest that `lista` knows when not given). `base` is the raw
 * handle: migration comes before readiness. A store written by a newer build is refused and left untouched.
 */
export async function migrar(
  base: BaseDatos,
  declarada: readonly MigracionDeclarada[],
  objetivo: number = declarada.length,
): Promise<ResultadoMigracion> {
  const malLista = revisarLista(declarada);
  if (malLista) throw malLista;
  const lista = declarada as readonly Migracion[];
  const n = lista.length;
  const meta: unknown = objetivo;
  if (typeof meta !== "number" || !Number.isInteger(meta) || meta < 0) {
    throw new MigrationError(`versión de esquema inválida: ${JSON.stringify(meta)}`);
  }
  if (meta > n) throw new MigrationError(`objetivo ${meta} fuera de rango: esta app solo conoce hasta ${n}`);

  await base.execute("PRAGMA foreign_keys = ON");
  const fk = (await base.select("PRAGMA foreign_keys"))[0];
  if (fk?.["foreign_keys"] !== 1) {
    throw new MigrationError(
      `PRAGMA foreign_keys=ON no quedó activo en la conexión del migrator (leído: ${JSON.stringify(fk ?? null)}). El backend no garantiza pragmas por conexión.`,
    );
  }

  const v = await leerVersion(base);
  if (v > n) {
    throw new MigrationError(
      `la base está en la versión ${v} y esta app solo conoce hasta ${n}: actualizá la aplicación`,
    );
  }
  if (v > 0) await revisarHistoria(base, lista, v);

  if (meta === v) return { from: v, to: v, direction: "none", applied: [] };

  const aplicadas: string[] = [];
  if (meta > v) {
    for (let k = v + 1; k <= meta; k++) {
      const m = lista[k - 1] as Migracion;
      await subir(base, m);
      aplicadas.push(m.name);
    }
    return { from: v, to: meta, direction: "up", applied: aplicadas };
  }
  for (let k = v; k > meta; k--) {
    const m = lista[k - 1] as Migracion;
    await bajar(base, m);
    aplicadas.push(m.name);
  }
  return { from: v, to: meta, direction: "down", applied: aplicadas };
}
