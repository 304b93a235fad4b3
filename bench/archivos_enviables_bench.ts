// Listing 50 sendable images with their 40 × 40 thumbnails in the agent's files section in Chromium (the list read,
// each sealed image read back and shown from an object address) against reading the same 50 sealed files with
// `dulvo_fs_leer` in a bare loop from the same page, both over the loopback bridge to the real core. Run under a
// private keyring, from ui/ (after `npm run build`):
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts ../bench/archivos_enviables_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import {
  abrirSesion,
  lanzarNavegador,
  POCO,
  ULTIMA_MIGRACION,
} from "../ui/e2e/navegador";

const IMAGENES = 50;
const RONDAS = 5;
const AHORA = "2026-12-16T07:00:00.000Z";
// A 1 × 1 PNG: the cost measured is the reading and the showing, not the decoding of large pictures.
const PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

type Ventana = {
  __TIRSA_DULVO__: { invoke(c: string, a: unknown): Promise<unknown> };
};

describe("listing 50 sendable images", () => {
  it("with their thumbnails, against 50 bare sealed reads", async () => {
    const navegador = await lanzarNavegador();
    const s = await abrirSesion(navegador);
    try {
      const p = s.pagina;
      await p
        .getByRole("navigation")
        .getByRole("button", { name: "Agentes" })
        .waitFor({ timeout: POCO });
      await expect
        .poll(
          () =>
            s.puente.invocar("dulvo_db_select", {
              sql: "PRAGMA user_version",
              params: [],
            }),
          { timeout: POCO },
        )
        .toEqual([{ user_version: ULTIMA_MIGRACION }]);
      await s.sql(
        "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, ?, ?)",
        [AHORA, AHORA],
      );

      // The sealed copies, stored by the container command the upload itself uses.
      const rutas = await p.evaluate(
        async ([png, n]) => {
          const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
          const puente = (window as unknown as Ventana).__TIRSA_DULVO__;
          const salida: string[] = [];
          for (let i = 0; i < n; i++) {
            const cabecera = new TextEncoder().encode(
              JSON.stringify({ contenedor: "enviables", nombre: `f${i}.png` }),
            );
            const cuerpo = new Uint8Array(4 + cabecera.length + bytes.length);
            new DataView(cuerpo.buffer).setUint32(0, cabecera.length, true);
            cuerpo.set(cabecera, 4);
            cuerpo.set(bytes, 4 + cabecera.length);
            const ruta = await puente.invoke(
              "dulvo_fs_guardar_binario",
              cuerpo,
            );
            if (typeof ruta !== "string") throw new Error("sin ruta");
            salida.push(ruta);
          }
          return salida;
        },
        [PNG, IMAGENES] as const,
      );
      const tamano = Buffer.from(PNG, "base64").length;
      for (const [i, ruta] of rutas.entries()) {
        await s.sql(
          "INSERT INTO dulvo_agente_archivos (id, agente_id, nombre, descripcion, local_path, mime_type, size, sha256, " +
            "created_at, updated_at) VALUES (?, 'a1', ?, '', ?, 'image/png', ?, ?, ?, ?)",
          [
            `f${i}`,
            `Foto ${String(i).padStart(2, "0")}`,
            ruta,
            tamano,
            String(i).padStart(64, "0"),
            AHORA,
            AHORA,
          ],
        );
      }
      await p.reload();
      await p
        .getByRole("button", { name: "Abrir la configuración" })
        .click({ timeout: POCO });
      const riel = (nombre: string) =>
        p
          .getByRole("navigation")
          .getByRole("button", { name: nombre, exact: true });

      const listaMs: number[] = [];
      const sueltosMs: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        await riel("Habilidades").click({ timeout: POCO });
        await p
          .locator("img.enviables-miniatura")
          .first()
          .waitFor({ state: "detached", timeout: POCO });
        const t = performance.now();
        await riel("Documentos").click();
        await p.waitForFunction(
          (n) => {
            const imgs = [
              ...document.querySelectorAll<HTMLImageElement>(
                "img.enviables-miniatura",
              ),
            ];
            return (
              imgs.length === n &&
              imgs.every((i) => i.complete && i.naturalWidth > 0)
            );
          },
          IMAGENES,
          { timeout: POCO, polling: "raf" },
        );
        listaMs.push(performance.now() - t);

        sueltosMs.push(
          await p.evaluate(async (todas) => {
            const puente = (window as unknown as Ventana).__TIRSA_DULVO__;
            const inicio = performance.now();
            for (const ruta of todas)
              await puente.invoke("dulvo_fs_leer", {
                contenedor: "enviables",
                ruta,
              });
            return performance.now() - inicio;
          }, rutas),
        );
      }
      console.log(
        JSON.stringify({
          imagenes: IMAGENES,
          rondas: RONDAS,
          listaConMiniaturasMs: Math.round(mediana(listaMs)),
          leerSueltosMs: Math.round(mediana(sueltosMs)),
          razon: Number((mediana(listaMs) / mediana(sueltosMs)).toFixed(2)),
        }),
      );
    } finally {
      await s.cerrar();
      await navegador.close();
    }
  });
});
