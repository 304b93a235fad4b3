// The migration files are shared with the core's test runner, which parses them the same way:
//   - lines end at "\n"; lines before the first line that is exactly "-- up" are a comment header;
//   - after it, the first line that is exactly "-- down" starts the down section; any other line (a repeated
//     marker included) belongs to the section it is in;
//   - inside a section, statements are separated by one or more whitespace-only lines;
//   - each chunk is trimmed and one trailing ";" removed; a chunk made only of "--" comment lines is dropped.
// A statement (a trigger body included) therefore never holds a blank line. A file without one of the markers
// has no such section, and the runner's list check refuses it.

export interface SentenciasMigracion {
  readonly up?: readonly string[];
  readonly down?: readonly string[];
}

// ASCII white space only, as the core's parser trims.
const BLANCOS = /^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g;

function recortar(texto: string): string {
  return texto.replace(BLANCOS, "");
}

function sentencias(lineas: readonly string[]): string[] {
  const trozos: string[][] = [[]];
  for (const linea of lineas) {
    if (recortar(linea) === "") trozos.push([]);
    else (trozos[trozos.length - 1] as string[]).push(linea);
  }
  const resultado: string[] = [];
  for (const trozo of trozos) {
    let texto = recortar(trozo.join("\n"));
    if (texto.endsWith(";")) texto = texto.slice(0, -1);
    if (texto === "" || texto.split("\n").every((l) => recortar(l).startsWith("--"))) continue;
    resultado.push(texto);
  }
  return resultado;
}

/** Splits one migration file into its up and down statements; a section whose marker is missing is absent. */
export function leerArchivoMigracion(texto: string): SentenciasMigracion {
  const lineas = texto.split("\n");
  const up = lineas.indexOf("-- up");
  if (up < 0) return {};
  const down = lineas.indexOf("-- down", up + 1);
  if (down < 0) return { up: sentencias(lineas.slice(up + 1)) };
  return { up: sentencias(lineas.slice(up + 1, down)), down: sentencias(lineas.slice(down + 1)) };
}
