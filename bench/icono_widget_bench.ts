// Preparing the web chat's icon from a 4,000 × 4,000 photo-like PNG in the widget window (decode, draw at 256 px,
// encode, Base64, and the upload to the fake cloud on this machine), against ImageMagick's
// `convert -resize 256x256` of the same file. Run under a private keyring, from ui/, after `npm run build`:
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba TL_INTERFAZ=dist ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts bench/icono_widget_bench.ts
//
// It prints one JSON line with both medians and their ratio, and one with the site address check's slowest median.

import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { POCO } from "../ui/e2e/navegador";
import { usarNubeFalsa } from "../ui/e2e/nubeEnNavegador";
import {
  abrirVentana,
  pedidosApi,
  sesionConCuenta,
} from "../ui/e2e/ventanaWeb";
import { sitioValido } from "../ui/src/guia/web/reglas";

const RONDAS = 5;
const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const e = usarNubeFalsa("tl-banco-icono-");

describe("preparing the web chat's icon from a 4,000 x 4,000 photo", () => {
  it("in the window, against convert -resize 256x256", async () => {
    const s = await sesionConCuenta(e, false);
    const p = s.pagina;
    await abrirVentana(p);
    const ventana = p.getByRole("dialog", { name: "Chat en tu sitio web" });
    await ventana
      .getByRole("button", { name: "Preparar el chat de tu sitio" })
      .click();
    await ventana.getByRole("tab", { name: "Colores" }).click();
    const entrada = ventana.locator('[data-imagen="icon"] input[type=file]');
    await entrada.waitFor({ state: "attached", timeout: POCO });

    // Smooth gradients with grain, as a photo has: PNG cannot squeeze it much, so the file is tens of megabytes.
    const b64 = await p.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 4000;
      c.height = 4000;
      const x = c.getContext("2d")!;
      const img = x.createImageData(4000, 4000);
      let semilla = 7;
      for (let i = 0; i < img.data.length; i += 4) {
        semilla = (semilla * 1_103_515_245 + 12_345) & 0x7fffffff;
        const px = (i / 4) % 4000;
        const py = Math.floor(i / 4 / 4000);
        const grano = semilla % 24;
        img.data[i] = (px / 16 + grano) & 255;
        img.data[i + 1] = (py / 16 + grano) & 255;
        img.data[i + 2] = ((px + py) / 32 + grano) & 255;
        img.data[i + 3] = 255;
      }
      x.putImageData(img, 0, 0);
      const blob = await new Promise<Blob>((r) =>
        c.toBlob((b) => r(b!), "image/png"),
      );
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let t = "";
      for (let i = 0; i < bytes.length; i += 0x8000)
        t += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(t);
    });
    const foto = Buffer.from(b64, "base64");
    const archivo = join(e.carpeta, "foto.png");
    writeFileSync(archivo, foto);

    const ventanaMs: number[] = [];
    for (let r = 0; r < RONDAS; r++) {
      const t = performance.now();
      // A path, not bytes: the local browser reads the file itself, so the protocol's copy is not timed.
      await entrada.setInputFiles(archivo);
      await expect
        .poll(
          async () =>
            (await pedidosApi(e, "POST", "/dulvo/v1/widget/icon")).length,
          {
            timeout: POCO,
            interval: 5,
          },
        )
        .toBe(r + 1);
      ventanaMs.push(performance.now() - t);
    }

    const convertMs: number[] = [];
    for (let r = 0; r < RONDAS; r++) {
      const t = performance.now();
      execFileSync("convert", [
        archivo,
        "-resize",
        "256x256",
        join(e.carpeta, "icono.png"),
      ]);
      convertMs.push(performance.now() - t);
    }

    const v = mediana(ventanaMs);
    const c = mediana(convertMs);
    console.log(
      JSON.stringify({
        banco: "icono_widget",
        fotoBytes: foto.length,
        ventanaMs: Math.round(v),
        convertMs: Math.round(c),
        razon: Number((v / c).toFixed(2)),
      }),
    );
  });
});

// The site address check on texts built to make a backtracking pattern try every split: each must take well under
// 10 ms. Prints the slowest of the texts' medians.
describe("the site address check on 300-character adversarial texts", () => {
  it("stays linear", () => {
    const textos = [
      `https://${"a".repeat(292)}!`,
      `https://a${"-a".repeat(145)}-`,
      `https://${"a.".repeat(145)}-`,
      `https://a.co/${"a/".repeat(140)} `,
      `https://${"a-".repeat(146)}.`,
    ];
    const peores = textos.map((t) => {
      const ms: number[] = [];
      for (let r = 0; r < 51; r++) {
        const inicio = performance.now();
        expect(sitioValido(t)).toBe(false);
        ms.push(performance.now() - inicio);
      }
      return mediana(ms);
    });
    console.log(
      JSON.stringify({
        banco: "sitio_widget",
        peorMedianaMs: Number(Math.max(...peores).toFixed(4)),
      }),
    );
  });
});
