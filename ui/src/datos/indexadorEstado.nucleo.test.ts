// The indexer's status as the interface reads it, through the bridge's background start: a scanned PDF uploaded
// with the documents port is shown being recognised under its name, then its chunks being vectorised under no name,
// and ends indexed. The bridge runs from a folder of its own whose OCR and embeddings scripts each wait for a word on
// a FIFO before running the bundle's, so that each phase lasts until the test has seen it. The tiny embeddings model
// and Debian's Spanish language data are put in the bridge's data folder and trusted with pins made here.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";

import { operacionesIndexador, type EstadoIndexador, type OperacionesIndexador } from "../guia/documentos/indexador";
import type { BaseDatos } from "./base";
import { crearPuertoDocumentos, type PuertoDocumentos } from "./documentos";
import { deCeroConAgente } from "./prueba/deCero";
import {
  copiaDelPuente,
  escaneo as escaneoEn,
  modelosDePrueba,
  pdfConTexto as pdfConTextoEn,
  seguirGuion,
  tallerJuntoAlPuente,
  type GuionDocumentos,
} from "./prueba/indexadorReal";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

const AGENTE = "a1";

let taller: string;
let hogar: string;
let puente: PuenteReal | undefined;

// A word-processor document of one paragraph, zipped as a word processor would.
function docx(texto: string): Uint8Array {
  const xml =
    '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
    `<w:body><w:p><w:r><w:t>${texto}</w:t></w:r></w:p></w:body></w:document>`;
  const tipos =
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
  execFileSync("/usr/bin/python3", [
    "-c",
    "import sys, zipfile\n" +
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n" +
      "    z.writestr('[Content_Types].xml', sys.argv[2]); z.writestr('word/document.xml', sys.argv[3])",
    join(taller, "horarios.docx"),
    tipos,
    xml,
  ]);
  return new Uint8Array(readFileSync(join(taller, "horarios.docx")));
}

async function hasta(condicion: () => Promise<boolean>): Promise<void> {
  while (!(await condicion())) await new Promise((r) => setTimeout(r, 50));
}

const pdfConTexto = () => pdfConTextoEn(taller);
const escaneo = (palabra: string) => escaneoEn(taller, palabra);

let base: BaseDatos;
let documentos: PuertoDocumentos;
let indexador: OperacionesIndexador;
const visto: EstadoIndexador[] = [];

// Each phase is held by its script's FIFO: once seen, it is the one under test, and its name must be right.
async function trabajoEn(fase: string): Promise<EstadoIndexador["trabajo"]> {
  let trabajo: EstadoIndexador["trabajo"] = null;
  await hasta(async () => {
    const estado = await indexador.estado();
    if (estado) visto.push(estado);
    trabajo = estado?.trabajo ?? null;
    return trabajo?.fase === fase;
  });
  return trabajo;
}

const seguir = (guion: GuionDocumentos) => seguirGuion(taller, guion);

beforeAll(async () => {
  taller = tallerJuntoAlPuente();
  hogar = mkdtempSync(join(taller, "hogar-"));
  const programa = copiaDelPuente(taller, ["ocr.mjs", "embed.mjs"]);
  const pines = modelosDePrueba(taller, join(hogar, "datos", "com.belmo.tirsaDulvo"));
  puente = await arrancarPuente({ hogar, canal: true, programa, ...pines, esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  const archivos = puertos.contenedor("documentos");
  await deCeroConAgente(base, archivos, AGENTE);
  let n = 0;
  documentos = crearPuertoDocumentos({ base: puertos.baseMigrada, contenedor: archivos, nuevoId: () => `d${++n}` });
  indexador = operacionesIndexador(puente.invocar);
});
afterAll(async () => {
  await puente?.detener();
  rmSync(taller, { recursive: true, force: true });
});

const filaDe = async (nombre: string) => (await documentos.listar(AGENTE)).find((d) => d.name === nombre);

it("shows the scan being recognised under its name, then its chunks vectorised under none, and indexes it with a text PDF and a DOCX", async () => {
  const pdf = escaneo("hola");
  await expect(documentos.subir(AGENTE, { name: "carta.pdf", mimeType: "application/pdf", bytes: pdf })).resolves.toBe(
    "creado",
  );
  expect(await trabajoEn("reconociendo")).toMatchObject({ documento: "carta.pdf" });
  // Uploaded while the scan is held: the indexer takes the oldest first, so these two come after it.
  await expect(
    documentos.subir(AGENTE, { name: "catalogo.pdf", mimeType: "application/pdf", bytes: pdfConTexto() }),
  ).resolves.toBe("creado");
  await expect(
    documentos.subir(AGENTE, {
      name: "horarios.docx",
      mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      bytes: docx("Abrimos de lunes a viernes de nueve a seis, y los sábados de nueve a una de la tarde."),
    }),
  ).resolves.toBe("creado");
  await seguir("ocr.mjs");
  expect(await trabajoEn("vectorizando")).toMatchObject({ documento: "" });
  await seguir("embed.mjs");

  // The chunks are sealed before their vectors are written, each in a transaction of its own.
  const nombres = ["carta.pdf", "catalogo.pdf", "horarios.docx"];
  const sinVector = async () =>
    (
      await base.select<{ n: number }>(
        "SELECT COUNT(*) AS n FROM dulvo_documento_chunks c LEFT JOIN dulvo_documento_vectores v ON v.chunk_id = c.id " +
          "WHERE v.chunk_id IS NULL",
      )
    )[0]?.n ?? 0;
  await hasta(async () => {
    const filas = await documentos.listar(AGENTE);
    const estados = nombres.map((n) => filas.find((d) => d.name === n)?.embedding_status);
    return estados.includes("failed") || (estados.every((e) => e === "indexed") && (await sinVector()) === 0);
  });

  const docs = await documentos.listar(AGENTE);
  for (const nombre of nombres) {
    const doc = docs.find((d) => d.name === nombre);
    expect(doc, nombre).toMatchObject({ embedding_status: "indexed", embedding_error: null });
    const [cuenta] = await base.select<{ n: number; vectores: number }>(
      "SELECT COUNT(*) AS n, SUM(length(v.vector) = 4096) AS vectores FROM dulvo_documento_chunks c " +
        "JOIN dulvo_documento_vectores v ON v.chunk_id = c.id WHERE c.documento_id = ?",
      [doc!.id],
    );
    expect(cuenta, nombre).toEqual({ n: doc?.embedding_chunks, vectores: doc?.embedding_chunks });
    expect(doc?.embedding_chunks, nombre).toBeGreaterThan(0);
  }
  expect(visto.every((e) => e.vivo)).toBe(true);
});

it("does not seal a scan with the reading it began before the row was set back to pending, and reads it again", async () => {
  const pdf = escaneo("gracias");
  await expect(documentos.subir(AGENTE, { name: "nota.pdf", mimeType: "application/pdf", bytes: pdf })).resolves.toBe(
    "creado",
  );
  expect(await trabajoEn("reconociendo")).toMatchObject({ documento: "nota.pdf" });
  const id = (await filaDe("nota.pdf"))!.id;
  // Set back to pending while its first reading is still running: that reading is stale.
  await base.execute("UPDATE dulvo_documentos SET updated_at = '2099-01-01T00:00:00.000Z' WHERE id = ?", [id]);
  await seguir("ocr.mjs");
  // The next claim, or a seal of the stale reading, whichever comes.
  await hasta(async () => {
    const fila = await filaDe("nota.pdf");
    return fila?.embedding_status !== "pending" || (fila?.embedding_attempt_count ?? 0) >= 2;
  });
  expect(await filaDe("nota.pdf")).toMatchObject({ embedding_status: "pending", embedding_attempt_count: 2 });
  const trozos = () =>
    base.select<{ chunk_index: number }>(
      "SELECT chunk_index FROM dulvo_documento_chunks WHERE documento_id = ? ORDER BY chunk_index",
      [id],
    );
  expect(await trozos()).toEqual([]);

  // Read again from the start, and sealed with chunks numbered from 0.
  expect(await trabajoEn("reconociendo")).toMatchObject({ documento: "nota.pdf" });
  await seguir("ocr.mjs");
  await hasta(async () => (await filaDe("nota.pdf"))?.embedding_status !== "pending");
  const fila = await filaDe("nota.pdf");
  expect(fila).toMatchObject({ embedding_status: "indexed", embedding_error: null });
  expect((await trozos()).map((t) => t.chunk_index)).toEqual(
    Array.from({ length: fila?.embedding_chunks ?? 0 }, (_, i) => i),
  );
});
