// A stand-in core for tests: the store commands run on a real SQLite (in memory), the file containers are maps,
// and every call is recorded. A test can fail a chosen call, answer one itself, or act right after one.
// It keeps the store owner's rules that the interface depends on: transaction statements need their id, a
// statement under an id that does not hold the transaction is refused, and nothing from outside may reach the
// store while an interface transaction is open (the real core would make it wait behind the transaction).

import initSqlJs, { type Database, type SqlValue } from "sql.js";
import type { ArgumentosComando, Invocar } from "../nucleo";

export interface Llamada {
  readonly comando: string;
  readonly args: ArgumentosComando;
}

type Predicado = (llamada: Llamada) => boolean;
/** An answer, or a promise of one. */
type Respuesta = (llamada: Llamada) => unknown;

interface Intercepcion {
  readonly cuando: Predicado;
  readonly responder: Respuesta;
  veces: number;
}

interface Accion {
  readonly cuando: Predicado;
  readonly hacer: (llamada: Llamada) => void;
  veces: number;
}

type Fila = Record<string, SqlValue>;

let motor: Promise<Awaited<ReturnType<typeof initSqlJs>>> | null = null;

const ABRE_O_CIERRA = /^\s*(BEGIN|COMMIT|ROLLBACK|END)\b/i;
const ABRE = /^\s*BEGIN\b/i;
const CIERRA = /^\s*(COMMIT|ROLLBACK|END)\b/i;
const LECTURA = /^\s*(SELECT|WITH|PRAGMA|VALUES)\b/i;

// sql.js is built without FTS5: here the store's word index runs on FTS4, whose external-content table takes the same
// rebuild and delete commands and folds words the same way. Only the fake's engine sees the change; the statements
// are recorded as sent.
const INDICE_FTS5 =
  /USING fts5 \(\s*chunk_text,\s*content = '(\w+)',\s*content_rowid = 'id',\s*tokenize = 'unicode61 remove_diacritics 2'\s*\)/;

function paraSqlJs(sql: string): string {
  return sql.replace(INDICE_FTS5, 'USING fts4 (chunk_text, content="$1", tokenize=unicode61 "remove_diacritics=2")');
}

/** The SQL text of a recorded store call, or null for other commands. */
export function sqlDe(llamada: Llamada): string | null {
  const sql = llamada.args["sql"];
  return typeof sql === "string" ? sql : null;
}

/** A text argument; like the core, the fake refuses a command whose text argument is missing or not text. */
function texto(a: ArgumentosComando, clave: string): string {
  const valor = a[clave];
  if (typeof valor !== "string") throw `nucleo falso: el argumento ${clave} no es texto`;
  return valor;
}

export class NucleoFalso {
  readonly llamadas: Llamada[] = [];
  /** Container name to file path to the time it was last written (ms since the epoch). */
  readonly archivos = new Map<string, Map<string, number>>();
  private readonly intercepciones: Intercepcion[] = [];
  private readonly acciones: Accion[] = [];
  private titular: string | null = null;

  private constructor(readonly db: Database) {}

  static async crear(): Promise<NucleoFalso> {
    motor ??= initSqlJs();
    const SQL = await motor;
    return new NucleoFalso(new SQL.Database());
  }

  readonly invocar: Invocar = async (comando, args = {}) => {
    const llamada: Llamada = { comando, args };
    this.llamadas.push(llamada);
    const intercepcion = this.intercepciones.find((i) => i.veces > 0 && i.cuando(llamada));
    let resultado: unknown;
    if (intercepcion) {
      intercepcion.veces--;
      resultado = await intercepcion.responder(llamada);
    } else {
      resultado = this.atender(llamada);
    }
    for (const a of this.acciones) {
      if (a.veces > 0 && a.cuando(llamada)) {
        a.veces--;
        a.hacer(llamada);
      }
    }
    return resultado;
  };

  /** The next `veces` calls that match fail with `fallo` instead of running. */
  fallarCuando(cuando: Predicado, fallo: unknown, veces = 1): void {
    this.intercepciones.push({ cuando, responder: () => Promise.reject(fallo), veces });
  }

  /** The next `veces` calls that match get this answer instead of running. */
  responderCuando(cuando: Predicado, responder: Respuesta, veces = 1): void {
    this.intercepciones.push({ cuando, responder, veces });
  }

  /** Runs `hacer` right after the next `veces` calls that match (after they have run). */
  trasLlamada(cuando: Predicado, hacer: (llamada: Llamada) => void, veces = 1): void {
    this.acciones.push({ cuando, hacer, veces });
  }

  /** The SQL of every store call, in the order sent. */
  sentencias(): string[] {
    return this.llamadas.flatMap((l) => {
      const sql = sqlDe(l);
      if (sql !== null) return [sql];
      const consultas = l.args["consultas"];
      return Array.isArray(consultas) ? consultas.map((c: { sql: string }) => c.sql) : [];
    });
  }

  /** Rows of a query run directly on the store, outside the recorded traffic. */
  consultar(sql: string, params: SqlValue[] = []): Fila[] {
    const st = this.db.prepare(sql);
    try {
      st.bind(params);
      const filas: Fila[] = [];
      while (st.step()) filas.push(st.getAsObject());
      return filas;
    } finally {
      st.free();
    }
  }

  /** Runs statements directly on the store, outside the recorded traffic. */
  preparar(sql: string): void {
    this.db.exec(sql);
  }

  ponerArchivo(contenedor: string, ruta: string, escritoEn: number): void {
    let mapa = this.archivos.get(contenedor);
    if (!mapa) this.archivos.set(contenedor, (mapa = new Map<string, number>()));
    mapa.set(ruta, escritoEn);
  }

  rutas(contenedor: string): string[] {
    return [...(this.archivos.get(contenedor)?.keys() ?? [])].sort();
  }

  private atender(llamada: Llamada): unknown {
    const a = llamada.args;
    switch (llamada.comando) {
      case "dulvo_db_execute":
      case "dulvo_db_select":
        return this.sentencia(llamada.comando === "dulvo_db_select", a);
      case "dulvo_db_leer": {
        if (this.titular !== null) throw new Error("nucleo falso: lectura en lote durante una transacción abierta");
        const consultas = a["consultas"] as { sql: string; params: SqlValue[] }[];
        return consultas.map((c) => this.filas(c.sql, c.params));
      }
      case "dulvo_fs_listar": {
        const antesDe = typeof a["antesDe"] === "string" ? Date.parse(a["antesDe"]) : Infinity;
        const mapa = this.archivos.get(texto(a, "contenedor")) ?? new Map<string, number>();
        return [...mapa].filter(([, escrito]) => escrito < antesDe).map(([ruta]) => ruta);
      }
      case "dulvo_fs_borrar": {
        const ruta = texto(a, "ruta");
        if (!this.archivos.get(texto(a, "contenedor"))?.delete(ruta)) throw `No such file or directory: ${ruta}`;
        return null;
      }
      case "dulvo_ui_registrar_fallo":
        return null;
      default:
        throw `nucleo falso: comando desconocido ${llamada.comando}`;
    }
  }

  private sentencia(esLectura: boolean, a: ArgumentosComando): unknown {
    const sql = texto(a, "sql");
    const params = (a["params"] ?? []) as SqlValue[];
    const transaccion = typeof a["transaccion"] === "string" ? a["transaccion"] : null;
    if (transaccion === null && ABRE_O_CIERRA.test(sql)) throw "la transacción requiere su identificador de ventana";
    if (transaccion === null && this.titular !== null) {
      throw new Error(`nucleo falso: sentencia sin transacción durante una transacción abierta: ${sql}`);
    }
    if (transaccion !== null && !ABRE.test(sql) && transaccion !== this.titular) {
      throw "la transacción de la ventana venció o ya terminó";
    }
    if (esLectura && !LECTURA.test(sql)) {
      throw `la pantalla no puede pedir esta operación de la base → ${sql.trim().slice(0, 80)}`;
    }
    try {
      if (esLectura) return this.filas(sql, params);
      this.db.run(paraSqlJs(sql), params);
      const cambiadas = this.db.getRowsModified();
      const ultimo = this.consultar("SELECT last_insert_rowid() AS id")[0]?.["id"] ?? 0;
      if (ABRE.test(sql)) this.titular = transaccion;
      if (CIERRA.test(sql)) this.titular = null;
      return { rowsAffected: cambiadas, lastInsertId: ultimo };
    } catch (e) {
      throw `${esLectura ? "select" : "execute"}: ${e instanceof Error ? e.message : String(e)}`;
    }
  }

  private filas(sql: string, params: SqlValue[]): Fila[] {
    return this.consultar(sql, params);
  }
}
