// A full TikTok comment listing of 5,000 comments in pages of 200 against the fake cloud over real TLS (every comment
// checked, the cursor followed, the reply memories reconciled), beside a bare loop of fetch and JSON.parse over the
// same 25 pages. Run from ui/:
//
//   npx --no-install vitest run --config vitest.banco.config.ts ../bench/tiktok_comentarios_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { conNubeYBase } from "../ui/src/nube/prueba/nubeFalsa";
import { prepararTikTok } from "../ui/src/nube/prueba/tiktokNube";
import { listarComentarios } from "../ui/src/nube/tiktokComentarios";

const COMENTARIOS = 5_000;
const PAGINA = 200;
const RONDAS = 5;

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const preparado = conNubeYBase();

describe("a full TikTok comment listing", () => {
  it("5,000 comments in pages of 200, against a bare fetch and JSON.parse loop", async () => {
    const { nube, base } = preparado();
    const t = await prepararTikTok(nube, base);
    const { institutionId: inst, configurationId: cfg } = t.provision;
    await nube.control("POST", "/tiktok/comentarios", {
      comentarios: Array.from({ length: COMENTARIOS }, (_, i) => ({
        text: `Comentario número ${i}: ¿hacen envíos al interior?`,
      })),
    });
    const token = (await t.token())!;
    const ruta = `${nube.origenes.bandeja}/social/tiktok/agents/${cfg}/comments`;

    const listado: number[] = [];
    const crudo: number[] = [];
    for (let ronda = 0; ronda < RONDAS; ronda++) {
      let t0 = performance.now();
      const r = await listarComentarios(t.ajustes, inst, cfg, {
        limit: PAGINA,
      });
      listado.push(performance.now() - t0);
      if (!r.ok || r.comments.length !== COMENTARIOS)
        throw new Error(JSON.stringify(r).slice(0, 200));

      t0 = performance.now();
      let after = 0;
      let total = 0;
      for (;;) {
        const q = new URLSearchParams({
          institution_id: inst,
          after: String(after),
          limit: String(PAGINA),
        });
        const res = await fetch(`${ruta}?${q}`, {
          headers: {
            Authorization: `Bearer ${token}`,
            "x-tirsa-institution-id": inst,
          },
        });
        const pagina = JSON.parse(await res.text()) as {
          comments: unknown[];
          next_after: number | null;
        };
        total += pagina.comments.length;
        if (pagina.next_after === null) break;
        after = pagina.next_after;
      }
      crudo.push(performance.now() - t0);
      if (total !== COMENTARIOS) throw new Error(`bare loop read ${total}`);
    }
    const ms = { listado: mediana(listado), crudo: mediana(crudo) };
    console.log(
      JSON.stringify({
        banco: "tiktok_comentarios",
        comentarios: COMENTARIOS,
        pagina: PAGINA,
        listado_ms: Number(ms.listado.toFixed(1)),
        fetch_json_ms: Number(ms.crudo.toFixed(1)),
        razon: Number((ms.listado / ms.crudo).toFixed(2)),
      }),
    );
  });
});
