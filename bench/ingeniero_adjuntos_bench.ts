// 20 MiB of attachments handed to the configuration engineer from the page: two 10 MiB text files as arrays of
// numbers through `dulvo_ingeniero_preguntar` (the record the engineer's ask command takes), against the same bytes
// written by the binary container command `dulvo_fs_guardar_binario`, both from Chromium over the loopback bridge to
// the real core, the fake engine answering as the engineer. Run under a private keyring, from ui/ after a build:
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts ../bench/ingeniero_adjuntos_bench.ts
//
// It prints one JSON line: both medians, their ratio, and the page's peak JavaScript heap during each path. The
// test page's bridge records every call's arguments and posts a binary body as an array of numbers too, so the
// binary figures here are an upper bound of the window's raw-body write.

import { abrirSesion, lanzarNavegador, POCO } from "../ui/e2e/navegador";

const MITAD = 10_485_760;
const RONDAS = 3;
const AHORA = "2026-12-16T07:00:00.000Z";

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

interface Medida {
  readonly ms: number;
  readonly picoBytes: number;
}

describe("20 MiB of attachments for the engineer", () => {
  it(
    "as number arrays through the ask command, against the binary container write",
    async () => {
      // precise heap figures: without the flag Chromium rounds them to hide timing
      const navegador = await lanzarNavegador(["--enable-precise-memory-info"]);
      const s = await abrirSesion(navegador, {
        motor: { modo: "guion", prosa: "Leí tus archivos.", cambios: [] },
      });
      try {
        // the page migrates the store on opening; the agent can be added once it shows its areas
        const agentes = s.pagina
          .getByRole("navigation")
          .getByRole("button", { name: "Agentes" });
        await expect
          .poll(() => agentes.getAttribute("aria-current"), { timeout: POCO })
          .toBe("page");
        await s.sql(
          "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, is_active, created_at, updated_at) " +
            "VALUES ('a1', 'Lirio', 'claude', 1, 1, ?, ?)",
          [AHORA, AHORA],
        );
        const medir = (camino: "preguntar" | "binario", ronda: number) =>
          s.pagina.evaluate(
            async ([camino, mitad, ronda]): Promise<Medida> => {
              const puente = (
                window as unknown as {
                  __TIRSA_DULVO__: {
                    invoke(c: string, a: unknown): Promise<unknown>;
                  };
                }
              ).__TIRSA_DULVO__;
              const memoria = () =>
                (
                  performance as unknown as {
                    memory?: { usedJSHeapSize: number };
                  }
                ).memory?.usedJSHeapSize ?? 0;
              // the harness keeps every call's arguments; earlier rounds' would count in this one's peak
              (
                window as unknown as { __llamadas: unknown[] }
              ).__llamadas.length = 0;
              const archivo = (n: number) =>
                new Uint8Array(mitad).fill(0x61 + ((ronda + n) % 20));
              let pico = memoria();
              const muestreo = setInterval(
                () => (pico = Math.max(pico, memoria())),
                5,
              );
              const inicio = performance.now();
              try {
                if (camino === "preguntar") {
                  const adjuntos = [0, 1].map((n) => ({
                    nombre: `lista-${n}.txt`,
                    mime: "text/plain",
                    bytes: Array.from(archivo(n)),
                  }));
                  const r = await puente.invoke("dulvo_ingeniero_preguntar", {
                    agenteId: "a1",
                    reclamo: "Revisá los archivos adjuntos.",
                    conversacion: [],
                    historial: [],
                    solicitudId: crypto.randomUUID(),
                    modo: null,
                    origen: "probar",
                    adjuntos,
                    cambios: null,
                    pedido: null,
                  });
                  if (typeof r !== "string" || !r.includes("Leí tus archivos."))
                    throw new Error("sin respuesta");
                } else {
                  for (const n of [0, 1]) {
                    const bytes = archivo(n);
                    const cabecera = new TextEncoder().encode(
                      JSON.stringify({
                        contenedor: "documentos",
                        nombre: `banco-${ronda}-${n}.txt`,
                      }),
                    );
                    const cuerpo = new Uint8Array(
                      4 + cabecera.length + bytes.length,
                    );
                    new DataView(cuerpo.buffer).setUint32(
                      0,
                      cabecera.length,
                      true,
                    );
                    cuerpo.set(cabecera, 4);
                    cuerpo.set(bytes, 4 + cabecera.length);
                    if (
                      typeof (await puente.invoke(
                        "dulvo_fs_guardar_binario",
                        cuerpo,
                      )) !== "string"
                    )
                      throw new Error("sin ruta");
                  }
                }
                return {
                  ms: performance.now() - inicio,
                  picoBytes: Math.max(pico, memoria()),
                };
              } finally {
                clearInterval(muestreo);
              }
            },
            [camino, MITAD, ronda] as const,
          );

        const preguntar: Medida[] = [];
        const binario: Medida[] = [];
        for (let r = 0; r < RONDAS; r++) {
          preguntar.push(await medir("preguntar", r));
          binario.push(await medir("binario", r));
        }
        const preguntarMs = mediana(preguntar.map((m) => m.ms));
        const binarioMs = mediana(binario.map((m) => m.ms));
        console.log(
          JSON.stringify({
            bytes: 2 * MITAD,
            rondas: RONDAS,
            preguntarMs: Math.round(preguntarMs),
            guardarBinarioMs: Math.round(binarioMs),
            razon: Number((preguntarMs / binarioMs).toFixed(2)),
            picoPreguntarMiB: Math.round(
              Math.max(...preguntar.map((m) => m.picoBytes)) / 1_048_576,
            ),
            picoBinarioMiB: Math.round(
              Math.max(...binario.map((m) => m.picoBytes)) / 1_048_576,
            ),
          }),
        );
      } finally {
        await s.cerrar();
        await navegador.close();
      }
    },
    POCO * 3,
  );
});
