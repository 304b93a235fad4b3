// Building the unified inbox's merged list from 2,000 cloud rows and 2,000 local rows (the cloud rows' filters,
// tabs and counters, then one order for both), against a bare Array.prototype.sort of the same 4,000 rows by the
// same last-interaction key. Pure computation, no bridge. Run from ui/:
//
//   npx --no-install vitest run --config vitest.banco.config.ts ../bench/unificada_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { fila } from "../ui/src/bandeja/lista/prueba/filas";
import type { FiltroLista } from "../ui/src/datos/conversacionesLista";
import {
  filaDeNube,
  unirListas,
  type FilaUnificada,
} from "../ui/src/nube/unificada";

const FILAS = 2_000;
const RONDAS = 31;
const BASE = Date.UTC(2026, 0, 1);
const CANALES = ["facebook", "instagram", "web", "facebook_comment"] as const;

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

// Times interleave the two sides, and every tenth cloud time repeats a millisecond with other microseconds.
const cloudIso = (i: number) =>
  new Date(BASE + Math.floor(i / 10) * 60_000 + (i % 10 === 0 ? 0 : i))
    .toISOString()
    .replace("Z", `${String(i % 1_000).padStart(3, "0")}Z`);

function filasLocales(): FilaUnificada[] {
  const salida: FilaUnificada[] = [];
  for (let i = 0; i < FILAS; i++) {
    salida.push(
      fila(`local-${i}`, 0, {
        nombre: `Cliente ${i}`,
        jid: `5068800${i}@s.whatsapp.net`,
        automatic: i % 3 !== 0,
        seen: true,
        ultimaInteraccion: new Date(BASE + i * 6_007).toISOString(),
        enEspera: i % 5 === 0,
      }),
    );
  }
  return salida;
}

function filasNube(): FilaUnificada[] {
  const salida: FilaUnificada[] = [];
  for (let i = 0; i < FILAS; i++) {
    salida.push(
      filaDeNube(
        {
          id: `conv-${i}`,
          channel: CANALES[i % CANALES.length],
          name: `Persona ${i}`,
          automatic: i % 2 === 0,
          awaiting_human_reply: i % 7 === 0,
          last_interaction_at: cloudIso(i),
          last_message_preview: i % 11 === 0 ? "¿Precio del envío?" : "gracias",
        },
        {
          textoCanal: (c) => c,
          agenteLocalId: "a1",
          ...(i % 13 === 0 ? { archivadaEn: BASE } : {}),
        },
      ),
    );
  }
  return salida;
}

const FILTRO: FiltroLista = {
  texto: "",
  agenteIds: null,
  canalIds: ["facebook", "instagram", "web", "facebook_comment", "whatsapp"],
  tagIds: null,
  desde: new Date(BASE + 60_000).toISOString(),
  soloSinRespuesta: false,
  pestana: "todas",
};

describe("the merged list of 2,000 cloud and 2,000 local rows", () => {
  it("with filters, sort and counters, against a bare sort", () => {
    const locales = filasLocales();
    const nube = filasNube();
    const contadoresLocales = {
      todas: FILAS,
      asignadas: 600,
      enEspera: 100,
      archivadas: 0,
    };
    const unidaMs: number[] = [];
    const ordenMs: number[] = [];
    let filas = 0;
    for (let r = 0; r < RONDAS; r++) {
      let t = performance.now();
      const lista = unirListas({
        locales,
        contadoresLocales,
        totalLocal: FILAS,
        nube,
        filtro: FILTRO,
      });
      unidaMs.push(performance.now() - t);
      filas = lista.filas.length;

      const todas = [...locales, ...nube];
      t = performance.now();
      todas.sort((a, b) => {
        const x = a.ultimaInteraccion ?? "";
        const y = b.ultimaInteraccion ?? "";
        return x === y ? 0 : x < y ? 1 : -1;
      });
      ordenMs.push(performance.now() - t);
    }
    expect(filas).toBeGreaterThan(FILAS);
    console.log(
      JSON.stringify({
        filas,
        rondas: RONDAS,
        unidaMs: Number(mediana(unidaMs).toFixed(2)),
        ordenSoloMs: Number(mediana(ordenMs).toFixed(2)),
        razon: Number((mediana(unidaMs) / mediana(ordenMs)).toFixed(1)),
      }),
    );
  });
});
