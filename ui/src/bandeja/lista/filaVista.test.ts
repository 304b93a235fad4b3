import { describe, expect, it } from "vitest";

import { contadorCorto, instanteDeFila, telefonoDe, tiempoRelativo, tipoDeVista, tituloDe } from "./filaVista";

const SIN = { ultimoTipo: null, ultimoMensaje: null, ultimoSegundos: null, ultimoArchivo: null, ultimoLugar: null };

describe("the preview of a row", () => {
  it.each([
    {
      caso: "a location with its place",
      f: { ultimoTipo: "location", ultimoLugar: "Parque" },
      vista: { tipo: "ubicacion", lugar: "Parque" },
    },
    {
      caso: "a live location named by its text",
      f: {
        ultimoTipo: "live_location",
        ultimoMensaje: "[El usuario compartió su ubicación en vivo] Mall — San Pedro · 9.9 · -84.0",
      },
      vista: { tipo: "ubicacion", lugar: "Mall" },
    },
    {
      caso: "a location text with too few parts",
      f: { ultimoMensaje: "[El usuario compartió una ubicación] Mall · 9.9" },
      vista: { tipo: "ubicacion", lugar: "" },
    },
    {
      caso: "a voice note with its length",
      f: { ultimoTipo: "voice", ultimoSegundos: 75 },
      vista: { tipo: "audio", segundos: 75 },
    },
    {
      caso: "an audio of zero seconds",
      f: { ultimoTipo: "audio", ultimoSegundos: 0 },
      vista: { tipo: "audio", segundos: null },
    },
    { caso: "a sticker", f: { ultimoTipo: "sticker", ultimoMensaje: "" }, vista: { tipo: "imagen", texto: "" } },
    {
      caso: "a video with a caption",
      f: { ultimoTipo: "video", ultimoMensaje: "mirá" },
      vista: { tipo: "video", texto: "mirá" },
    },
    {
      caso: "a document by its file name",
      f: { ultimoTipo: "document", ultimoArchivo: "factura.pdf", ultimoMensaje: "x" },
      vista: { tipo: "archivo", nombre: "factura.pdf" },
    },
    { caso: "an empty text", f: { ultimoMensaje: "   " }, vista: { tipo: "vacia" } },
    { caso: "[PHOTO]", f: { ultimoMensaje: "[PHOTO]" }, vista: { tipo: "imagen", texto: "" } },
    { caso: "[VIDEO]", f: { ultimoMensaje: "[VIDEO]" }, vista: { tipo: "video", texto: "" } },
    { caso: "[AUDIO:12]", f: { ultimoMensaje: "[AUDIO:12]" }, vista: { tipo: "audio", segundos: 12 } },
    { caso: "[AUDIO]", f: { ultimoMensaje: "[AUDIO]" }, vista: { tipo: "audio", segundos: null } },
    {
      caso: "[FILE:lista.xlsx]",
      f: { ultimoMensaje: "[FILE:lista.xlsx]" },
      vista: { tipo: "archivo", nombre: "lista.xlsx" },
    },
    {
      caso: "[AUDIO:doce] is text",
      f: { ultimoMensaje: "[AUDIO:doce]" },
      vista: { tipo: "texto", texto: "[AUDIO:doce]" },
    },
    { caso: "plain text", f: { ultimoMensaje: " hola " }, vista: { tipo: "texto", texto: "hola" } },
  ])("$caso", ({ f, vista }) => {
    expect(tipoDeVista({ ...SIN, ...f })).toEqual(vista);
  });
});

describe("the row's title and phone", () => {
  it.each([
    { f: { nombre: "  Ana ", jid: "1@s.whatsapp.net", telefono: null }, titulo: "Ana" },
    { f: { nombre: " ", jid: "50688887777:12@s.whatsapp.net", telefono: null }, titulo: "+50688887777" },
    { f: { nombre: null, jid: "grupo@g.us", telefono: null }, titulo: null },
    { f: { nombre: null, jid: "web-visitante-9", telefono: null, origen: "nube" as const }, titulo: "web-visitante-9" },
  ])("$f.jid reads $titulo", ({ f, titulo }) => {
    expect(tituloDe(f)).toBe(titulo);
  });

  it("prefers the stored phone's digits", () => {
    expect(telefonoDe("+506 8888-7777", "1@s.whatsapp.net")).toBe("+50688887777");
  });
});

describe("relative times", () => {
  const ahora = Date.parse("2026-12-10T12:00:00.000Z");
  const hace = (ms: number) => new Date(ahora - ms).toISOString();
  it.each([
    { texto: hace(59_000), r: { clave: "momento" } },
    { texto: hace(60_000), r: { clave: "minuto", n: 1 } },
    { texto: hace(59 * 60_000), r: { clave: "minutos", n: 59 } },
    { texto: hace(3_600_000), r: { clave: "hora", n: 1 } },
    { texto: hace(23.9 * 3_600_000), r: { clave: "horas", n: 23 } },
    { texto: hace(24 * 3_600_000), r: { clave: "dia", n: 1 } },
    { texto: hace(3.9 * 86_400_000), r: { clave: "dias", n: 3 } },
    { texto: hace(4 * 86_400_000), r: { clave: "fecha", ms: ahora - 4 * 86_400_000 } },
    { texto: "ayer a la tarde", r: { clave: "crudo", texto: "ayer a la tarde" } },
    { texto: null, r: { clave: "sinActividad" } },
  ])("$texto", ({ texto, r }) => {
    expect(tiempoRelativo(texto, ahora)).toEqual(r);
  });

  it.each([
    { texto: "10-12-2026 11:30:00 am", iso: "2026-12-10T11:30:00.000Z" },
    { texto: "10-12-2026T12:05:09 pm", iso: "2026-12-10T12:05:09.000Z" },
    { texto: "10-12-2026 12:00:00 am", iso: "2026-12-10T00:00:00.000Z" },
    { texto: "1765368000", iso: "2025-12-10T12:00:00.000Z" },
  ])("reads the cloud's form and timestamps: $texto", ({ texto, iso }) => {
    expect(new Date(instanteDeFila(texto)!).toISOString()).toBe(iso);
  });
});

it.each([
  [99, "99"],
  [100, "99+"],
  [120, "99+"],
])("a count of %i shows %s", (n, texto) => {
  expect(contadorCorto(n)).toBe(texto);
});
