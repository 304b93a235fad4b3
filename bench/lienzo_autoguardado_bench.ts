// Moving one block on a 500-block canvas: what the canvas's auto-save spends per change (the normal form, its JSON
// text and the comparison with the last one) against `JSON.stringify` of the canvas alone. Run from ui/:
//
//   npx --no-install vitest run --config vitest.banco.config.ts ../bench/lienzo_autoguardado_bench.ts
//
// It prints one JSON line with both medians, their ratio and the auto-save's share of a 60 Hz frame.

import { nuevoNodo, TIPOS_DE_NODO, type Lienzo } from "../ui/src/datos/lienzo";
import { crearAutoguardado } from "../ui/src/ajustes/agente/lienzo/autoguardado";
import { formaNormal } from "../ui/src/ajustes/agente/lienzo/forma";

const BLOQUES = 500;
const CAMBIOS = 400;
const RONDAS = 7;
const FOTOGRAMA_MS = 1000 / 60;

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

function lienzoGrande(): Lienzo {
  const nodes = Array.from({ length: BLOQUES }, (_, i) => {
    const n = nuevoNodo(
      TIPOS_DE_NODO[i % TIPOS_DE_NODO.length]!,
      `n${i}`,
      (i % 25) * 200,
      Math.floor(i / 25) * 120,
    );
    return {
      ...n,
      data: {
        formData: {
          ...n.data.formData,
          name: `Bloque ${i}`,
          task_context: "x".repeat(200),
        },
      },
    };
  });
  const edges = nodes
    .slice(1)
    .map((n, i) => ({
      id: `e${i}`,
      source: `n${i}`,
      target: n.id,
      sourceHandle: null,
    }));
  return { nodes, edges, viewport: { x: 0, y: 0, zoom: 1 } };
}

// A drag: the one moved node changes position on every step, the others stay the same objects.
function pasos(base: Lienzo): Lienzo[] {
  return Array.from({ length: CAMBIOS }, (_, k) => ({
    ...base,
    nodes: base.nodes.map((n, i) =>
      i === 250
        ? { ...n, position: { x: n.position.x + k * 0.7, y: n.position.y } }
        : n,
    ),
  }));
}

describe("canvas auto-save on a 500-block canvas", () => {
  it("per change, against JSON.stringify of the canvas alone", () => {
    const base = lienzoGrande();
    const cambios = pasos(base);
    const autoguardado: number[] = [];
    const crudo: number[] = [];
    for (let r = 0; r < RONDAS; r++) {
      const a = crearAutoguardado({
        inicial: base,
        normalizar: formaNormal,
        guardar: async () => undefined,
        reloj: { setTimeout: () => 0, clearTimeout: () => undefined },
      });
      let t0 = performance.now();
      for (const c of cambios) a.cambiar(c);
      autoguardado.push((performance.now() - t0) / CAMBIOS);
      let largo = 0;
      t0 = performance.now();
      for (const c of cambios) largo += JSON.stringify(c).length;
      crudo.push((performance.now() - t0) / CAMBIOS);
      expect(largo).toBeGreaterThan(0);
    }
    const ms = mediana(autoguardado);
    const base_ms = mediana(crudo);
    console.log(
      JSON.stringify({
        bloques: BLOQUES,
        autoguardado_ms_por_cambio: Number(ms.toFixed(3)),
        stringify_ms_por_cambio: Number(base_ms.toFixed(3)),
        razon: Number((ms / base_ms).toFixed(2)),
        parte_de_un_fotograma: Number((ms / FOTOGRAMA_MS).toFixed(3)),
      }),
    );
  });
});
