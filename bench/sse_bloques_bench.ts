// The live stream's block reader (blocks split on blank lines across chunks, then each block read as an event with
// its rules) against `eventsource-parser` on the same bytes: 10,000 events cut into random chunks of 1 to 512
// characters, with comment and event-name lines and CRLF line ends mixed in. Both sides parse each event's JSON, so
// the comparison is like for like. Run from ui/:
//
//   npx --no-install vitest run --config vitest.banco.config.ts ../bench/sse_bloques_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { createParser } from "eventsource-parser";

import { eventoDeBloque, SeparadorBloques } from "../ui/src/nube/bloquesSse";

const EVENTOS = 10_000;
const RONDAS = 7;
const INST = "inst-1";

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// A fixed-seed generator, so that every run cuts the same bytes.
function generador(semilla: number) {
  let s = semilla >>> 0;
  return () => {
    s = (Math.imul(s, 1_664_525) + 1_013_904_223) >>> 0;
    return s / 2 ** 32;
  };
}

function flujo(azar: () => number): string {
  const partes: string[] = [];
  for (let i = 0; i < EVENTOS; i++) {
    const data = {
      type: "new_message",
      data: {
        id: `c${i % 97}`,
        _id: `m${i}`,
        content: `mensaje número ${i} ${"x".repeat(Math.floor(azar() * 200))}`,
        role: "user",
        unix_epoch: 1_700_000_000 + i,
        institution_id: INST,
      },
    };
    const fin = azar() < 0.3 ? "\r\n" : "\n";
    const previo = azar() < 0.1 ? `: latido${fin}event: message${fin}` : "";
    partes.push(`${previo}data: ${JSON.stringify(data)}${fin}${fin}`);
  }
  return partes.join("");
}

function trocear(texto: string, azar: () => number): string[] {
  const trozos: string[] = [];
  for (let i = 0; i < texto.length;) {
    const n = 1 + Math.floor(azar() * 512);
    trozos.push(texto.slice(i, i + n));
    i += n;
  }
  return trozos;
}

function conNuestro(trozos: readonly string[]): number {
  const separador = new SeparadorBloques();
  let n = 0;
  for (const t of trozos)
    for (const b of separador.empujar(t)) if (eventoDeBloque(b, INST)) n++;
  return n;
}

function conEventsourceParser(trozos: readonly string[]): number {
  let n = 0;
  const p = createParser({
    onEvent: (e) => {
      const v = JSON.parse(e.data) as { type?: unknown };
      if (typeof v.type === "string") n++;
    },
  });
  for (const t of trozos) p.feed(t);
  return n;
}

describe("the live stream's block reader", () => {
  it("against eventsource-parser on 10,000 events in random chunks", () => {
    const azar = generador(79);
    const texto = flujo(azar);
    const nuestro: number[] = [];
    const ajeno: number[] = [];
    for (let r = 0; r < RONDAS; r++) {
      const trozos = trocear(texto, azar);
      let t = performance.now();
      const a = conNuestro(trozos);
      nuestro.push(performance.now() - t);
      t = performance.now();
      const b = conEventsourceParser(trozos);
      ajeno.push(performance.now() - t);
      if (a !== EVENTOS || b !== EVENTOS)
        throw new Error(`eventos leídos: ${a} y ${b} de ${EVENTOS}`);
    }
    const m = {
      nuestroMs: mediana(nuestro),
      eventsourceParserMs: mediana(ajeno),
    };
    console.log(
      JSON.stringify({
        ...m,
        bytes: texto.length,
        razon: m.nuestroMs / m.eventsourceParserMs,
      }),
    );
  });
});
