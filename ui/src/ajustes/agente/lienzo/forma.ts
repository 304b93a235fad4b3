// The canvas's normal form, the one shape it is saved in, and the small rules of its fields.

import {
  CLASE_DE_NODO,
  TIPOS_DE_NODO,
  type Arista,
  type Lienzo,
  type Nodo,
  type TipoNodo,
} from "../../../datos/lienzo";

export interface NodoNormal {
  readonly id: string;
  readonly type: string;
  readonly position: { readonly x: number; readonly y: number };
  readonly data: { readonly formData: { readonly type: string; readonly [clave: string]: unknown } };
}

export interface AristaNormal {
  readonly id: string;
  readonly source: string;
  readonly target: string;
  readonly sourceHandle: string | null;
}

export interface LienzoNormal {
  readonly nodes: NodoNormal[];
  readonly edges: AristaNormal[];
  readonly viewport: { readonly x: number; readonly y: number; readonly zoom: number };
}

/** The block type a node is drawn as: an unknown type is a task. */
export function tipoDe(tipo: unknown): TipoNodo {
  return (TIPOS_DE_NODO as readonly unknown[]).includes(tipo) ? (tipo as TipoNodo) : "TaskBlock";
}

function nodoNormal(n: Nodo): NodoNormal {
  const type = typeof n.type === "string" && n.type !== "" ? n.type : "TaskBlock";
  const formData = (n.data?.formData ?? {}) as NodoNormal["data"]["formData"];
  return {
    id: n.id,
    type,
    position: { x: Math.round(n.position?.x ?? 0), y: Math.round(n.position?.y ?? 0) },
    data: {
      formData: {
        ...formData,
        type: typeof formData.type === "string" && formData.type !== "" ? formData.type : CLASE_DE_NODO[tipoDe(type)],
      },
    },
  };
}

function aristaNormal(a: Arista): AristaNormal {
  return {
    id: typeof a["id"] === "string" ? a["id"] : "",
    source: a.source,
    target: a.target,
    sourceHandle: a.sourceHandle ?? null,
  };
}

export function formaNormal(l: Lienzo): LienzoNormal {
  return {
    nodes: l.nodes.map(nodoNormal),
    edges: l.edges.map(aristaNormal),
    viewport: {
      x: Math.round(l.viewport.x),
      y: Math.round(l.viewport.y),
      zoom: Math.round(l.viewport.zoom * 100) / 100,
    },
  };
}

/** The minutes a delay block keeps for what was typed: a number of at least 1, else 1. */
export function minutosDeEspera(texto: string): number {
  const n = texto.trim() === "" ? NaN : Number(texto);
  return Number.isFinite(n) && n >= 1 ? n : 1;
}
