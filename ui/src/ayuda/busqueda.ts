// One search over all the help: every entry is a candidate with a title and a body, scored by where the query
// occurs, and shown with a short excerpt of its body around the first occurrence.

import type { ClavePestana, ContenidoAyuda, TipoResultado } from "./contenido/tipos";
import { teclasVisibles } from "./teclas";

export const MINIMO_CONSULTA = 2;
export const MAXIMO_RESULTADOS = 30;
const ANTES_EXTRACTO = 30;
const LARGO_EXTRACTO = 110;

export interface Candidato {
  readonly tipo: TipoResultado;
  readonly pestana: ClavePestana;
  /** The entry's id, or its row number for a shortcut or a glossary term. */
  readonly id: string;
  readonly titulo: string;
  readonly cuerpo: string;
}

export interface Resultado extends Candidato {
  readonly puntos: number;
  readonly extracto: string;
}

const ACENTOS = /[\u0300-\u036f]/g;

/** Lower case, decomposed, without combining accents, trimmed. */
export function normalizar(texto: string): string {
  return normalizarSinRecortar(texto).trim();
}

function normalizarSinRecortar(texto: string): string {
  return texto.toLowerCase().normalize("NFD").replace(ACENTOS, "");
}

/**
 * The normalised text and, for each of its positions, the position in `texto` it came from; normalising one
 * character may change its length, so an occurrence found in the normalised text is mapped back through this.
 */
function normalizarConMapa(texto: string): { normal: string; origen: (i: number) => number } {
  const entero = normalizarSinRecortar(texto);
  // Nearly every text keeps its length, and then each position is its own origin.
  if (entero.length === texto.length) return { normal: entero, origen: (i) => i };
  let normal = "";
  const origen: number[] = [];
  let i = 0;
  for (const c of texto) {
    const n = normalizarSinRecortar(c);
    for (let k = 0; k < n.length; k++) origen.push(i);
    normal += n;
    i += c.length;
  }
  origen.push(texto.length);
  return { normal, origen: (i) => origen[i]! };
}

export function candidatos(c: ContenidoAyuda, agenteUsuario: string): Candidato[] {
  const unir = (partes: readonly (string | undefined)[]) => partes.filter((p) => p).join(" ");
  return [
    ...c.lecciones.map<Candidato>((l) => ({
      tipo: "leccion",
      pestana: "curso",
      id: l.id,
      titulo: l.titulo,
      cuerpo: unir([
        l.resumen,
        ...l.pasos,
        l.resultado,
        l.consejo,
        l.ejemplo?.titulo,
        l.ejemplo?.situacion,
        l.ejemplo?.resultado,
      ]),
    })),
    ...c.problemas.map<Candidato>((p) => ({
      tipo: "problema",
      pestana: "problemas",
      id: p.id,
      titulo: p.sintoma,
      cuerpo: unir([p.causa, ...p.pasos]),
    })),
    ...c.preguntas.map<Candidato>((p) => ({
      tipo: "pregunta",
      pestana: "preguntas",
      id: p.id,
      titulo: p.pregunta,
      cuerpo: p.respuesta,
    })),
    ...c.atajos.map<Candidato>((a, i) => ({
      tipo: "atajo",
      pestana: "atajos",
      id: String(i),
      titulo: teclasVisibles(a.teclas, agenteUsuario).join("+") + " · " + a.hace,
      cuerpo: a.donde,
    })),
    ...c.glosario.map<Candidato>((g, i) => ({
      tipo: "termino",
      pestana: "glosario",
      id: String(i),
      titulo: g.termino,
      cuerpo: g.explicacion,
    })),
  ];
}

export function puntuar(consulta: string, titulo: string, cuerpo: string): number {
  return puntuarNormalizados(normalizar(consulta), normalizar(titulo), normalizar(cuerpo));
}

function puntuarNormalizados(q: string, titulo: string, cuerpo: string): number {
  let puntos = 0;
  if (titulo.startsWith(q)) puntos += 100;
  if (titulo.includes(q)) puntos += 40;
  if (cuerpo.includes(q)) puntos += 10;
  return puntos;
}

// The content does not change while the section is open: each entry is normalised once, not on every key.
const normalizados = new WeakMap<Candidato, { readonly titulo: string; readonly cuerpo: string }>();
function normalizado(c: Candidato): { readonly titulo: string; readonly cuerpo: string } {
  let n = normalizados.get(c);
  if (!n) {
    n = { titulo: normalizar(c.titulo), cuerpo: normalizar(c.cuerpo) };
    normalizados.set(c, n);
  }
  return n;
}

const ordenes = new Map<string, Intl.Collator>();
function ordenDe(idioma: string): Intl.Collator {
  let orden = ordenes.get(idioma);
  if (!orden) {
    orden = new Intl.Collator(idioma);
    ordenes.set(idioma, orden);
  }
  return orden;
}

/** Around the query's first occurrence in `cuerpo`, else its beginning; "…" marks each side that was cut. */
export function extracto(consulta: string, cuerpo: string): string {
  const texto = cuerpo.trim();
  const { normal, origen } = normalizarConMapa(texto);
  const q = normalizar(consulta);
  const donde = q ? normal.indexOf(q) : -1;
  if (donde < 0) {
    const corte = [...texto].length > LARGO_EXTRACTO;
    return corte ? [...texto].slice(0, LARGO_EXTRACTO).join("") + "…" : texto;
  }
  const desde = origen(Math.max(0, donde - ANTES_EXTRACTO));
  const hasta = origen(Math.min(normal.length, donde + LARGO_EXTRACTO));
  return (desde > 0 ? "…" : "") + texto.slice(desde, hasta) + (hasta < texto.length ? "…" : "");
}

/** The results of `consulta`, best first; none while the trimmed query is shorter than the minimum. */
export function buscar(todos: readonly Candidato[], consulta: string, idioma: string): Resultado[] {
  if (consulta.trim().length < MINIMO_CONSULTA) return [];
  const orden = ordenDe(idioma);
  const q = normalizar(consulta);
  return todos
    .map((c) => {
      const n = normalizado(c);
      return { ...c, puntos: puntuarNormalizados(q, n.titulo, n.cuerpo) };
    })
    .filter((c) => c.puntos > 0)
    .sort((a, b) => b.puntos - a.puntos || orden.compare(a.titulo, b.titulo))
    .slice(0, MAXIMO_RESULTADOS)
    .map((c) => ({ ...c, extracto: extracto(consulta, c.cuerpo) }));
}

/** The element a result leads to. */
export function idElemento(pestana: ClavePestana, id: string): string {
  return pestana === "atajos" ? `ayuda-atajo-${id}` : `ayuda-${pestana}-${id}`;
}
