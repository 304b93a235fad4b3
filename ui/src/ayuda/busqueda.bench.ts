// The help search as the owner types "whatsapp" one key at a time over the largest language's content, against a
// bare `includes` scan of the same texts normalised once beforehand: what the scoring, sorting and excerpts cost.

import { bench, describe } from "vitest";

import { buscar, candidatos, normalizar } from "./busqueda";
import { CONTENIDOS } from "./contenido";

const LINUX = "Mozilla/5.0 (X11; Linux x86_64)";
const tamano = (idioma: string) => JSON.stringify(CONTENIDOS[idioma]).length;
const mayor = Object.keys(CONTENIDOS).reduce((a, b) => (tamano(b) > tamano(a) ? b : a));
const todos = candidatos(CONTENIDOS[mayor]!, LINUX);
const normalizados = todos.map((c) => normalizar(c.titulo + " " + c.cuerpo));
const TECLAS = [..."whatsapp"].map((_, i) => "whatsapp".slice(0, i + 1));

describe(`per keystroke over the "${mayor}" help (${String(todos.length)} entries)`, () => {
  bench("buscar", () => {
    for (const q of TECLAS) buscar(todos, q, mayor);
  });
  bench("includes over pre-normalised texts", () => {
    for (const q of TECLAS) {
      const n = normalizar(q);
      normalizados.filter((t) => t.includes(n));
    }
  });
});
