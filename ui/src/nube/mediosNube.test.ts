// The media of cloud messages: the address, kind and name chosen, and how a fetched medium fails.
import { afterEach, describe, expect, it, vi } from "vitest";

import type { MensajeNube } from "./clienteBandeja";
import { medioDeMensaje, traerMedioNube } from "./mediosNube";

const m = (campos: Record<string, unknown>): MensajeNube => ({ _id: "m1", type: "text", ...campos });
const U = "https://medios.example/a/";

afterEach(() => vi.unstubAllGlobals());

describe("the medium of a cloud message", () => {
  it.each<{ caso: string; campos: Record<string, unknown>; tipo: string | null; nombre?: string }>([
    { caso: "a log", campos: { type: "log", url: `${U}x.png` }, tipo: null },
    { caso: "a template", campos: { type: "template", url: `${U}x.png` }, tipo: null },
    { caso: "only an http address", campos: { url: "http://medios.example/x.png" }, tipo: null },
    {
      caso: "a broken url then an https media_url",
      campos: { url: "::", media_url: `${U}foto%20uno.jpg` },
      tipo: "imagen",
      nombre: "foto uno.jpg",
    },
    { caso: "a video mime", campos: { url: `${U}x.bin`, media_mime_type: "video/mp4" }, tipo: "video" },
    {
      caso: "a gif sent as mp4",
      campos: { url: `${U}x`, media_mime_type: "video/mp4", file_name: "gif.mp4" },
      tipo: "gif",
    },
    {
      caso: "an audio mime over an image type",
      campos: { type: "image", url: `${U}x`, media_mime_type: "audio/ogg" },
      tipo: "audio",
    },
    {
      caso: "a sticker",
      campos: { type: "sticker", url: `${U}x.webp`, media_mime_type: "image/webp" },
      tipo: "sticker",
    },
    { caso: "a voice note", campos: { type: "voice", url: `${U}nota` }, tipo: "audio" },
    { caso: "a video type", campos: { type: "video", url: `${U}clip` }, tipo: "video" },
    { caso: "a .mov address", campos: { url: `${U}clip.MOV` }, tipo: "video" },
    { caso: "a .webm address", campos: { url: `${U}nota.webm` }, tipo: "audio" },
    { caso: "a .svg address", campos: { url: `${U}logo.svg?v=2` }, tipo: "imagen" },
    {
      caso: "anything else",
      campos: { url: `${U}factura.pdf`, file_name: "Factura 12.pdf" },
      tipo: "documento",
      nombre: "Factura 12.pdf",
    },
  ])("for $caso is $tipo", ({ campos, tipo, nombre }) => {
    const r = medioDeMensaje(m(campos));
    expect(r?.tipo ?? null).toBe(tipo);
    if (nombre !== undefined) expect(r?.nombre).toBe(nombre);
  });
});

describe("fetching a cloud medium", () => {
  const medio = (mime: string | null) => ({ url: `${U}nota.ogg`, tipo: "audio" as const, nombre: "nota.ogg", mime });

  it.each([
    { caso: "the message's type", mime: "audio/ogg", cabecera: "audio/mpeg", esperado: "audio/ogg" },
    { caso: "the answer's type", mime: null, cabecera: "audio/mpeg; charset=binary", esperado: "audio/mpeg" },
    { caso: "no type at all", mime: null, cabecera: "", esperado: "application/octet-stream" },
  ])("names the bytes with $caso", async ({ mime, cabecera, esperado }) => {
    vi.stubGlobal("fetch", () =>
      Promise.resolve(
        new Response(new Uint8Array([1, 2, 3]), { headers: cabecera ? { "Content-Type": cabecera } : {} }),
      ),
    );
    const r = await traerMedioNube(medio(mime));
    expect(r).toEqual({ ok: true, bytes: new Uint8Array([1, 2, 3]), mime: esperado });
  });

  it("reports a non-2xx answer as missing and a failed request as unreadable", async () => {
    vi.stubGlobal("fetch", () => Promise.resolve(new Response("no", { status: 404 })));
    expect(await traerMedioNube(medio(null))).toEqual({ ok: false, fallo: "ausente", detalle: "HTTP 404" });
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Failed to fetch")));
    expect(await traerMedioNube(medio(null))).toMatchObject({ ok: false, fallo: "ilegible" });
  });
});
