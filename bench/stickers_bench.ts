// Opening "Mis stickers" with 200 stickers of 500 KB: the picker's own path (the library's list from the store, then
// every sticker's sealed file read at once, as the grid asks for its images), against reading the same files with
// the core's `dulvo_fs_leer` one after another in a bare loop. Run under a private keyring, from ui/:
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts bench/stickers_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { crearBase } from "../ui/src/datos/base";
import { clienteContenedor } from "../ui/src/datos/contenedores";
import { arrancarPuente } from "../ui/src/datos/prueba/puenteReal";
import { crearRepositorioStickers } from "../ui/src/datos/stickers";

const STICKERS = 200;
const TAMANO = 500_000;
const RONDAS = 5;

const mediana = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

describe("opening Mis stickers with 200 stickers of 500 KB", () => {
  it("through the library, against a bare loop of file reads", async () => {
    const puente = await arrancarPuente({ esquemaCpp: true });
    try {
      const base = crearBase(puente.invocar);
      const contenedor = clienteContenedor("stickers", puente.invocar);
      const stickers = crearRepositorioStickers({ base: () => Promise.resolve(base), contenedor });
      for (let i = 0; i < STICKERS; i++) {
        const bytes = new Uint8Array(TAMANO);
        // Different bytes per sticker, so no two sealed files are alike.
        for (let j = 0; j < TAMANO; j += 997) bytes[j] = (i + j) & 0xff;
        await stickers.guardar({ id: `s${String(i).padStart(3, "0")}`, nombre: `Sticker ${i}`, mime: "image/webp", bytes });
      }
      const archivos = (await stickers.listar()).map((s) => s.archivo);
      expect(archivos).toHaveLength(STICKERS);

      const abrirMs: number[] = [];
      const bucleMs: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        let t = performance.now();
        const lista = await stickers.listar();
        const leidos = await Promise.all(lista.map((s) => stickers.leer(s.archivo)));
        abrirMs.push(performance.now() - t);
        expect(leidos.every((b) => b.length === TAMANO)).toBe(true);

        t = performance.now();
        let total = 0;
        for (const ruta of archivos) total += (await contenedor.leer(ruta)).length;
        bucleMs.push(performance.now() - t);
        expect(total).toBe(STICKERS * TAMANO);
      }
      console.log(
        JSON.stringify({
          stickers: STICKERS,
          bytes: TAMANO,
          rondas: RONDAS,
          abrirMs: Math.round(mediana(abrirMs)),
          bucleMs: Math.round(mediana(bucleMs)),
          razon: Number((mediana(abrirMs) / mediana(bucleMs)).toFixed(2)),
        }),
      );
    } finally {
      await puente.detener();
    }
  });
});
