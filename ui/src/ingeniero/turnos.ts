// The engineer chat's turns: what each turn sends back as history, the saved chats as the core keeps them, and how
// the saved list is trimmed to what the core accepts.

import {
  instruccionRespuesta,
  respuestaRestaurada,
  type Contradiccion,
  type RespuestaContradiccion,
} from "./contradicciones";
import type { Comparacion, EntradaConversacion, TurnoEnviado } from "./puerto";

export type EstadoPropuesta =
  "pendiente" | "aplicando" | "aplicada" | "fallo" | "descartada" | "restaurada" | "reemplazada";

export interface Propuesta {
  readonly id: string;
  readonly campo: string;
  readonly titulo: string;
  readonly documento: string;
  readonly antes: string;
  readonly despues: string;
  readonly porque: string;
  readonly estado: EstadoPropuesta;
  readonly deshacer: string;
  readonly hayDeshacer: boolean;
  readonly reindexando: boolean;
  readonly versionId: string;
  readonly comparacion: Comparacion | null;
  readonly comparando: boolean;
}

export interface PreguntaIngeniero {
  readonly pregunta: string;
  readonly opciones: readonly { readonly titulo: string; readonly detalle: string }[];
}

export interface PruebaSugerencia {
  readonly cumple: boolean | null;
  readonly casos: readonly unknown[];
}

export interface Turno {
  readonly id: string;
  readonly delIngeniero: boolean;
  readonly texto: string;
  // engineer turns
  readonly leidos?: readonly string[];
  readonly incompleto?: boolean;
  readonly contradicciones?: readonly Contradiccion[];
  readonly propuestas?: readonly Propuesta[];
  readonly preguntas?: readonly PreguntaIngeniero[];
  readonly oferta?: string;
  readonly prueba?: PruebaSugerencia;
  readonly sinLeer?: readonly string[];
  readonly conversacion?: readonly EntradaConversacion[];
  // owner turns
  readonly responde?: RespuestaContradiccion;
  readonly respondePreguntas?: string;
  readonly respuestas?: readonly string[];
  readonly cambios?: unknown;
  readonly pedido?: string | null;
  readonly adjuntos?: readonly string[];
  readonly modo?: "revision" | "probar";
  readonly solicitud?: string;
  readonly espera?: "trabajando" | "fallo";
  readonly motivo?: string;
  readonly enviado?: string;
}

export interface Charla {
  readonly clave: string;
  readonly origen: string;
  readonly titulo: string;
  readonly actualizada: string;
  readonly turnos: readonly Turno[];
}

export const TOPE_CHARLAS = 30;
export const TOPE_BYTES_CHARLAS = 3_500_000;

function limpioParaHistorial(texto: string): string {
  return texto
    .replace(/[\r\n[\]]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 300);
}

const VEREDICTO = (cumple: boolean | null | undefined): string =>
  cumple === true ? "hace lo pedido" : cumple === false ? "todavía NO hacía lo pedido" : "sin un veredicto claro";

/** The history sent with a turn: each turn of the open chat with the notes the engineer needs to follow it. */
export function historialParaEnviar(turnos: readonly Turno[]): TurnoEnviado[] {
  return turnos.map((t) => {
    let texto = t.texto;
    if (!t.delIngeniero && t.responde) texto = `${instruccionRespuesta(t.responde)}\n\n${texto}`;
    if (t.delIngeniero) {
      const notas = (t.preguntas ?? []).map(
        (p) =>
          `[Le preguntaste: ${limpioParaHistorial(p.pregunta)} — opciones: ${p.opciones
            .map((o) => limpioParaHistorial(o.titulo))
            .join(" / ")}]`,
      );
      if (t.prueba) notas.push(`[Probaste la sugerencia en el simulador: ${VEREDICTO(t.prueba.cumple)}]`);
      if (notas.length > 0) texto = `${texto}\n${notas.join("\n")}`;
    }
    const enviado: TurnoEnviado = { del_ingeniero: t.delIngeniero, texto };
    if (!t.propuestas || t.propuestas.length === 0) return enviado;
    return {
      ...enviado,
      propuestas: t.propuestas.map((p) => ({ titulo: p.titulo, despues: p.despues.slice(0, 600), estado: p.estado })),
    };
  });
}

/**
 * The saved chats as the core returned them: entries without a text key or a list of turns are skipped, and the
 * contradiction answers that break the kept form are dropped from their turns.
 */
export function charlasLeidas(valor: unknown): Charla[] {
  if (valor === null || typeof valor !== "object") return [];
  const lista = (valor as { charlas?: unknown }).charlas;
  if (!Array.isArray(lista)) return [];
  return lista.flatMap((c: unknown): Charla[] => {
    if (c === null || typeof c !== "object") return [];
    const o = c as Record<string, unknown>;
    if (typeof o.clave !== "string" || !Array.isArray(o.turnos)) return [];
    const turnos = o.turnos.flatMap((t: unknown): Turno[] => {
      if (t === null || typeof t !== "object") return [];
      const turno = t as Turno & { responde?: unknown };
      if (turno.responde === undefined) return [turno];
      const responde = respuestaRestaurada(turno.responde);
      const resto: Turno & { responde?: unknown } = { ...turno };
      delete resto.responde;
      return [responde ? { ...resto, responde } : resto];
    });
    return [
      {
        clave: o.clave,
        origen: typeof o.origen === "string" ? o.origen : "probar",
        titulo: typeof o.titulo === "string" ? o.titulo : "",
        actualizada: typeof o.actualizada === "string" ? o.actualizada : "",
        turnos,
      },
    ];
  });
}

const codificador = new TextEncoder();
const bytes = (v: unknown): number => codificador.encode(JSON.stringify(v)).length;

/**
 * The content to save: the previous chats and the open one (left out without turns), oldest first, at most 30 of
 * them; then, over the byte limit, the oldest other chats go first and then the open chat's oldest turns, always
 * keeping one. Sizes are running totals of each piece's serialised bytes, so a large chat is serialised once.
 */
export function charlasParaGuardar(
  previas: readonly Charla[],
  abierta: Charla,
  tope: { charlas: number; bytes: number } = { charlas: TOPE_CHARLAS, bytes: TOPE_BYTES_CHARLAS },
): { version: 1; charlas: Charla[] } {
  const todas = [...previas, ...(abierta.turnos.length > 0 ? [abierta] : [])]
    .map((c, i) => ({ c, i }))
    .sort((a, b) => (a.c.actualizada < b.c.actualizada ? -1 : a.c.actualizada > b.c.actualizada ? 1 : a.i - b.i))
    .map((x) => x.c)
    .slice(-tope.charlas);

  // {"version":1,"charlas":[...]} with a comma between chats; each chat's own size holds its turns' commas.
  const envoltura = bytes({ version: 1, charlas: [] });
  const tamanos = todas.map(bytes);
  let total = envoltura + tamanos.reduce((s, n) => s + n, 0) + Math.max(0, todas.length - 1);

  const quedan = [...todas];
  const tamQuedan = [...tamanos];
  for (let i = 0; total > tope.bytes && i < quedan.length;) {
    if (quedan[i] === abierta) {
      i++;
      continue;
    }
    total -= (tamQuedan[i] ?? 0) + (quedan.length > 1 ? 1 : 0);
    quedan.splice(i, 1);
    tamQuedan.splice(i, 1);
  }

  const posicion = quedan.indexOf(abierta);
  if (total > tope.bytes && posicion >= 0) {
    const turnos = [...abierta.turnos];
    const tamTurnos = turnos.map(bytes);
    let primero = 0;
    while (total > tope.bytes && turnos.length - primero > 1) {
      total -= (tamTurnos[primero] ?? 0) + 1;
      primero++;
    }
    quedan[posicion] = { ...abierta, turnos: turnos.slice(primero) };
  }
  return { version: 1, charlas: quedan };
}

/** What goes back into the draft on a stop: the stopped message, the queued ones, then what was being typed. */
export function textoTrasDetener(detenido: string | null, espera: readonly string[], actual: string): string {
  return [detenido ?? "", ...espera, actual].filter((t) => t.trim() !== "").join("\n\n");
}

/** A previous chat's name in the history tab. */
export function nombreDeCharla(c: Charla): string {
  const limpio = (t: string) => t.replace(/\s+/g, " ").trim();
  const texto =
    c.turnos.map((t) => (t.delIngeniero ? "" : limpio(t.texto))).find((t) => t !== "") ??
    c.turnos.map((t) => limpio(t.texto)).find((t) => t !== "") ??
    "";
  return texto.length <= 90 ? texto : `${texto.slice(0, 89).trim()}…`;
}
