// Conversation tags from a per-agent catalogue with a fixed palette. A refused change is a result the screen shows;
// a row count that does not match what the transaction read is a failure that rolls it back.

import type { BaseDatos, Transaccion } from "./base";
import { ahoraIso } from "./bandejaTiempo";
import { numeroONulo } from "./sql";
import { unaFilaLeida } from "./unaFila";

export const PALETA = [
  "azul",
  "verde",
  "rojo",
  "amarillo",
  "violeta",
  "rosa",
  "cian",
  "naranja",
  "teal",
  "gris",
  "menta",
  "ambar",
  "coral",
  "lila",
  "cielo",
  "pizarra",
] as const;
export type Color = (typeof PALETA)[number];
const EN_PALETA = new Set<string>(PALETA);
export const TOPE_NOMBRE_ETIQUETA = 40;

export interface EntradaCatalogo {
  readonly id: string;
  readonly nombre: string;
  readonly color: Color | null;
  readonly agenteId: string;
  readonly agente: string;
  readonly usos: number;
}

export interface EtiquetaAplicada {
  readonly id: string;
  readonly nombre: string;
  readonly color: Color | null;
  readonly aplicadoEl: string;
}

export interface EtiquetasConversacion {
  readonly conversacionId: string;
  readonly agenteId: string;
  readonly aplicados: EtiquetaAplicada[];
  readonly catalogo: EntradaCatalogo[];
}

export type CambioEtiquetas =
  | { readonly estado: "ok"; readonly tags: EtiquetasConversacion }
  | { readonly estado: "rechazado"; readonly motivo: string; readonly tags: EtiquetasConversacion }
  | { readonly estado: "ausente" };

export type CambioCatalogo =
  | { readonly estado: "ok"; readonly catalogo: EntradaCatalogo[] }
  | { readonly estado: "rechazado"; readonly motivo: string; readonly catalogo: EntradaCatalogo[] }
  | { readonly estado: "ausente" };

function colorDe(v: unknown): Color | null {
  return typeof v === "string" && EN_PALETA.has(v) ? (v as Color) : null;
}

async function catalogo(tx: Transaccion | BaseDatos, agenteId: string | null): Promise<EntradaCatalogo[]> {
  const filas = await tx.select(
    "SELECT t.id AS id, t.nombre AS nombre, t.color AS color, t.agente_id AS agenteId, a.name AS agente," +
      " (SELECT count(*) FROM dulvo_conversacion_tags ct WHERE ct.tag_id = t.id) AS usos" +
      " FROM dulvo_tags t JOIN dulvo_agentes a ON a.id = t.agente_id AND a.deleted_at IS NULL" +
      (agenteId === null ? "" : " WHERE t.agente_id = ?") +
      " ORDER BY t.nombre COLLATE NOCASE, t.id",
    agenteId === null ? [] : [agenteId],
  );
  return filas.map((f) => ({
    id: String(f["id"]),
    nombre: String(f["nombre"]),
    color: colorDe(f["color"]),
    agenteId: String(f["agenteId"]),
    agente: String(f["agente"]),
    usos: numeroONulo(f["usos"]) ?? 0,
  }));
}

async function etiquetasDe(tx: Transaccion, conversacionId: string): Promise<EtiquetasConversacion | null> {
  const [c] = await tx.select(
    "SELECT c.agente_id AS agenteId FROM dulvo_conversaciones c" +
      " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL WHERE c.id = ?",
    [conversacionId],
  );
  if (!c) return null;
  const agenteId = String(c["agenteId"]);
  const aplicados = await tx.select(
    "SELECT t.id AS id, t.nombre AS nombre, t.color AS color, ct.created_at AS aplicadoEl" +
      " FROM dulvo_conversacion_tags ct JOIN dulvo_tags t ON t.id = ct.tag_id" +
      " WHERE ct.conversacion_id = ? ORDER BY t.nombre COLLATE NOCASE, t.id",
    [conversacionId],
  );
  return {
    conversacionId,
    agenteId,
    aplicados: aplicados.map((f) => ({
      id: String(f["id"]),
      nombre: String(f["nombre"]),
      color: colorDe(f["color"]),
      aplicadoEl: String(f["aplicadoEl"]),
    })),
    catalogo: await catalogo(tx, agenteId),
  };
}

class Rechazo extends Error {}

function nombreValido(nombre: string): string {
  const n = nombre.trim();
  if (n === "") throw new Rechazo("la etiqueta necesita un nombre");
  if ([...n].length > TOPE_NOMBRE_ETIQUETA) {
    throw new Rechazo("el nombre no puede pasar de " + String(TOPE_NOMBRE_ETIQUETA) + " caracteres");
  }
  return n;
}

function colorValido(color: string | null | undefined): string | null {
  if (color === null || color === undefined) return null;
  if (!EN_PALETA.has(color)) throw new Rechazo("ese color no está en la paleta");
  return color;
}

/** ASCII letters only, as the column's NOCASE compares. */
function sinMayusculasAscii(t: string): string {
  return t.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function exigirNombreLibre(cat: readonly EntradaCatalogo[], nombre: string, salvo: string | null): void {
  const clave = sinMayusculasAscii(nombre);
  if (cat.some((t) => t.id !== salvo && sinMayusculasAscii(t.nombre) === clave)) {
    throw new Rechazo("este agente ya tiene una etiqueta «" + nombre + "»");
  }
}

function exigirDelAgente(cat: readonly EntradaCatalogo[], tagId: string): void {
  if (!cat.some((t) => t.id === tagId)) throw new Rechazo("esa etiqueta no es de este agente");
}

type CambioCat = (tx: Transaccion, agenteId: string, cat: readonly EntradaCatalogo[], ahora: string) => Promise<void>;

function crearTag(nuevoId: () => string, nombre: string, color: string | null | undefined): CambioCat {
  return async (tx, agenteId, cat, ahora) => {
    const n = nombreValido(nombre);
    const c = colorValido(color);
    exigirNombreLibre(cat, n, null);
    const id = nuevoId();
    await unaFilaLeida(
      tx,
      "INSERT INTO dulvo_tags (id, agente_id, nombre, color, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
      [id, agenteId, n, c, ahora, ahora],
      "crear la etiqueta " + id,
    );
  };
}

function editarTag(tagId: string, nombre: string, color: string | null | undefined): CambioCat {
  return async (tx, agenteId, cat, ahora) => {
    const n = nombreValido(nombre);
    const c = colorValido(color);
    exigirNombreLibre(cat, n, tagId);
    exigirDelAgente(cat, tagId);
    await unaFilaLeida(
      tx,
      "UPDATE dulvo_tags SET nombre = ?, color = ?, updated_at = ? WHERE id = ? AND agente_id = ?",
      [n, c, ahora, tagId, agenteId],
      "editar la etiqueta " + tagId,
    );
  };
}

function borrarTag(tagId: string): CambioCat {
  return async (tx, agenteId, cat) => {
    exigirDelAgente(cat, tagId);
    await unaFilaLeida(
      tx,
      "DELETE FROM dulvo_tags WHERE id = ? AND agente_id = ?",
      [tagId, agenteId],
      "borrar la etiqueta " + tagId,
    );
  };
}

export function crearPuertoTags(
  base: BaseDatos,
  agenteActual: string | null,
  entorno: { ahora: () => string; nuevoId: () => string } = {
    ahora: ahoraIso,
    nuevoId: () => globalThis.crypto.randomUUID(),
  },
) {
  function enConversacion(
    conversacionId: string,
    cambio: (tx: Transaccion, tags: EtiquetasConversacion, ahora: string) => Promise<void>,
  ): Promise<CambioEtiquetas> {
    return base.transaction(async (tx): Promise<CambioEtiquetas> => {
      const antes = await etiquetasDe(tx, conversacionId);
      if (!antes) return { estado: "ausente" };
      try {
        await cambio(tx, antes, entorno.ahora());
      } catch (fallo) {
        if (fallo instanceof Rechazo) return { estado: "rechazado", motivo: fallo.message, tags: antes };
        throw fallo;
      }
      return { estado: "ok", tags: (await etiquetasDe(tx, conversacionId)) ?? antes };
    });
  }

  const delCatalogo = (cambio: CambioCat) => (tx: Transaccion, t: EtiquetasConversacion, ahora: string) =>
    cambio(tx, t.agenteId, t.catalogo, ahora);

  function enAgente(agenteId: string, cambio: CambioCat): Promise<CambioCatalogo> {
    return base.transaction(async (tx): Promise<CambioCatalogo> => {
      const vivo = await tx.select("SELECT id FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL", [agenteId]);
      if (vivo.length === 0) return { estado: "ausente" };
      const antes = await catalogo(tx, agenteId);
      try {
        await cambio(tx, agenteId, antes, entorno.ahora());
      } catch (fallo) {
        if (fallo instanceof Rechazo) return { estado: "rechazado", motivo: fallo.message, catalogo: antes };
        throw fallo;
      }
      return { estado: "ok", catalogo: await catalogo(tx, agenteId) };
    });
  }

  const puerto = {
    leer: (conversacionId: string) => base.transaction((tx) => etiquetasDe(tx, conversacionId)),
    crear: (conversacionId: string, nombre: string, color: string | null) =>
      enConversacion(conversacionId, delCatalogo(crearTag(entorno.nuevoId, nombre, color))),
    editar: (conversacionId: string, tagId: string, nombre: string, color: string | null) =>
      enConversacion(conversacionId, delCatalogo(editarTag(tagId, nombre, color))),
    borrar: (conversacionId: string, tagId: string) => enConversacion(conversacionId, delCatalogo(borrarTag(tagId))),
    aplicar: (conversacionId: string, tagId: string) =>
      enConversacion(conversacionId, async (tx, t, ahora) => {
        exigirDelAgente(t.catalogo, tagId);
        if (t.aplicados.some((a) => a.id === tagId)) return;
        await unaFilaLeida(
          tx,
          "INSERT INTO dulvo_conversacion_tags (conversacion_id, tag_id, agente_id, created_at) VALUES (?, ?, ?, ?)",
          [conversacionId, tagId, t.agenteId, ahora],
          "pegar la etiqueta " + tagId,
        );
      }),
    quitar: (conversacionId: string, tagId: string) =>
      enConversacion(conversacionId, async (tx, t) => {
        if (!t.aplicados.some((a) => a.id === tagId)) return;
        await unaFilaLeida(
          tx,
          "DELETE FROM dulvo_conversacion_tags WHERE conversacion_id = ? AND tag_id = ?",
          [conversacionId, tagId],
          "despegar la etiqueta " + tagId,
        );
      }),
    quitarTodas: (conversacionId: string) =>
      enConversacion(conversacionId, async (tx, t) => {
        if (t.aplicados.length === 0) return;
        const r = await tx.execute("DELETE FROM dulvo_conversacion_tags WHERE conversacion_id = ?", [conversacionId]);
        if (r.rowsAffected !== t.aplicados.length) {
          throw new Error(
            "despegar todas afectó " +
              String(r.rowsAffected) +
              " filas y la lectura había visto " +
              String(t.aplicados.length),
          );
        }
      }),
  };

  if (agenteActual === null) return puerto;
  const agenteId = agenteActual;
  return {
    ...puerto,
    catalogoDeAgente: {
      leer: () =>
        base.transaction(async (tx) => {
          const vivo = await tx.select("SELECT id FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL", [agenteId]);
          return vivo.length === 0 ? null : catalogo(tx, agenteId);
        }),
      crear: (nombre: string, color: string | null) => enAgente(agenteId, crearTag(entorno.nuevoId, nombre, color)),
      editar: (tagId: string, nombre: string, color: string | null) =>
        enAgente(agenteId, editarTag(tagId, nombre, color)),
      borrar: (tagId: string) => enAgente(agenteId, borrarTag(tagId)),
    },
  };
}

/** The catalogue of every live agent, for the list's tag filter. */
export function etiquetas(base: BaseDatos): Promise<EntradaCatalogo[]> {
  return base.transaction((tx) => catalogo(tx, null));
}
