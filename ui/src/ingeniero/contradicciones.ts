// Contradictions between the agent's sources as the engineer reports them: their identity across turns, the state
// of each occurrence over a chat, the owner's answer and the matching of a free message to the one it answers.

import type { Turno } from "./turnos";

export interface Contradiccion {
  readonly fuentes: readonly string[];
  readonly detalle: string;
}

export type AccionRespuesta = "elegida" | "ninguna" | "escrita" | "descartada";

/** The owner's answer to a contradiction, kept on the owner turn. */
export interface RespuestaContradiccion {
  readonly clave: string;
  readonly titulo: string;
  readonly accion: AccionRespuesta;
  readonly fuente?: string;
}

export type EstadoContradiccion =
  "pendiente" | "repetida" | "descartada" | "por_aplicar" | "aplicada" | "respondiendo" | "respondida";

export interface Ocurrencia {
  /** The key, "#" and the number of this occurrence of it, from 1. */
  readonly id: string;
  readonly clave: string;
  readonly turnoId: string;
  readonly contradiccion: Contradiccion;
  estado: EstadoContradiccion;
}

/** Decomposed, without accents, lower case, white space made single spaces, trimmed. */
export function normalizar(texto: string): string {
  return texto.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase().replace(/\s+/g, " ").trim();
}

export function claveContradiccion(c: Contradiccion): string {
  const fuentes = c.fuentes.map(normalizar).sort();
  return `${fuentes.join("|")}|${normalizar(c.detalle).slice(0, 160)}`.slice(0, 400);
}

export function tituloContradiccion(c: Contradiccion): string {
  return c.fuentes.length > 0 ? c.fuentes.join(" ↔ ") : c.detalle.slice(0, 120);
}

/** Contradictions of one answer as the core sent them, with the malformed ones left out. */
export function contradiccionesValidas(valor: unknown): Contradiccion[] {
  if (!Array.isArray(valor)) return [];
  return valor.flatMap((c: unknown) => {
    if (c === null || typeof c !== "object") return [];
    const { fuentes, detalle } = c as Record<string, unknown>;
    if (typeof detalle !== "string") return [];
    const nombres = Array.isArray(fuentes) ? fuentes.filter((f): f is string => typeof f === "string") : [];
    return [{ fuentes: nombres, detalle }];
  });
}

const ACCIONES: readonly string[] = ["elegida", "ninguna", "escrita", "descartada"];

/** A restored answer, or null when it breaks the rules of a kept answer. */
export function respuestaRestaurada(valor: unknown): RespuestaContradiccion | null {
  if (valor === null || typeof valor !== "object") return null;
  const o = valor as Record<string, unknown>;
  if (typeof o.clave !== "string" || o.clave === "" || typeof o.titulo !== "string") return null;
  if (typeof o.accion !== "string" || !ACCIONES.includes(o.accion)) return null;
  const r: RespuestaContradiccion = { clave: o.clave, titulo: o.titulo, accion: o.accion as AccionRespuesta };
  return o.accion === "elegida" && typeof o.fuente === "string" ? { ...r, fuente: o.fuente.slice(0, 200) } : r;
}

/** The state of every occurrence of a contradiction over the chat, in order. */
export function estadosContradicciones(turnos: readonly Turno[], pensando: boolean): Ocurrencia[] {
  const ocurrencias: Ocurrencia[] = [];
  const ultima = new Map<string, Ocurrencia>();
  const cuenta = new Map<string, number>();
  turnos.forEach((turno, i) => {
    if (turno.delIngeniero) {
      for (const c of turno.contradicciones ?? []) {
        const clave = claveContradiccion(c);
        const n = (cuenta.get(clave) ?? 0) + 1;
        cuenta.set(clave, n);
        const previa = ultima.get(clave);
        if (previa?.estado === "pendiente") previa.estado = "repetida";
        const nueva: Ocurrencia = {
          id: `${clave}#${n}`,
          clave,
          turnoId: turno.id,
          contradiccion: c,
          estado: "pendiente",
        };
        ocurrencias.push(nueva);
        ultima.set(clave, nueva);
      }
      return;
    }
    const responde = turno.responde;
    const destino = responde ? ultima.get(responde.clave) : undefined;
    if (!responde || !destino) return;
    if (responde.accion === "descartada") {
      destino.estado = "descartada";
      return;
    }
    const siguientes: Turno[] = [];
    for (const siguiente of turnos.slice(i + 1)) {
      if (!siguiente.delIngeniero) break;
      siguientes.push(siguiente);
    }
    const propuestas = siguientes.flatMap((t) => t.propuestas ?? []);
    if (propuestas.some((p) => p.estado === "pendiente" || p.estado === "aplicando" || p.estado === "fallo"))
      destino.estado = "por_aplicar";
    else if (propuestas.length > 0 && propuestas.every((p) => p.estado === "aplicada")) destino.estado = "aplicada";
    else if (siguientes.length === 0 && pensando && i === turnos.length - 1) destino.estado = "respondiendo";
    else destino.estado = "respondida";
  });
  return ocurrencias;
}

/** The latest occurrences still waiting for an answer, in chat order. */
export function pendientes(ocurrencias: readonly Ocurrencia[]): Ocurrencia[] {
  const ultimas = new Map<string, Ocurrencia>();
  for (const o of ocurrencias) ultimas.set(o.clave, o);
  return ocurrencias.filter((o) => ultimas.get(o.clave) === o && o.estado === "pendiente");
}

function palabrasDe(texto: string): string[] {
  return normalizar(normalizar(texto).replace(/[^\p{L}\p{N} ]/gu, " "))
    .split(" ")
    .filter((p) => p !== "");
}

/**
 * The one pending contradiction a free message answers by its words, or null. A message that asks something (any
 * question mark) never answers one, and neither does a match of more than one.
 */
export function contradiccionRespondida(borrador: string, candidatas: readonly Ocurrencia[]): Ocurrencia | null {
  if (/[?¿？]/.test(borrador)) return null;
  const delBorrador = new Set(palabrasDe(borrador));
  const tiene = (p: string) =>
    delBorrador.has(p) || delBorrador.has(`${p}s`) || (p.endsWith("s") && delBorrador.has(p.slice(0, -1)));
  const coinciden = candidatas.filter((o) => {
    const palabras = [...new Set(palabrasDe(o.contradiccion.detalle).filter((p) => p.length >= 4))];
    if (palabras.length < 2) return false;
    return palabras.filter(tiene).length >= 0.75 * palabras.length;
  });
  return coinciden.length === 1 ? (coinciden[0] ?? null) : null;
}

function limpio(texto: string): string {
  return texto
    .replace(/[\r\n«»"]/g, " ")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, 200);
}

/** The instruction that goes in front of the owner's answer, in the request and in the history. */
export function instruccionRespuesta(r: RespuestaContradiccion): string {
  const titulo = limpio(r.titulo);
  switch (r.accion) {
    case "descartada":
      return `El dueño descarta la contradicción «${titulo}»: queda como está. No propongas cambios para ella.`;
    case "elegida":
      return `El dueño responde la contradicción «${titulo}»: la versión válida es la de «${limpio(r.fuente ?? "")}». Proponé el cambio sólo para esta contradicción.`;
    default:
      return `El dueño responde la contradicción «${titulo}» con lo que escribe a continuación. Ocupate sólo de esa.`;
  }
}
