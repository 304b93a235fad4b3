// Conversation drafts: what the owner typed and has not sent yet, kept in the store under the signed-in account
// (or under the local owner while there is no cloud account, moving to the account once one exists), so it
// survives a switch of conversation, a reload and a restart. Writes go out in the background, one chain per
// draft, with revisions that only grow: a late write of an older text never replaces a newer one.

import type { BaseDatos } from "../../datos/base";
import { ahoraIso } from "../../datos/bandejaTiempo";

export type Origen = "local" | "nube";

export interface FilaBorrador {
  readonly origen: Origen;
  readonly conversacionId: string;
  readonly contenido: string;
  readonly revision: number;
}

export interface PuertoBorradores {
  leer(): Promise<{ scope: string | null; filas: FilaBorrador[] }>;
  guardar(scope: string, origen: Origen, conversacionId: string, contenido: string, revision: number): Promise<void>;
}

export interface VistaBorradores {
  readonly scope: string | null;
  readonly listo: boolean;
  readonly error: boolean;
  readonly filas: ReadonlyMap<string, FilaBorrador>;
}

export const LIMITE_ASENTAR_MS = 5_000;

const SQL_SCOPE = "SELECT email FROM dulvo_cuenta WHERE id = 'local'";

/** The owner of this computer before any cloud account: manual replies need no account. */
export const SCOPE_LOCAL = JSON.stringify(["propietario", "local"]);

async function scopeDe(tx: Pick<BaseDatos, "select">): Promise<string> {
  const [f] = await tx.select(SQL_SCOPE);
  const email = f?.["email"];
  return typeof email === "string" && email !== "" ? JSON.stringify(["cuenta", email]) : SCOPE_LOCAL;
}

/** Hands the local owner's drafts to the account that now exists; a newer account row is kept. */
async function moverLocales(tx: Pick<BaseDatos, "execute">, scope: string): Promise<void> {
  await tx.execute(
    "INSERT INTO dulvo_borradores (owner_scope, origen, conversacion_id, contenido, revision, updated_at)" +
      " SELECT ?, origen, conversacion_id, contenido, revision, updated_at FROM dulvo_borradores" +
      " WHERE owner_scope = ? AND true ON CONFLICT (owner_scope, origen, conversacion_id) DO UPDATE SET" +
      " contenido = excluded.contenido, revision = excluded.revision, updated_at = excluded.updated_at" +
      " WHERE excluded.revision > dulvo_borradores.revision",
    [scope, SCOPE_LOCAL],
  );
  await tx.execute("DELETE FROM dulvo_borradores WHERE owner_scope = ?", [SCOPE_LOCAL]);
}

export function crearPuertoBorradores(
  baseMigrada: () => Promise<BaseDatos>,
  ahora: () => string = ahoraIso,
): PuertoBorradores {
  return {
    leer: async () =>
      (await baseMigrada()).transaction(async (tx) => {
        const scope = await scopeDe(tx);
        if (scope !== SCOPE_LOCAL) await moverLocales(tx, scope);
        const filas = await tx.select(
          "SELECT origen, conversacion_id, contenido, revision FROM dulvo_borradores WHERE owner_scope = ?",
          [scope],
        );
        return {
          scope,
          filas: filas.map((f) => ({
            origen: f["origen"] === "nube" ? "nube" : "local",
            conversacionId: String(f["conversacion_id"]),
            contenido: String(f["contenido"] ?? ""),
            revision: Number(f["revision"]),
          })),
        };
      }),
    guardar: async (scope, origen, conversacionId, contenido, revision) => {
      const cuando = ahora();
      await (
        await baseMigrada()
      ).transaction(async (tx) => {
        if (conversacionId === "" || scope === "" || !Number.isSafeInteger(revision) || revision < 0)
          throw new Error("Borrador inválido");
        const actual = await scopeDe(tx);
        // A draft typed before the account existed belongs to that account now, as the next read moves it there.
        const destino = scope === SCOPE_LOCAL ? actual : scope;
        if (actual !== destino) throw new Error("La cuenta cambió antes de guardar el borrador");
        await tx.execute(
          "INSERT INTO dulvo_borradores (owner_scope, origen, conversacion_id, contenido, revision, updated_at)" +
            " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (owner_scope, origen, conversacion_id) DO UPDATE SET" +
            " contenido = excluded.contenido, revision = excluded.revision, updated_at = excluded.updated_at" +
            " WHERE excluded.revision > dulvo_borradores.revision",
          [destino, origen, conversacionId, contenido, revision, cuando],
        );
      });
    },
  };
}

export const claveBorrador = (origen: Origen, conversacionId: string) => JSON.stringify([origen, conversacionId]);

interface SinGuardar {
  readonly scope: string;
  readonly fila: FilaBorrador;
  fallo: boolean;
}

/** What belongs to a port for the whole page life, shared by every store made on it. */
interface EstadoPuerto {
  secuencia: number;
  readonly escrituras: Map<string, Promise<void>>;
  readonly sinGuardar: Map<string, SinGuardar>;
  readonly avisos: Set<() => void>;
}

const estados = new WeakMap<PuertoBorradores, EstadoPuerto>();
/** Every port that ever wrote on this page: quitting settles them all. */
const puertosVivos = new Set<EstadoPuerto>();

function estadoDe(puerto: PuertoBorradores): EstadoPuerto {
  let e = estados.get(puerto);
  if (!e) {
    e = { secuencia: 0, escrituras: new Map(), sinGuardar: new Map(), avisos: new Set() };
    estados.set(puerto, e);
    puertosVivos.add(e);
  }
  return e;
}

async function asentarEstado(e: EstadoPuerto): Promise<void> {
  for (;;) {
    const secuencia = e.secuencia;
    const corriendo = [...e.escrituras.values()];
    if (corriendo.length === 0) return;
    await Promise.allSettled(corriendo);
    if (e.secuencia === secuencia && e.escrituras.size === 0) return;
  }
}

/**
 * Settles the writes of every drafts store of the page within `limiteMs`; true when all finished in time and
 * nothing is left unsaved.
 */
export async function asentarBorradores(limiteMs = LIMITE_ASENTAR_MS): Promise<boolean> {
  let reloj: ReturnType<typeof setTimeout> | undefined;
  const vencido = new Promise<false>((r) => {
    reloj = setTimeout(() => r(false), limiteMs);
  });
  const asentado = Promise.all([...puertosVivos].map(asentarEstado)).then(
    () => [...puertosVivos].every((e) => e.sinGuardar.size === 0),
    () => false,
  );
  try {
    return await Promise.race([asentado, vencido]);
  } finally {
    clearTimeout(reloj);
  }
}

export type AlmacenBorradores = ReturnType<typeof crearAlmacenBorradores>;

export function crearAlmacenBorradores(puerto: PuertoBorradores, reloj: () => number = Date.now) {
  const e = estadoDe(puerto);
  let vista: VistaBorradores = { scope: null, listo: false, error: false, filas: new Map() };
  const oyentes = new Set<() => void>();

  const claveEscritura = (scope: string, f: { origen: Origen; conversacionId: string }) =>
    JSON.stringify([scope, f.origen, f.conversacionId]);

  function poner(cambio: Partial<VistaBorradores>): void {
    vista = { ...vista, ...cambio };
    oyentes.forEach((f) => f());
  }

  /** Rows unsaved under this scope; the local owner's rows belong to whichever account the store has now. */
  const deScope = (scope: string | null, s: SinGuardar) =>
    scope !== null && (s.scope === scope || s.scope === SCOPE_LOCAL);

  const hayFallo = (scope: string | null) =>
    scope === null || [...e.sinGuardar.values()].some((s) => deScope(scope, s) && s.fallo);

  const recomprobar = () => {
    if (vista.listo && vista.error !== hayFallo(vista.scope)) poner({ error: hayFallo(vista.scope) });
  };

  function escribir(scope: string, fila: FilaBorrador): Promise<void> {
    const clave = claveEscritura(scope, fila);
    e.sinGuardar.set(clave, { scope, fila, fallo: false });
    const previa = e.escrituras.get(clave) ?? Promise.resolve();
    const esta: Promise<void> = previa
      .then(() => puerto.guardar(scope, fila.origen, fila.conversacionId, fila.contenido, fila.revision))
      .then(
        () => {
          if (e.sinGuardar.get(clave)?.fila.revision === fila.revision) e.sinGuardar.delete(clave);
        },
        () => {
          const s = e.sinGuardar.get(clave);
          if (s?.fila.revision === fila.revision) s.fallo = true;
        },
      )
      .finally(() => {
        if (e.escrituras.get(clave) === esta) e.escrituras.delete(clave);
        e.avisos.forEach((f) => f());
      });
    e.escrituras.set(clave, esta);
    return esta;
  }

  function nuevaRevision(previa: number): number {
    const r = Math.max(reloj() * 1000, previa + 1, e.secuencia + 1);
    e.secuencia = r;
    return r;
  }

  /** Rows read from the store, with this scope's unsaved rows that are newer put over them. */
  function mezclar(scope: string, leidas: readonly FilaBorrador[]) {
    const filas = new Map(leidas.map((f) => [claveBorrador(f.origen, f.conversacionId), f]));
    const locales: FilaBorrador[] = [];
    for (const s of e.sinGuardar.values()) {
      if (!deScope(scope, s)) continue;
      const clave = claveBorrador(s.fila.origen, s.fila.conversacionId);
      if (s.fila.revision > (filas.get(clave)?.revision ?? -1)) {
        filas.set(clave, s.fila);
        locales.push(s.fila);
      }
    }
    return { filas, locales };
  }

  function cambiar(origen: Origen, conversacionId: string, contenido: string): number | null {
    const scope = vista.scope;
    if (!vista.listo || scope === null) return null;
    const clave = claveBorrador(origen, conversacionId);
    const revision = nuevaRevision(vista.filas.get(clave)?.revision ?? 0);
    const fila: FilaBorrador = { origen, conversacionId, contenido, revision };
    poner({ filas: new Map(vista.filas).set(clave, fila) });
    void escribir(scope, fila);
    return revision;
  }

  return {
    suscribir: (f: () => void): (() => void) => {
      if (oyentes.size === 0) e.avisos.add(recomprobar);
      oyentes.add(f);
      return () => {
        oyentes.delete(f);
        if (oyentes.size === 0) e.avisos.delete(recomprobar);
      };
    },
    vista: () => vista,

    cargar(): () => void {
      let cancelado = false;
      void (async () => {
        try {
          await asentarEstado(e);
          const { scope, filas: leidas } = await puerto.leer();
          if (cancelado) return;
          if (scope === null) {
            poner({ scope, listo: true, error: true, filas: new Map() });
            return;
          }
          const { filas, locales } = mezclar(scope, leidas);
          poner({ scope, listo: true, error: hayFallo(scope), filas });
          if (locales.length > 0)
            for (const s of [...e.sinGuardar.values()])
              if (deScope(scope, s) && s.fallo) void escribir(s.scope, s.fila);
        } catch {
          if (!cancelado) poner({ scope: null, listo: true, error: true, filas: new Map() });
        }
      })();
      return () => {
        cancelado = true;
      };
    },

    cambiar,

    confirmar(origen: Origen, conversacionId: string, contenido: string, revision: number): void {
      const f = vista.filas.get(claveBorrador(origen, conversacionId));
      if (f && f.revision === revision && f.contenido === contenido) cambiar(origen, conversacionId, "");
    },

    /** Empties the draft at send time; the undo puts the text back while nothing was typed since. */
    trasladar(origen: Origen, conversacionId: string, revision?: number): () => void {
      const clave = claveBorrador(origen, conversacionId);
      const previa = vista.filas.get(clave);
      if (revision !== undefined && previa?.revision !== revision) return () => undefined;
      const scope = vista.scope;
      const vacia = cambiar(origen, conversacionId, "");
      return () => {
        const ahora = vista.filas.get(clave);
        if (vista.scope === scope && ahora?.revision === vacia && ahora.contenido === "" && previa)
          cambiar(origen, conversacionId, previa.contenido);
      };
    },

    async reintentar(): Promise<void> {
      try {
        const { scope, filas: leidas } = await puerto.leer();
        if (scope === null) throw new Error("No se pudo identificar la cuenta del borrador");
        const { filas } =
          scope === vista.scope
            ? mezclar(scope, leidas)
            : { filas: new Map(leidas.map((f) => [claveBorrador(f.origen, f.conversacionId), f])) };
        poner({ scope, listo: true, error: true, filas });
        // Rows already stored at their revision are left alone by the store; the unsaved ones are what matters.
        const pendientes = [...e.sinGuardar.values()].filter((s) => deScope(scope, s));
        await Promise.allSettled(pendientes.map((s) => escribir(s.scope, s.fila)));
        poner({ error: hayFallo(scope) });
      } catch {
        poner({ error: true });
      }
    },

    /** Before the window closes: fails with "borrador-sin-disco" while a failed row of this account is unsaved. */
    async esperarEscrituras(): Promise<void> {
      await asentarEstado(e);
      if (hayFallo(vista.scope) && vista.scope !== null) throw new Error("borrador-sin-disco");
    },

    asentar: () => asentarEstado(e),

    marcarError(): void {
      poner({ error: true });
    },
  };
}
