import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import {
  avanceIndexado,
  firmaDocumentos,
  insigniaLista,
  MOTIVOS_FALLO,
  motivoFallo,
  porcentajeDescarga,
  textoTamano,
} from "./calculos";
import { leerEstadoIndexador } from "./indexador";

// The core writes these texts; the table must keep recognising them as they are written there.
const FUENTES_NUCLEO = ["extraccion.cpp", "ocr.cpp"].map((f) =>
  readFileSync(fileURLToPath(new URL(`../../../../src/documentos/${f}`, import.meta.url)), "utf8"),
);
// Written by the indexer's retry and replacement bookkeeping, which lives apart from extraction and OCR.
const DEL_INDEXADOR = new Set(["agotado", "perdido", "el documento no tiene texto útil"]);

describe("failure reasons", () => {
  it.each([
    ["El PDF está protegido con contraseña. Quitale la protección y volvé a subirlo.", "cifrado"],
    ["   El archivo está vacío (0 bytes).  ", "vacio"],
    ["El archivo no tiene texto para indexar: sólo 3 caracteres", "sinTexto"],
    ["el documento no tiene texto útil", "sinTexto"],
    ["No se pudo descargar el idioma «spa»", "escaneoSinRed"],
    ["Leer este archivo lleva más de 30 segundos, así que se dejó de lado", "lento"],
    ["La versión nueva de este documento ya no está en el contenedor", "perdido"],
    ["el pdf está protegido con contraseña", "inesperado"],
    ["Algo que el núcleo no dice nunca", "inesperado"],
    ["", "inesperado"],
  ])("%j reads as %s", (texto, motivo) => {
    expect(motivoFallo(texto)).toBe(motivo);
  });

  it("begin as the core's own failure texts begin", () => {
    const propias = MOTIVOS_FALLO.filter(
      ([inicio, motivo]) => !DEL_INDEXADOR.has(motivo) && !DEL_INDEXADOR.has(inicio),
    );
    expect(propias.length).toBeGreaterThan(10);
    const ausentes = propias.filter(([inicio]) => !FUENTES_NUCLEO.some((f) => f.includes(`"${inicio}`)));
    expect(ausentes).toEqual([]);
  });
});

describe("size texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [26_214_400, "25.0 MB"],
  ])("%d bytes read %s", (bytes, texto) => {
    expect(textoTamano(bytes)).toBe(texto);
  });
});

describe("progress figures", () => {
  it("count indexed and failed parts of all documents", () => {
    const docs = ["indexed", "failed", "pending", "pending"].map((embedding_status) => ({ embedding_status }));
    expect(avanceIndexado(docs)).toEqual({
      total: 4,
      listos: 1,
      fallidos: 1,
      porcentaje: 25,
      porcentajeFallo: 25,
      enCurso: true,
    });
    expect(avanceIndexado([]).porcentaje).toBe(0);
    expect(avanceIndexado([{ embedding_status: "indexed" }, { embedding_status: "failed" }]).enCurso).toBe(false);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [50, 100, 50],
    [999, 1000, 99],
    [1000, 1000, 99],
  ])("a download of %d of %d shows %d %%", (bytes, total, pct) => {
    expect(porcentajeDescarga(bytes, total)).toBe(pct);
  });

  it("an indexed document without chunks is a failure in the list", () => {
    expect(insigniaLista({ embedding_status: "indexed", embedding_chunks: 0 })).toBe("fallo");
    expect(insigniaLista({ embedding_status: "indexed", embedding_chunks: null })).toBe("fallo");
    expect(insigniaLista({ embedding_status: "indexed", embedding_chunks: 3 })).toBe("disponible");
    expect(insigniaLista({ embedding_status: "pending", embedding_chunks: null })).toBe("preparando");
  });

  it("the signature changes with any row's status or chunk count", () => {
    const base = [
      { embedding_status: "pending", embedding_chunks: null },
      { embedding_status: "indexed", embedding_chunks: 4 },
    ];
    expect(firmaDocumentos(base)).toBe("pending|indexed4");
    expect(firmaDocumentos([base[0]!, { embedding_status: "indexed", embedding_chunks: 5 }])).not.toBe(
      firmaDocumentos(base),
    );
  });
});

describe("the indexer's answer", () => {
  it("keeps what it can use and drops the rest", () => {
    expect(
      leerEstadoIndexador({
        vivo: true,
        trabajo: { documento: "a.pdf", fase: "reconociendo", desdeMs: 61_000 },
        modelo: { estado: "descargando", bytes: 10, total: -3, quietoMs: null },
      }),
    ).toEqual({
      vivo: true,
      trabajo: { documento: "a.pdf", fase: "reconociendo", desdeMs: 61_000 },
      modelo: { estado: "descargando", bytes: 10, total: 0, quietoMs: null },
    });
    expect(leerEstadoIndexador({ vivo: 1, trabajo: { fase: "otra" }, modelo: "x" })).toEqual({
      vivo: false,
      trabajo: null,
      modelo: null,
    });
    expect(leerEstadoIndexador(null)).toBeNull();
    expect(leerEstadoIndexador([1])).toBeNull();
  });
});
