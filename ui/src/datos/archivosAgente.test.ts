import { describe, expect, it } from "vitest";

import { MAXIMO_IMAGEN, MAXIMO_PDF, nombreSugerido, tipoDeArchivo, validarArchivo } from "./archivosAgente";

describe("a sendable file's type", () => {
  it.each([
    { nombre: "x.bin", mime: "IMAGE/JPEG", tipo: "image/jpeg" },
    { nombre: "foto.JPEG", mime: "", tipo: "image/jpeg" },
    { nombre: "foto.jpg", mime: "application/octet-stream", tipo: "image/jpeg" },
    { nombre: "plano.png", mime: null, tipo: "image/png" },
    { nombre: "lista.Pdf", mime: undefined, tipo: "application/pdf" },
    { nombre: "animado.gif", mime: "image/gif", tipo: null },
    { nombre: "sin-extension", mime: "", tipo: null },
  ])("$nombre ($mime) is $tipo", ({ nombre, mime, tipo }) => {
    expect(tipoDeArchivo(nombre, mime)).toBe(tipo);
  });
});

describe("a suggested display name", () => {
  it.each([
    { archivo: "lista_de--precios.pdf", nombre: "lista de precios" },
    { archivo: "  _catalogo_ .v2.png", nombre: "catalogo  .v2" },
    { archivo: ".oculto", nombre: ".oculto" },
    { archivo: `${"ñ".repeat(130)}.pdf`, nombre: "ñ".repeat(120) },
  ])("of $archivo", ({ archivo, nombre }) => {
    expect(nombreSugerido(archivo)).toBe(nombre);
  });
});

describe("the sendable file check", () => {
  const pdf = (size: number) => ({ name: "a.pdf", mimeType: "application/pdf", size });
  const png = (size: number) => ({ name: "a.png", mimeType: "image/png", size });
  const lista = [{ id: "f1", nombre: "Carta de Vinos" }];
  it.each([
    { caso: "a 16 MiB PDF", archivo: pdf(MAXIMO_PDF), nombre: "a", motivo: null },
    { caso: "a PDF one byte over", archivo: pdf(MAXIMO_PDF + 1), nombre: "a", motivo: "tamano_pdf" },
    { caso: "an empty PDF", archivo: pdf(0), nombre: "a", motivo: "tamano_pdf" },
    { caso: "a 5 MiB image", archivo: png(MAXIMO_IMAGEN), nombre: "a", motivo: null },
    { caso: "a 6 MiB image", archivo: png(6 * 1024 * 1024), nombre: "a", motivo: "tamano_imagen" },
    { caso: "a GIF", archivo: { name: "a.gif", mimeType: "image/gif", size: 1 }, nombre: "a", motivo: "tipo" },
    { caso: "a blank name", archivo: png(1), nombre: "   ", motivo: "nombre" },
    { caso: "a name of 121 characters", archivo: png(1), nombre: "é".repeat(121), motivo: "nombre" },
    { caso: "a name of 120 emoji", archivo: png(1), nombre: "😀".repeat(120), motivo: null },
    { caso: "another file's name in capitals", archivo: png(1), nombre: " CARTA DE VINOS ", motivo: "nombre_repetido" },
  ])("$caso: $motivo", ({ archivo, nombre, motivo }) => {
    expect(validarArchivo(archivo, nombre, "", lista)).toBe(motivo);
  });

  it("measures the description and lets a file keep its own name", () => {
    expect(validarArchivo(png(1), "b", "d".repeat(500), lista)).toBeNull();
    expect(validarArchivo(png(1), "b", "d".repeat(501), lista)).toBe("descripcion");
    expect(validarArchivo(png(1), "carta de vinos", "", lista, "f1")).toBeNull();
  });
});
