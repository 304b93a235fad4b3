// Search words are compared without diacritics and case; matches found in the folded text are mapped back to the
// message's own characters, so an accented letter is marked as a whole.

const MARCAS = /\p{M}/gu;

export function plegar(texto: string): string {
  return texto.normalize("NFD").replace(MARCAS, "").toLowerCase();
}

/** The search text's words, folded, without duplicates. */
export function palabrasDe(busqueda: string): string[] {
  return [
    ...new Set(
      plegar(busqueda)
        .split(/\s+/u)
        .filter((p) => p !== ""),
    ),
  ];
}

/** True when the text holds every word. */
export function contieneTodas(texto: string, palabras: readonly string[]): boolean {
  const plegado = plegar(texto);
  return palabras.length > 0 && palabras.every((p) => plegado.includes(p));
}

/** The [start, end) ranges of the text's characters that match any word, merged and in order. */
export function rangosDe(texto: string, palabras: readonly string[]): [number, number][] {
  if (palabras.length === 0 || texto === "") return [];
  let plegado = "";
  const origen: number[] = [];
  const fin: number[] = [];
  for (let i = 0; i < texto.length;) {
    const cp = texto.codePointAt(i)!;
    const largo = cp > 0xffff ? 2 : 1;
    const p = plegar(texto.slice(i, i + largo));
    for (let k = 0; k < p.length; k++) {
      origen.push(i);
      fin.push(i + largo);
    }
    plegado += p;
    i += largo;
  }
  const rangos: [number, number][] = [];
  for (const palabra of palabras) {
    for (let j = plegado.indexOf(palabra); j >= 0; j = plegado.indexOf(palabra, j + 1)) {
      rangos.push([origen[j]!, fin[j + palabra.length - 1]!]);
    }
  }
  rangos.sort((a, b) => a[0] - b[0]);
  const unidos: [number, number][] = [];
  for (const r of rangos) {
    const ultimo = unidos[unidos.length - 1];
    if (ultimo && r[0] <= ultimo[1]) ultimo[1] = Math.max(ultimo[1], r[1]);
    else unidos.push([r[0], r[1]]);
  }
  return unidos;
}
