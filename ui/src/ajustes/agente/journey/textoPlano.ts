// The plain text of a rich journey document: what the core reads as the customer journey. The rich document is
// only kept so the editor can reopen it formatted; everything the agent follows is this text. The input is any
// JSON (a stored document may be old or hand-edited), so nothing here assumes its shape.

export interface DocumentoRico {
  readonly type: "doc";
  readonly content: readonly unknown[];
}

type Nodo = { readonly [clave: string]: unknown };

const ESQUEMAS = new Set(["http:", "https:", "mailto:", "tel:"]);
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function esNodo(v: unknown): v is Nodo {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function hijos(n: Nodo): readonly unknown[] {
  return Array.isArray(n["content"]) ? (n["content"] as unknown[]) : [];
}

export function esDocumento(v: unknown): v is DocumentoRico {
  return esNodo(v) && v["type"] === "doc" && Array.isArray(v["content"]);
}

/** The address of a link the customer may be given (web, mail or phone), trimmed; null for any other. */
export function direccionPermitida(href: unknown): string | null {
  if (typeof href !== "string" || CONTROL.test(href)) return null;
  const limpia = href.trim();
  try {
    return ESQUEMAS.has(new URL(limpia).protocol) ? limpia : null;
  } catch {
    return null;
  }
}

/** The link a text run carries, as given (compared to group runs), or undefined. */
function enlaceDe(n: Nodo): unknown {
  if (!Array.isArray(n["marks"])) return undefined;
  for (const m of n["marks"] as unknown[]) {
    if (esNodo(m) && m["type"] === "link") return esNodo(m["attrs"]) ? m["attrs"]["href"] : undefined;
  }
  return undefined;
}

function grupo(texto: string, href: unknown): string {
  const direccion = direccionPermitida(href);
  if (direccion === null) return texto;
  if (texto === "") return direccion;
  const sinFinal = texto.replace(/\s+$/, "");
  if (sinFinal.includes(direccion)) return texto;
  return `${sinFinal} (${direccion})${texto.slice(sinFinal.length)}`;
}

function enLinea(contenido: readonly unknown[], conEnlaces: boolean): string {
  let salida = "";
  let texto = "";
  let href: unknown = undefined;
  const cerrar = () => {
    salida += href === undefined ? texto : grupo(texto, href);
    texto = "";
    href = undefined;
  };
  for (const h of contenido) {
    if (!esNodo(h)) continue;
    if (h["type"] === "text") {
      const t = typeof h["text"] === "string" ? h["text"] : "";
      const e = conEnlaces ? enlaceDe(h) : undefined;
      if (e !== href) cerrar();
      href = e;
      texto += t;
      continue;
    }
    cerrar();
    salida += bloque(h, conEnlaces);
  }
  cerrar();
  return salida;
}

function inicioLista(n: Nodo): number {
  const s = esNodo(n["attrs"]) ? n["attrs"]["start"] : undefined;
  return typeof s === "number" && Number.isSafeInteger(s) ? s : 1;
}

function bloque(n: Nodo, conEnlaces: boolean): string {
  switch (n["type"]) {
    case "paragraph":
    case "heading":
    case "codeBlock":
      return enLinea(hijos(n), conEnlaces);
    case "text":
      return typeof n["text"] === "string" ? n["text"] : "";
    case "hardBreak":
      return "\n";
    case "bulletList":
      return hijos(n)
        .filter(esNodo)
        .map((i) => "• " + bloque(i, conEnlaces))
        .join("\n");
    case "orderedList": {
      const inicio = inicioLista(n);
      return hijos(n)
        .filter(esNodo)
        .map((i, k) => `${inicio + k}. ${bloque(i, conEnlaces)}`)
        .join("\n");
    }
    default:
      return hijos(n)
        .filter(esNodo)
        .map((h) => bloque(h, conEnlaces))
        .join("\n");
  }
}

/** The stored journey text of a document; `conEnlaces` false writes only the characters, for comparisons. */
export function textoPlano(doc: unknown, conEnlaces = true): string {
  if (!esNodo(doc)) return "";
  return hijos(doc)
    .filter(esNodo)
    .map((b) => bloque(b, conEnlaces))
    .join("\n")
    .replace(/\n+$/, "");
}

/** A document of one paragraph per line of the text; an empty line is an empty paragraph. */
export function documentoDeTexto(texto: string): DocumentoRico {
  return {
    type: "doc",
    content: texto
      .split("\n")
      .map((l) => (l === "" ? { type: "paragraph" } : { type: "paragraph", content: [{ type: "text", text: l }] })),
  };
}

export interface DocumentoGuardado {
  readonly doc: unknown;
  readonly textSnapshot: unknown;
}

function terminaEnParrafoVacio(doc: DocumentoRico): boolean {
  const ultimo = doc.content[doc.content.length - 1];
  return esNodo(ultimo) && ultimo["type"] === "paragraph" && hijos(ultimo).length === 0;
}

/**
 * The document the editor opens for the journey text: the saved one when it still is that text (it was not
 * changed elsewhere since), else one built from the text.
 */
export function documentoAlAbrir(texto: string, guardado: DocumentoGuardado | undefined): DocumentoRico {
  const doc = guardado?.doc;
  if (guardado && guardado.textSnapshot === texto && esDocumento(doc)) {
    for (const conEnlaces of [true, false]) {
      const plano = textoPlano(doc, conEnlaces);
      if (plano === texto) return doc;
      // The serializer drops trailing breaks, so a document ending in an empty paragraph reads one short.
      if (texto === plano + "\n" && terminaEnParrafoVacio(doc)) return doc;
    }
  }
  return documentoDeTexto(texto);
}
