// The core's document indexer for tests that run it for real: a copy of the test bridge whose document scripts may
// each be held on a FIFO until the test lets them go, the tiny embeddings model and Debian's Spanish language data
// trusted with pins made here, and small documents printed with the system's own tools.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  copyFileSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  realpathSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { writeFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const RAIZ = resolve(import.meta.dirname, "../../../..");
const DATOS_DEBIAN = "/usr/share/tesseract-ocr/5/tessdata/spa.traineddata";

/** The document scripts of the bundle that a copy of the bridge may hold. */
export type GuionDocumentos = "ocr.mjs" | "embed.mjs";

const huella = (datos: Buffer) => createHash("sha256").update(datos).digest("hex");

/** The test bridge program's path, as the build's test runner hands it over. */
export function programaPuente(): string {
  const programa = process.env["TL_PUENTE_PRUEBA"];
  if (!programa) throw new Error("TL_PUENTE_PRUEBA no nombra el programa puente: estas pruebas se corren desde ctest");
  return programa;
}

/**
 * A fresh folder beside the bridge's build folder, so that a copy of the bridge is hard-linked there; absolute, as the
 * program takes no relative data folder.
 */
export function tallerJuntoAlPuente(): string {
  return mkdtempSync(resolve(dirname(programaPuente()), "..", "indexador-"));
}

/**
 * The bridge hard-linked (copied across file systems) into `taller`, beside its runtime and scripts; each script of
 * `retenidos` is a stand-in that waits for a word on `taller/<script>.fifo` at each start, then runs the bundle's.
 * Returns the copy's path.
 */
export function copiaDelPuente(taller: string, retenidos: readonly GuionDocumentos[]): string {
  const original = programaPuente();
  const recursos = join(dirname(original), "..", "Resources");
  const guiones = realpathSync(join(recursos, "sidecar"));
  mkdirSync(join(taller, "app"));
  mkdirSync(join(taller, "Resources", "sidecar"), { recursive: true });
  const programa = join(taller, "app", "puente_prueba");
  try {
    linkSync(original, programa);
  } catch {
    copyFileSync(original, programa);
  }
  symlinkSync(realpathSync(join(recursos, "node")), join(taller, "Resources", "node"));
  const propios: readonly GuionDocumentos[] = ["ocr.mjs", "embed.mjs"];
  for (const nombre of ["canal.mjs", "canal-constantes.json", "package.json", "node_modules", ...propios]) {
    if (retenidos.includes(nombre as GuionDocumentos)) continue;
    symlinkSync(join(guiones, nombre), join(taller, "Resources", "sidecar", nombre));
  }
  for (const nombre of retenidos) {
    const fifo = join(taller, `${nombre}.fifo`);
    execFileSync("mkfifo", [fifo]);
    writeFileSync(
      join(taller, "Resources", "sidecar", nombre),
      `import fs from "node:fs";\nfs.readFileSync(${JSON.stringify(fifo)});\n` +
        `await import(${JSON.stringify(pathToFileURL(join(guiones, nombre)).href)});\n`,
    );
  }
  return programa;
}

/** Lets one start of a held script of the bridge copy in `taller` go on. */
export const seguirGuion = (taller: string, guion: GuionDocumentos) =>
  writeFile(join(taller, `${guion}.fifo`), "sigue");

/**
 * The tiny model and the language data in the data folder `datos` of a bridge, and the files in `taller` with their
 * pins, for the bridge's `modelo` and `idioma` options.
 */
export function modelosDePrueba(taller: string, datos: string): { modelo: string; idioma: string } {
  const carpeta = join(datos, "modelos", "bge-m3");
  execFileSync("/usr/bin/python3", [join(RAIZ, "tests/fakes/modelo_diminuto.py"), carpeta]);
  const archivos = ["modelo.onnx", "tokenizer.json", "tokenizer_config.json"].map((nombre) => {
    const bytes = readFileSync(join(carpeta, nombre));
    return { tamano: bytes.length, huella: huella(bytes) };
  });
  const lengua = readFileSync(DATOS_DEBIAN);
  mkdirSync(join(datos, "modelos", "tessdata"), { recursive: true });
  writeFileSync(join(datos, "modelos", "tessdata", "spa.traineddata"), lengua);
  const modelo = join(taller, "modelo.json");
  const idioma = join(taller, "idioma.json");
  writeFileSync(modelo, JSON.stringify({ archivos }));
  // Already installed: nothing is fetched, so the compressed file's pins are never read.
  writeFileSync(
    idioma,
    JSON.stringify({
      base: "https://127.0.0.1:9",
      spa: { comprimido: 1, inflado: lengua.length, huella_comprimido: "0".repeat(64), huella_inflado: huella(lengua) },
    }),
  );
  return { modelo, idioma };
}

/** A catalogue printed to a PDF with a text layer: read by the PDF reader, never by OCR. Made in `taller`. */
export function pdfConTexto(taller: string): Uint8Array {
  writeFileSync(join(taller, "t.ms"), ".nf\n" + "Torta de chocolate, ocho porciones, entrega el sábado.\n".repeat(4));
  execFileSync("/bin/sh", ["-c", "set -e; groff -Kutf8 -ms -Tps t.ms > t.ps; ps2pdf t.ps catalogo.pdf"], {
    cwd: taller,
  });
  return new Uint8Array(readFileSync(join(taller, "catalogo.pdf")));
}

/** A letter of one word printed and scanned at 150 dpi in grey: a PDF without a text layer. Made in `taller`. */
export function escaneo(taller: string, palabra: string): Uint8Array {
  writeFileSync(join(taller, "p.ms"), ".nf\n.ps 14\n" + `${Array(6).fill(palabra).join(" ")}\n`.repeat(3));
  execFileSync(
    "/bin/sh",
    [
      "-c",
      "set -e; groff -Kutf8 -ms -Tps p.ms > p.ps; ps2pdf p.ps p.pdf; " +
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeggray -r150 -sOutputFile=p.jpg p.pdf; img2pdf p.jpg -o carta.pdf",
    ],
    { cwd: taller },
  );
  return new Uint8Array(readFileSync(join(taller, "carta.pdf")));
}
