// Migration 42 widens the engine check of two tables without rebuilding them: it edits the stored table text
// under writable_schema and bumps schema_version so that the connection reloads the definitions. The stored
// texts must hold the checks exactly as the earlier migrations spelt them.

import type { Transaccion } from "../base";

export const NOMBRE_ANTIGRAVITY = "042_antigravity";

interface CambioCheck {
  readonly tabla: string;
  readonly estrecho: string;
  readonly ancho: string;
}

const CAMBIOS: readonly CambioCheck[] = [
  {
    tabla: "dulvo_agentes",
    estrecho: "CHECK (cli IN ('claude', 'codex'))",
    ancho: "CHECK (cli IN ('claude', 'codex', 'antigravity'))",
  },
  {
    tabla: "dulvo_motor_cli",
    estrecho: "CHECK (cli IN ('claude','codex'))",
    ancho: "CHECK (cli IN ('claude','codex','antigravity'))",
  },
];

function fallo(texto: string): Error {
  return new Error(`${NOMBRE_ANTIGRAVITY}: ${texto}`);
}

async function reemplazarChecks(tx: Transaccion, ensanchar: boolean): Promise<void> {
  const version = (await tx.select("PRAGMA schema_version"))[0]?.["schema_version"];
  if (typeof version !== "number" || !Number.isInteger(version)) throw fallo("no se pudo leer schema_version");

  const pares = CAMBIOS.map((c) => ({
    tabla: c.tabla,
    desde: ensanchar ? c.estrecho : c.ancho,
    hacia: ensanchar ? c.ancho : c.estrecho,
  }));
  for (const p of pares) {
    const filas = await tx.select("SELECT sql FROM sqlite_schema WHERE type = ? AND name = ?", ["table", p.tabla]);
    const sql = filas[0]?.["sql"];
    if (filas.length !== 1 || typeof sql !== "string" || !sql.includes(p.desde)) {
      throw fallo(`${p.tabla} no tiene el CHECK esperado`);
    }
  }

  await tx.execute("PRAGMA writable_schema = ON");
  let primerFallo: { readonly causa: unknown } | null = null;
  try {
    for (const p of pares) {
      const r = await tx.execute("UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE type = ? AND name = ?", [
        p.desde,
        p.hacia,
        "table",
        p.tabla,
      ]);
      if (r.rowsAffected !== 1) throw fallo(`no se actualizó el esquema de ${p.tabla}`);
    }
  } catch (causa) {
    primerFallo = { causa };
  }
  // Turned off whatever happened; a failure to turn it off is reported only when nothing failed before it.
  try {
    await tx.execute("PRAGMA writable_schema = OFF");
  } catch (causa) {
    primerFallo ??= { causa };
  }
  if (primerFallo) throw primerFallo.causa;
  await tx.execute(`PRAGMA schema_version = ${version + 1}`);

  const integridad = await tx.select("PRAGMA integrity_check");
  if (integridad.length !== 1 || Object.values(integridad[0] ?? {})[0] !== "ok") {
    throw fallo("integrity_check no terminó en ok");
  }
  if ((await tx.select("PRAGMA foreign_key_check")).length !== 0) {
    throw fallo("foreign_key_check encontró referencias rotas");
  }
}

/** Runs after the file's (empty) up statements. */
export function ensancharCheckMotor(tx: Transaccion): Promise<void> {
  return reemplazarChecks(tx, true);
}

/** Runs after the file's down statements, which first move "antigravity" rows back to the narrow engines. */
export function estrecharCheckMotor(tx: Transaccion): Promise<void> {
  return reemplazarChecks(tx, false);
}
