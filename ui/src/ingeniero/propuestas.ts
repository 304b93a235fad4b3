// What the owner does with the engineer's proposed changes: the engineer turn built from an answer, applying (one or
// all of a turn), undoing, and the proposals of a saved chat brought in line with the stored versions.

import { contradiccionesValidas } from "./contradicciones";
import {
  claveDeError,
  type Comparacion,
  type EntradaConversacion,
  type PuertoIngeniero,
  type RespuestaIngeniero,
  type Version,
} from "./puerto";
import type { PreguntaIngeniero, Propuesta, Turno } from "./turnos";

/** Questions of an answer that can be asked: a text and at least two options. */
export function preguntasValidas(valor: unknown): PreguntaIngeniero[] {
  if (!Array.isArray(valor)) return [];
  return valor.flatMap((p: unknown): PreguntaIngeniero[] => {
    if (p === null || typeof p !== "object") return [];
    const { pregunta, opciones } = p as Record<string, unknown>;
    if (typeof pregunta !== "string" || !Array.isArray(opciones)) return [];
    const validas = opciones.flatMap((o: unknown) => {
      if (o === null || typeof o !== "object") return [];
      const { titulo, detalle } = o as Record<string, unknown>;
      return typeof titulo === "string" ? [{ titulo, detalle: typeof detalle === "string" ? detalle : "" }] : [];
    });
    return validas.length >= 2 ? [{ pregunta, opciones: validas }] : [];
  });
}

const texto = (v: unknown): string => (typeof v === "string" ? v : "");

/** The engineer turn for an answer; `nuevoId` gives each proposal and the turn their panel ids. */
export function turnoDeRespuesta(
  r: RespuestaIngeniero,
  id: string,
  nuevoId: (tipo: "prop") => string,
  conversacion: readonly EntradaConversacion[],
): Turno {
  const crudas: readonly Record<string, unknown>[] = Array.isArray(r.propuestas)
    ? (r.propuestas as readonly Record<string, unknown>[])
    : [];
  const propuestas: Propuesta[] = crudas.map((p) => ({
    id: nuevoId("prop"),
    campo: texto(p.campo),
    titulo: texto(p.titulo),
    documento: texto(p.documento),
    antes: texto(p.antes),
    despues: texto(p.despues),
    porque: texto(p.porque),
    estado: "pendiente",
    deshacer: "",
    hayDeshacer: false,
    reindexando: false,
    versionId: "",
    comparacion: null,
    comparando: false,
  }));
  const preguntas = preguntasValidas(r.preguntas);
  const sinLeer = Array.isArray(r.sin_leer) ? r.sin_leer.filter((n) => typeof n === "string") : [];
  return {
    id,
    delIngeniero: true,
    texto: texto(r.texto),
    leidos: Array.isArray(r.leidos) ? r.leidos : [],
    incompleto: r.incompleto === true,
    contradicciones: contradiccionesValidas(r.contradicciones),
    propuestas,
    ...(preguntas.length > 0 ? { preguntas } : {}),
    ...(propuestas.length > 0 ? { oferta: "pendiente", conversacion: [...conversacion] } : {}),
    ...(r.prueba && typeof r.prueba === "object" ? { prueba: r.prueba as Turno["prueba"] } : {}),
    ...(sinLeer.length > 0 ? { sinLeer } : {}),
  };
}

/** A saved chat's proposals brought in line with the versions the core holds now. */
export function propuestasRestauradas(propuestas: readonly Propuesta[], versiones: readonly Version[]): Propuesta[] {
  const porId = new Map(versiones.map((v) => [v.id, v]));
  return propuestas.map((p) => {
    const version = p.versionId ? porId.get(p.versionId) : undefined;
    let estado = p.estado;
    if (version?.estado === "aplicada") estado = "aplicada";
    else if (version?.estado === "restaurada") estado = "restaurada";
    else if (estado === "aplicando") estado = "pendiente";
    return {
      ...p,
      estado,
      hayDeshacer: estado === "aplicada" && (p.hayDeshacer || version !== undefined),
      comparacion: comparacionLeida(p.comparacion),
      comparando: false,
    };
  });
}

/** A comparison kept in a saved chat, when it still has its shape. */
function comparacionLeida(v: unknown): Comparacion | null {
  if (v === null || typeof v !== "object") return null;
  const c = v as Record<string, unknown>;
  const textos = [c.mensaje, c.actual, c.propuesta].every((x) => typeof x === "string");
  const banderas = [c.actual_deriva, c.propuesta_deriva].every((x) => typeof x === "boolean");
  return textos && banderas ? (v as Comparacion) : null;
}

/** The last customer message with text in a conversation, as written; empty when there is none. */
export function ultimoDelCliente(conversacion: readonly EntradaConversacion[]): string {
  for (let i = conversacion.length - 1; i >= 0; i--) {
    const e = conversacion[i];
    if (e && !e.del_negocio && e.texto.trim() !== "") return e.texto;
  }
  return "";
}

/**
 * The conversation a comparison answers: the one under review, plus the typed message as the customer's when it
 * says something and is not that conversation's last customer message already. Null when no customer message is
 * left to answer.
 */
export function conversacionParaComparar(
  conversacion: readonly EntradaConversacion[],
  mensaje: string,
): EntradaConversacion[] | null {
  const texto = mensaje.slice(0, 4000);
  const nuevo = texto.trim() !== "" && texto.trim() !== ultimoDelCliente(conversacion).trim();
  const r = nuevo ? [...conversacion, { del_negocio: false, texto }] : [...conversacion];
  return ultimoDelCliente(r) === "" ? null : r;
}

export type ResultadoCambio = { propuesta: Propuesta; error: string | null };

/** Applies one proposal, recording a version; the before-text it expects is its own, none for a whole document. */
export async function aplicarPropuesta(
  puerto: Pick<PuertoIngeniero, "aplicarCambio">,
  agenteId: string,
  origen: string,
  p: Propuesta,
): Promise<ResultadoCambio> {
  try {
    const r = await puerto.aplicarCambio({
      agenteId,
      campo: p.campo,
      documento: p.documento,
      despues: p.despues,
      esperado: p.campo === "documento" ? null : p.antes,
      porque: p.porque,
      origen,
    });
    return {
      propuesta: {
        ...p,
        estado: "aplicada",
        deshacer: r.aplicado.antes,
        hayDeshacer: true,
        reindexando: r.aplicado.reindexando,
        versionId: r.version.id,
      },
      error: null,
    };
  } catch (fallo) {
    return { propuesta: { ...p, estado: "fallo" }, error: claveDeError(fallo) };
  }
}

/**
 * Applies a turn's pending and failed proposals one after the other, each once the previous ended; a failure does
 * not stop the next. `alCambiar` sees every state on the way ("aplicando", then the outcome).
 */
export async function aplicarTodas(
  puerto: Pick<PuertoIngeniero, "aplicarCambio">,
  agenteId: string,
  origen: string,
  propuestas: readonly Propuesta[],
  alCambiar: (r: ResultadoCambio) => void,
): Promise<void> {
  for (const p of propuestas) {
    if (p.estado !== "pendiente" && p.estado !== "fallo") continue;
    alCambiar({ propuesta: { ...p, estado: "aplicando" }, error: null });
    alCambiar(await aplicarPropuesta(puerto, agenteId, origen, p));
  }
}

/**
 * Undoes an applied proposal: by restoring its version, which marks every proposal carrying that version, or
 * without a version by writing its before-text back over the text it put there. Yields the changed proposals.
 */
export async function deshacerPropuesta(
  puerto: Pick<PuertoIngeniero, "restaurar" | "aplicar">,
  agenteId: string,
  p: Propuesta,
  todas: readonly Propuesta[],
): Promise<{ cambiadas: Propuesta[]; error: string | null; restaurada: boolean }> {
  if (p.versionId) {
    try {
      await puerto.restaurar(agenteId, p.versionId);
    } catch (fallo) {
      return { cambiadas: [], error: claveDeError(fallo), restaurada: false };
    }
    const cambiadas = todas
      .filter((o) => o.versionId === p.versionId)
      .map((o) => ({ ...o, estado: "restaurada" as const, hayDeshacer: false }));
    return { cambiadas, error: null, restaurada: true };
  }
  try {
    await puerto.aplicar({
      agenteId,
      campo: p.campo,
      documento: p.documento,
      despues: p.deshacer,
      esperado: p.despues,
    });
    return { cambiadas: [{ ...p, estado: "restaurada", hayDeshacer: false }], error: null, restaurada: false };
  } catch (fallo) {
    return { cambiadas: [{ ...p, estado: "fallo" }], error: claveDeError(fallo), restaurada: false };
  }
}
