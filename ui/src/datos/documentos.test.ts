import { describe, expect, it } from "vitest";

import { cuerpoDeArchivo } from "./contenedores";
import { TAMANO_MAXIMO_DOCUMENTO, validarDocumento } from "./documentos";

describe("the document upload check", () => {
  it.each([
    { nombre: "lista.pdf", tamano: 1, motivo: null },
    { nombre: "LISTA.PDF", tamano: 1, motivo: null },
    { nombre: "hoja.de.calculo.XLSX", tamano: 1, motivo: null },
    { nombre: "notas.txt", tamano: 0, motivo: null },
    { nombre: "exacto.docx", tamano: TAMANO_MAXIMO_DOCUMENTO, motivo: null },
    { nombre: "grande.docx", tamano: TAMANO_MAXIMO_DOCUMENTO + 1, motivo: "tamano" },
    { nombre: "foto.png", tamano: 1, motivo: "tipo" },
    // Old binary Word files are not read: the picker does not offer what the indexer would refuse.
    { nombre: "carta.doc", tamano: 1, motivo: "tipo" },
    { nombre: "pdf", tamano: 1, motivo: "tipo" },
    { nombre: "informe.pdf.exe", tamano: 1, motivo: "tipo" },
    { nombre: "grande.exe", tamano: TAMANO_MAXIMO_DOCUMENTO + 1, motivo: "tipo" },
  ])("$nombre of $tamano bytes: $motivo", ({ nombre, tamano, motivo }) => {
    expect(validarDocumento(nombre, tamano)).toBe(motivo);
  });
});

describe("the raw body of a stored file", () => {
  it("is the header's length in four little-endian bytes, the UTF-8 header, then the bytes", () => {
    const cuerpo = cuerpoDeArchivo("documentos", "año.pdf", new Uint8Array([7, 8]));
    const cabecera = new TextEncoder().encode('{"contenedor":"documentos","nombre":"año.pdf"}');
    expect(new DataView(cuerpo.buffer).getUint32(0, true)).toBe(cabecera.length);
    expect(cuerpo.slice(4, 4 + cabecera.length)).toEqual(cabecera);
    expect([...cuerpo.slice(4 + cabecera.length)]).toEqual([7, 8]);
  });
});
