// The small Markdown subset of a text message, read into a tree that the bubble draws as React elements. Nothing of
// a message ever reaches the page as HTML, and only a checked https address becomes a link.

import { esEnlaceSeguro, LARGO_MAXIMO } from "../../datos/enlaceSeguro";

export type Linea =
  | { readonly t: "texto"; readonly v: string }
  | { readonly t: "codigo"; readonly v: string }
  | { readonly t: "negrita" | "tachado" | "cursiva"; readonly hijos: Linea[] }
  /**
   * Without `conTexto`, a bare address: shown as written and opened without asking, unless `dudoso`: a direction
   * control in its text or right beside it can make it read as another address.
   */
  | {
      readonly t: "enlace";
      readonly href: string;
      readonly crudo: string;
      readonly hijos: Linea[];
      readonly conTexto: boolean;
      readonly dudoso: boolean;
    };

export type Bloque =
  | { readonly t: "codigo"; readonly v: string }
  | { readonly t: "titulo"; readonly hijos: Linea[] }
  | { readonly t: "parrafo"; readonly lineas: Linea[][] }
  | { readonly t: "lista"; readonly ordenada: boolean; readonly inicio: number; readonly items: Linea[][] };

/** True for an address the inbox may open: https, a host, no credentials, no spaces, at most 2,048 characters. */
export const esEnlaceValido = esEnlaceSeguro;

const VINETA = /^ {0,3}[-*+]\s+(\S.*)$/;
const NUMERO = /^ {0,3}(\d{1,9})[.)]\s+(\S.*)$/;
const TITULO = /^ {0,3}#{1,6}\s+(\S.*)$/;

export function bloquesDe(texto: string): Bloque[] {
  const lineas = texto.replace(/\r\n?/g, "\n").split("\n");
  const bloques: Bloque[] = [];
  let parrafo: Linea[][] | null = null;
  let lista: { ordenada: boolean; inicio: number; items: Linea[][] } | null = null;
  const cerrar = () => {
    if (parrafo) bloques.push({ t: "parrafo", lineas: parrafo });
    if (lista) bloques.push({ t: "lista", ...lista });
    parrafo = null;
    lista = null;
  };
  for (let i = 0; i < lineas.length; i++) {
    const linea = lineas[i]!;
    const recortada = linea.trim();
    if (recortada.startsWith("```") && !recortada.slice(3).includes("```")) {
      cerrar();
      // Text beside a fence is kept: a customer's "```hola" is not a language name to hide.
      const codigo: string[] = recortada.length > 3 ? [recortada.slice(3)] : [];
      while (++i < lineas.length && !lineas[i]!.trim().startsWith("```")) codigo.push(lineas[i]!);
      bloques.push({ t: "codigo", v: codigo.join("\n") });
      const resto = i < lineas.length ? lineas[i]!.trim().slice(3) : "";
      if (resto.trim() !== "") parrafo = [lineaDe(resto)];
      continue;
    }
    if (recortada === "") {
      cerrar();
      continue;
    }
    const vineta = VINETA.exec(linea);
    const numero = vineta ? null : NUMERO.exec(linea);
    if (vineta || numero) {
      const ordenada = numero !== null;
      if (parrafo || (lista && lista.ordenada !== ordenada)) cerrar();
      lista ??= { ordenada, inicio: numero ? Number(numero[1]) : 1, items: [] };
      lista.items.push(lineaDe((vineta ?? numero)![vineta ? 1 : 2]!));
      continue;
    }
    const titulo = TITULO.exec(linea);
    if (titulo) {
      cerrar();
      bloques.push({ t: "titulo", hijos: lineaDe(titulo[1]!) });
      continue;
    }
    if (lista) cerrar();
    (parrafo ??= []).push(lineaDe(linea));
  }
  cerrar();
  return bloques;
}

const LETRA_O_DIGITO = /[\p{L}\p{N}]/u;
const ANTES_DE_ENLACE = /[\p{L}\p{N}/]/u;
const FINAL_SOBRANTE = new Set([".", ",", ";", ":", "!", "?", ")", "]", "}", "'", '"', "»", "”"]);
const DOBLES = ["**", "__", "~~"] as const;
const SIMPLES = ["*", "~", "_"] as const;
const ESTILO: Record<string, "negrita" | "tachado" | "cursiva"> = {
  "**": "negrita",
  __: "negrita",
  "~~": "tachado",
  "*": "negrita",
  "~": "tachado",
  _: "cursiva",
};

/** The characters that change the direction of the text around them: marks, embeddings, overrides, isolates. */
const CONTROL_DE_DIRECCION = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;
const CONTROLES_DE_DIRECCION = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/gu;

/** True when the text holds a direction control. */
export function tieneControlDeDireccion(t: string): boolean {
  return CONTROL_DE_DIRECCION.test(t);
}

/** The text without its direction controls, for showing what a link says in a sentence of ours. */
export function sinControlesDeDireccion(t: string): string {
  return t.replace(CONTROLES_DE_DIRECCION, "");
}

const esEspacio = (c: string | undefined) => c !== undefined && /\s/u.test(c);
const esPalabra = (c: string | undefined) => c !== undefined && LETRA_O_DIGITO.test(c);

/**
 * The places of one line that the scan looks ahead for, each list found once and in order: every opener asks for the
 * first of them after it, so an opener that never closes costs a search of the list instead of a scan of the rest of
 * the line. Without this a line of unclosed markers ("*a *a *a …") takes time quadratic in its length.
 */
class Indice {
  private readonly listas = new Map<string, number[]>();
  /** The work done: characters read while building the lists and steps of the searches, for the tests. */
  pasos = 0;
  constructor(private readonly s: string) {}

  private lista(clave: string, hacer: () => number[]): number[] {
    let l = this.listas.get(clave);
    if (!l) {
      l = hacer();
      this.pasos += this.s.length;
      this.listas.set(clave, l);
    }
    return l;
  }

  /** The first position at or after `desde` in the sorted list, or -1. */
  private primera(l: readonly number[], desde: number): number {
    let a = 0;
    let b = l.length;
    while (a < b) {
      this.pasos++;
      const m = (a + b) >>> 1;
      if (l[m]! < desde) a = m + 1;
      else b = m;
    }
    return a < l.length ? l[a]! : -1;
  }

  /** Where `texto` next occurs at or after `desde`, or -1: the same as s.indexOf(texto, desde). */
  siguiente(texto: string, desde: number): number {
    const l = this.lista("=" + texto, () => {
      const r: number[] = [];
      for (let j = this.s.indexOf(texto); j >= 0; j = this.s.indexOf(texto, j + 1)) r.push(j);
      return r;
    });
    return this.primera(l, desde);
  }

  /** Where the emphasis opened at `i` with `marca` closes, or -1. */
  cierre(i: number, marca: string): number {
    const s = this.s;
    const n = marca.length;
    const despues = s[i + n];
    if (despues === undefined || esEspacio(despues)) return -1;
    if (n === 1 && despues === marca) return -1;
    if (marca[0] === "_" && esPalabra(s[i - 1])) return -1;
    // Whether a place closes does not depend on the opener: the closing places are found once.
    const l = this.lista("*" + marca, () => {
      const r: number[] = [];
      for (let j = s.indexOf(marca); j >= 0; j = s.indexOf(marca, j + 1)) {
        if (esEspacio(s[j - 1])) continue;
        if (n === 1 && (s[j + 1] === marca || s[j - 1] === marca)) continue;
        if (marca[0] === "_" && esPalabra(s[j + n])) continue;
        r.push(j);
      }
      return r;
    });
    return this.primera(l, i + n + 1);
  }
}

/** A bare address starting at `i`, with its trailing punctuation left outside. */
function enlaceSueltoEn(s: string, i: number): { crudo: string; href: string } | null {
  if (i > 0 && ANTES_DE_ENLACE.test(s[i - 1]!)) return null;
  const inicio = /^(https:\/\/|www\.)/i.exec(s.slice(i, i + 8));
  if (!inicio) return null;
  // No longer than an address can be (plus its trailing punctuation): a long run of "https://" without blanks would
  // otherwise be read to its end once for each of them.
  // A direction control ends the address: it is never part of one, and the link beside it is then one to ask about.
  let crudo =
    /^[^\s<>"\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]+/u.exec(s.slice(i, i + LARGO_MAXIMO + 16))?.[0] ?? "";
  while (crudo.length > 0 && FINAL_SOBRANTE.has(crudo[crudo.length - 1]!)) crudo = crudo.slice(0, -1);
  if (crudo.length <= inicio[1]!.length) return null;
  const href = /^www\./i.test(crudo) ? "https://" + crudo : crudo;
  return esEnlaceValido(href) ? { crudo, href } : null;
}

/** The inline pieces of one line, scanned left to right, in time proportional to its length. */
export function lineaDe(s: string): Linea[] {
  return lineaContada(s).piezas;
}

/**
 * The pieces of the line and the work it took (see Indice): what the tests measure the scan by. `conEnlaces` is false
 * for the text of a link, where no other link may start: a link is never drawn inside another.
 */
export function lineaContada(s: string, conEnlaces = true): { piezas: Linea[]; pasos: number } {
  const indice = new Indice(s);
  let pasos = 0;
  const dentro = (t: string, enlaces = conEnlaces): Linea[] => {
    const r = lineaContada(t, enlaces);
    pasos += r.pasos;
    return r.piezas;
  };
  const salida: Linea[] = [];
  let texto = "";
  const soltar = () => {
    if (texto !== "") salida.push({ t: "texto", v: texto });
    texto = "";
  };
  let i = 0;
  while (i < s.length) {
    pasos++;
    const c = s[i]!;
    if (c === "`") {
      const marca = s.startsWith("```", i) ? "```" : "`";
      const j = indice.siguiente(marca, i + marca.length + 1);
      if (j >= 0) {
        soltar();
        salida.push({ t: "codigo", v: s.slice(i + marca.length, j) });
        i = j + marca.length;
        continue;
      }
    }
    if (c === "[" && conEnlaces) {
      const fin = indice.siguiente("](", i + 1);
      const cierre = fin > i + 1 ? indice.siguiente(")", fin + 2) : -1;
      // No "]" between the brackets: the first "]" after the opening one is the one that starts "](".
      if (cierre > 0 && cierre - fin - 2 <= LARGO_MAXIMO && indice.siguiente("]", i + 1) === fin) {
        const href = s.slice(fin + 2, cierre);
        if (esEnlaceValido(href)) {
          soltar();
          const visible = s.slice(i + 1, fin);
          const dudoso = tieneControlDeDireccion(
            s.slice(Math.max(0, i - 1), i) + visible + s.slice(cierre + 1, cierre + 2),
          );
          salida.push({ t: "enlace", href, crudo: href, hijos: dentro(visible, false), conTexto: true, dudoso });
          i = cierre + 1;
          continue;
        }
      }
    }
    if (conEnlaces && (c === "h" || c === "H" || c === "w" || c === "W")) {
      const suelto = enlaceSueltoEn(s, i);
      if (suelto) {
        soltar();
        const fin = i + suelto.crudo.length;
        const dudoso = tieneControlDeDireccion(s.slice(Math.max(0, i - 1), i) + s.slice(fin, fin + 1));
        salida.push({ t: "enlace", ...suelto, hijos: [{ t: "texto", v: suelto.crudo }], conTexto: false, dudoso });
        i += suelto.crudo.length;
        continue;
      }
    }
    if (c === "*" || c === "_" || c === "~") {
      const marca = DOBLES.find((m) => s.startsWith(m, i)) ?? SIMPLES.find((m) => m === c)!;
      const j = indice.cierre(i, marca);
      if (j >= 0) {
        soltar();
        salida.push({ t: ESTILO[marca]!, hijos: dentro(s.slice(i + marca.length, j)) });
        i = j + marca.length;
        continue;
      }
      // An unclosed double marker stays as typed, both characters.
      texto += s.slice(i, i + marca.length);
      i += marca.length;
      continue;
    }
    texto += c;
    i++;
  }
  soltar();
  return { piezas: salida, pasos: pasos + indice.pasos };
}

export function textoPlanoLinea(linea: readonly Linea[]): string {
  return linea.map((p) => (p.t === "texto" || p.t === "codigo" ? p.v : textoPlanoLinea(p.hijos))).join("");
}

/** The drawn texts of a formatted message, markers removed; lines of a block are joined by line feeds. */
export function textoPlano(texto: string): string {
  return bloquesDe(texto)
    .map((b) =>
      b.t === "codigo"
        ? b.v
        : b.t === "titulo"
          ? textoPlanoLinea(b.hijos)
          : b.t === "parrafo"
            ? b.lineas.map(textoPlanoLinea).join("\n")
            : b.items.map(textoPlanoLinea).join("\n"),
    )
    .join("\n");
}

/** Every address the formatted message links to. */
export function enlacesDe(texto: string): string[] {
  const hrefs: string[] = [];
  const recorrer = (linea: readonly Linea[]) => {
    for (const p of linea) {
      if (p.t === "enlace") hrefs.push(p.href);
      if (p.t !== "texto" && p.t !== "codigo") recorrer(p.hijos);
    }
  };
  for (const b of bloquesDe(texto)) {
    if (b.t === "titulo") recorrer(b.hijos);
    else if (b.t === "parrafo") b.lineas.forEach(recorrer);
    else if (b.t === "lista") b.items.forEach(recorrer);
  }
  return hrefs;
}

/** An address as compared with a link's visible text: lowercase, without scheme, leading "www." and final slashes. */
function comparable(t: string): string {
  return t
    .trim()
    .toLowerCase()
    .replace(/^https?:\/\//, "")
    .replace(/^www\./, "")
    .replace(/\/+$/, "");
}

/** True when a link's visible text names another place than the address it opens, or holds a direction control. */
export function pideConfirmacion(visible: string, href: string, crudo: string): boolean {
  if (tieneControlDeDireccion(visible)) return true;
  const v = comparable(visible);
  return v !== comparable(href) && v !== comparable(crudo);
}

const SITIO = /(?:https?:\/\/)?((?:[\p{L}\p{N}](?:[\p{L}\p{N}-]*[\p{L}\p{N}])?\.)+\p{L}{2,})/giu;

/**
 * True when a text shown with a link (a preview's title or description) names a site other than the link's own
 * host or one of its parents, or holds a direction control.
 */
export function nombraOtroSitio(texto: string, href: string): boolean {
  if (tieneControlDeDireccion(texto)) return true;
  let host: string;
  try {
    host = new URL(href).hostname.toLowerCase().replace(/^www\./, "");
  } catch {
    return true;
  }
  for (const m of texto.matchAll(SITIO)) {
    const nombrado = m[1]!.toLowerCase().replace(/^www\./, "");
    if (nombrado !== host && !host.endsWith("." + nombrado)) return true;
  }
  return false;
}
