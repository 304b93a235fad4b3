// The light Markdown of Orvia's answers, read into blocks and spans that the panel draws as elements: no HTML from
// an answer ever reaches the page as markup.

export type Tramo = { readonly tipo: "texto" | "negrita" | "cursiva" | "codigo"; readonly texto: string };

export type Bloque =
  | { readonly tipo: "titulo" | "parrafo"; readonly tramos: readonly Tramo[] }
  | { readonly tipo: "lista"; readonly items: readonly (readonly Tramo[])[] };

const MARCAS = /\*\*([^*]+)\*\*|__([^_]+)__|\*([^*]+)\*|_([^_]+)_|`([^`]+)`/g;

export function tramosDe(linea: string): Tramo[] {
  const tramos: Tramo[] = [];
  let desde = 0;
  for (const m of linea.matchAll(MARCAS)) {
    const i = m.index;
    if (i > desde) tramos.push({ tipo: "texto", texto: linea.slice(desde, i) });
    if (m[1] !== undefined || m[2] !== undefined) tramos.push({ tipo: "negrita", texto: m[1] ?? m[2]! });
    else if (m[3] !== undefined || m[4] !== undefined) tramos.push({ tipo: "cursiva", texto: m[3] ?? m[4]! });
    else tramos.push({ tipo: "codigo", texto: m[5]! });
    desde = i + m[0].length;
  }
  if (desde < linea.length) tramos.push({ tipo: "texto", texto: linea.slice(desde) });
  return tramos;
}

export function bloquesDe(texto: string): Bloque[] {
  const bloques: Bloque[] = [];
  let lista: Tramo[][] | null = null;
  for (const cruda of texto.split(/\r?\n/)) {
    const linea = cruda.trim();
    const item = /^[-*] (.*)$/.exec(linea);
    if (item) {
      if (!lista) {
        lista = [];
        bloques.push({ tipo: "lista", items: lista });
      }
      lista.push(tramosDe(item[1]!));
      continue;
    }
    if (linea === "") continue;
    lista = null;
    const titulo = /^#{1,4} (.*)$/.exec(linea);
    bloques.push(
      titulo ? { tipo: "titulo", tramos: tramosDe(titulo[1]!) } : { tipo: "parrafo", tramos: tramosDe(linea) },
    );
  }
  return bloques;
}
