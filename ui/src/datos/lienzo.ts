// The agent's flow canvas as the store keeps it: nodes, edges and the view, each a JSON text of the canvas row.

export const TIPOS_DE_NODO = [
  "TaskBlock",
  "TriggerBlock",
  "ActionBlock",
  "ConditionalBlock",
  "DelayBlock",
  "GoalBlock",
  "FilterBlock",
] as const;

export type TipoNodo = (typeof TIPOS_DE_NODO)[number];

/** The short kind a node's form data carries for each block type. */
export const CLASE_DE_NODO: Record<TipoNodo, string> = {
  TaskBlock: "task",
  TriggerBlock: "trigger",
  ActionBlock: "action",
  ConditionalBlock: "conditional",
  DelayBlock: "delay",
  GoalBlock: "goal",
  FilterBlock: "filter",
};

/** The condition types a conditional block offers, by the key of their label. */
export const TIPOS_DE_CONDICION = [
  { clave: "siNo", valor: "Yes/No" },
  { clave: "verdaderoFalso", valor: "True/False" },
  { clave: "personalizada", valor: "Custom" },
] as const;

/** The drag-and-drop payload type of a new block. */
export const TIPO_ARRASTRE = "application/reactflow";

export interface DatosNodo {
  readonly formData: { readonly type: string; readonly label: string; readonly [clave: string]: unknown };
  readonly [clave: string]: unknown;
}

export interface Nodo {
  readonly id: string;
  readonly type: string;
  readonly position: { readonly x: number; readonly y: number };
  readonly data: DatosNodo;
  readonly [clave: string]: unknown;
}

export interface Arista {
  readonly source: string;
  readonly target: string;
  readonly sourceHandle?: string | null;
  readonly [clave: string]: unknown;
}

export interface Vista {
  readonly x: number;
  readonly y: number;
  readonly zoom: number;
}

export interface Lienzo {
  readonly nodes: readonly Nodo[];
  readonly edges: readonly Arista[];
  readonly viewport: Vista;
}

export const LIENZO_VACIO: Lienzo = { nodes: [], edges: [], viewport: { x: 0, y: 0, zoom: 1 } };

/** A new canvas node of `tipo` at (x, y) with an empty label. */
export function nuevoNodo(tipo: TipoNodo, id: string, x: number, y: number): Nodo {
  const formData: DatosNodo["formData"] = {
    type: CLASE_DE_NODO[tipo],
    label: "",
    ...(tipo === "ConditionalBlock" ? { condition_type: "Yes/No" } : {}),
    ...(tipo === "DelayBlock" ? { delayMinutes: 1 } : {}),
  };
  return { id, type: tipo, position: { x, y }, data: { formData } };
}

function mismaArista(a: Arista, b: Arista): boolean {
  return a.source === b.source && a.target === b.target && (a.sourceHandle ?? "") === (b.sourceHandle ?? "");
}

/**
 * The canvas's edges without those left hanging by a deleted node, plus `arista` when both its ends exist and it
 * is not already there.
 */
export function agregarArista(lienzo: Lienzo, arista: Arista): Arista[] {
  const ids = new Set(lienzo.nodes.map((n) => n.id));
  const vivas = lienzo.edges.filter((a) => ids.has(a.source) && ids.has(a.target));
  if (!ids.has(arista.source) || !ids.has(arista.target)) return vivas;
  if (vivas.some((a) => mismaArista(a, arista))) return vivas;
  return [...vivas, arista];
}

function lista<T>(json: unknown): T[] {
  try {
    const valor = typeof json === "string" ? (JSON.parse(json) as unknown) : undefined;
    return Array.isArray(valor) ? (valor as T[]) : [];
  } catch {
    return [];
  }
}

function vista(json: unknown): Vista {
  try {
    const v = typeof json === "string" ? (JSON.parse(json) as Partial<Vista> | null) : null;
    if (v && typeof v.x === "number" && typeof v.y === "number" && typeof v.zoom === "number" && v.zoom > 0) {
      return { x: v.x, y: v.y, zoom: v.zoom };
    }
  } catch {
    // an unreadable view opens at the origin
  }
  return LIENZO_VACIO.viewport;
}

/** The canvas of a stored row's three JSON texts, or the empty canvas without a row. */
export function lienzoDeFila(fila: { nodes?: unknown; edges?: unknown; viewport?: unknown } | undefined): Lienzo {
  if (!fila) return LIENZO_VACIO;
  return { nodes: lista<Nodo>(fila.nodes), edges: lista<Arista>(fila.edges), viewport: vista(fila.viewport) };
}
