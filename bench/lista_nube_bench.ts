// A full reload of a cloud list of 2,000 conversations (100 pages of 20) by the follower, every page answered after
// 30 ms, against reading the same pages one after another. The follower reads page 0 and then four pages at a time.
// Run from ui/:
//
//   npx --no-install vitest run --config vitest.banco.config.ts ../bench/lista_nube_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import type {
  ConversacionNube,
  RespuestaNube,
} from "../ui/src/nube/clienteBandeja";
import { PREFIJO_MARCA } from "../ui/src/nube/seguidorNegativas";
import {
  SeguidorNube,
  type PaginaLista,
  type PuertoSeguidor,
} from "../ui/src/nube/seguidorNube";

const FILAS = 2_000;
const PAGINA = 20;
const LATENCIA_MS = 30;
const RONDAS = 5;
const INST = "inst-1";

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const dormir = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

const filas: ConversacionNube[] = Array.from({ length: FILAS }, (_, i) => ({
  id: `c${i}`,
  name: `Cliente ${i}`,
  channel: "web",
  automatic: false,
  institution_id: INST,
  unix_epoch: 1_700_000_000 - i,
}));

async function listar(pagina: number): Promise<RespuestaNube<PaginaLista>> {
  await dormir(LATENCIA_MS);
  return {
    error: false,
    message: "Success",
    data: {
      items: filas.slice(pagina * PAGINA, (pagina + 1) * PAGINA),
      total_count: FILAS,
      total_pages: FILAS / PAGINA,
      page_number: pagina,
      page_size: PAGINA,
    },
  };
}

const puerto: PuertoSeguidor = {
  listar: (_i, { pagina }) => listar(pagina),
  mensajes: async () => ({
    error: false,
    message: "Success",
    data: {
      messages: [],
      total_count: 0,
      total_pages: 0,
      page_number: 0,
      page_size: PAGINA,
    },
  }),
  marcarVista: async () => ({
    error: false,
    message: "Success",
    data: { message: "" },
  }),
  tomar: async () => ({
    error: false,
    message: "Success",
    data: { message: "" },
  }),
  suscribir: () => () => undefined,
  automatizar: async () => false,
  anotarNegativa: async () => ({ ok: true }),
  reintentarTraspasos: async () => [],
};

// A mark past every row: the negativa scan after the load reads nothing, so only the load is measured.
const almacen = {
  getItem: (k: string) => (k === PREFIJO_MARCA + INST ? "1800000000" : null),
  setItem: () => undefined,
};

describe("a full reload of 2,000 cloud conversations", () => {
  it("with 30 ms per page, against reading the pages one after another", async () => {
    const seguidor: number[] = [];
    const enFila: number[] = [];
    for (let r = 0; r < RONDAS; r++) {
      const s = new SeguidorNube({ puerto, institucion: INST, almacen });
      let t = performance.now();
      await s.cargar();
      seguidor.push(performance.now() - t);
      const l = s.estado.lista;
      if (l.tipo !== "listo" || l.filas.length !== FILAS)
        throw new Error("la lista no quedó completa");
      s.detener();
      t = performance.now();
      for (let p = 0; p < FILAS / PAGINA; p++) await listar(p);
      enFila.push(performance.now() - t);
    }
    const m = {
      seguidorMs: mediana(seguidor),
      paginaTrasPaginaMs: mediana(enFila),
    };
    console.log(
      JSON.stringify({ ...m, razon: m.seguidorMs / m.paginaTrasPaginaMs }),
    );
  });
});
