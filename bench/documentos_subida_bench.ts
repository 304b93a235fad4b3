// Uploading a 25 MiB PDF through the documents drop zone in Chromium (the file read from the picker, its digest, the
// duplicate check, the sealed copy and the row) against the same bytes stored by the container command alone from the
// same page, both over the loopback bridge to the real core. Run under a private keyring, from ui/:
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts ../bench/documentos_subida_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { abrirSesion, lanzarNavegador, POCO } from "../ui/e2e/navegador";
import { construirPagina } from "../ui/e2e/paginas/construir";

const TAMANO = 26_214_400;
const RONDAS = 5;

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Distinct bytes per round: the same content twice would be refused as a duplicate before it is stored. */
function pdf(ronda: number): Buffer {
  const b = Buffer.alloc(TAMANO, 0x20 + ronda);
  b.write("%PDF-1.4\n");
  return b;
}

describe("uploading a 25 MiB PDF", () => {
  it("through the drop zone, against the container command alone", async () => {
    const pagina = await construirPagina("documentos.html");
    const carpeta = mkdtempSync(join(tmpdir(), "tl-banco-subida-"));
    const navegador = await lanzarNavegador();
    const s = await abrirSesion(navegador, {
      interfaz: pagina,
      ruta: "/documentos.html",
    });
    try {
      const p = s.pagina;
      const zona = p.getByRole("button", {
        name: "Arrastrá tus archivos acá o hacé clic para elegirlos",
      });
      await zona.waitFor({ timeout: POCO });
      const zonaMs: number[] = [];
      const soloMs: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        const nombre = `catalogo-${r}.pdf`;
        const ruta = join(carpeta, nombre);
        writeFileSync(ruta, pdf(r));
        const eleccion = p.waitForEvent("filechooser", { timeout: POCO });
        await zona.click();
        const elegido = await eleccion;
        const t = performance.now();
        await elegido.setFiles(ruta);
        await p
          .getByText(
            `«${nombre}» se cargó y está en preparación para el agente.`,
          )
          .waitFor({ timeout: POCO });
        zonaMs.push(performance.now() - t);

        // The same bytes, made in the page, through the container command the upload itself uses.
        const ms = await p.evaluate(
          async ([tamano, relleno, i]) => {
            const bytes = new Uint8Array(tamano).fill(relleno);
            bytes.set(new TextEncoder().encode("%PDF-1.4\n"));
            const cabecera = new TextEncoder().encode(
              JSON.stringify({
                contenedor: "documentos",
                nombre: `solo-${i}.pdf`,
              }),
            );
            const cuerpo = new Uint8Array(4 + cabecera.length + bytes.length);
            new DataView(cuerpo.buffer).setUint32(0, cabecera.length, true);
            cuerpo.set(cabecera, 4);
            cuerpo.set(bytes, 4 + cabecera.length);
            const puente = (
              window as unknown as {
                __TIRSA_DULVO__: {
                  invoke(c: string, a: unknown): Promise<unknown>;
                };
              }
            ).__TIRSA_DULVO__;
            const inicio = performance.now();
            const guardado = await puente.invoke(
              "dulvo_fs_guardar_binario",
              cuerpo,
            );
            if (typeof guardado !== "string") throw new Error("sin ruta");
            return performance.now() - inicio;
          },
          [TAMANO, 0x20 + r, r] as const,
        );
        soloMs.push(ms);
      }
      const filas = (await s.puente.invocar("dulvo_db_select", {
        sql: "SELECT size FROM dulvo_documentos",
        params: [],
      })) as { size: number }[];
      expect(filas).toHaveLength(RONDAS);
      expect(filas.every((f) => f.size === TAMANO)).toBe(true);
      console.log(
        JSON.stringify({
          bytes: TAMANO,
          rondas: RONDAS,
          zonaMs: Math.round(mediana(zonaMs)),
          guardarBinarioMs: Math.round(mediana(soloMs)),
          razon: Number((mediana(zonaMs) / mediana(soloMs)).toFixed(2)),
        }),
      );
    } finally {
      await s.cerrar();
      await navegador.close();
      rmSync(carpeta, { recursive: true, force: true });
      rmSync(pagina, { recursive: true, force: true });
    }
  });
});
