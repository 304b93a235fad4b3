import { describe, expect, it } from "vitest";

import type { ClienteContenedor } from "../../datos/contenedores";
import { AHORA_ENVIO, almacenEnvio } from "../../datos/prueba/almacenEnvio";
import {
  AdjuntoRechazado,
  enviarManual,
  MIME_VOZ,
  textoDeFalloEnvio,
  TOPE_VOZ,
  type AdjuntoPedido,
  type PedidoEnvio,
} from "./envioManual";

// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const LARGO = 30_000;

/** A container kept in memory, so a test sees exactly which files a send left behind. */
function contenedorEnMemoria(): ClienteContenedor & { readonly archivos: Map<string, Uint8Array> } {
  const archivos = new Map<string, Uint8Array>();
  return {
    archivos,
    guardar: async (nombre, bytes) => {
      archivos.set(nombre, bytes);
      return nombre;
    },
    leer: async (ruta) => {
      const b = archivos.get(ruta);
      if (!b) throw new Error("No such file: " + ruta);
      return b;
    },
    listar: async () => [...archivos.keys()],
    borrar: async (ruta) => {
      archivos.delete(ruta);
    },
  };
}

const ids = { mensajeId: "m1", outboxId: "ob1", ahora: AHORA_ENVIO };

function pedido(cambios: Partial<PedidoEnvio> = {}): PedidoEnvio {
  return { conversacionId: "c1", agenteId: "a1", texto: "", citaId: null, adjunto: null, ...cambios };
}

const voz = (bytes: number, cambios: Partial<AdjuntoPedido> = {}): AdjuntoPedido => ({
  mime: MIME_VOZ,
  bytes: new Uint8Array(bytes).fill(7),
  clase: "audio",
  segundos: 2,
  ...cambios,
});

async function mundo() {
  const { nucleo, base } = await almacenEnvio();
  const medios = contenedorEnMemoria();
  const fila = () =>
    nucleo.consultar(
      "SELECT message_type, content, metadata, media_path, media_mime, media_size, media_segundos FROM dulvo_mensajes WHERE id = 'm1'",
    )[0];
  const outbox = () => nucleo.consultar("SELECT mensaje_id FROM dulvo_outbox WHERE id = 'ob1'");
  return { nucleo, base, medios, fila, outbox };
}

describe("a voice note", () => {
  it(
    "is sealed as an .ogg file and stored as an audio message with its seconds, with its outbox row",
    async () => {
      const m = await mundo();
      const mensaje = await enviarManual(m.base, m.medios, pedido({ adjunto: voz(1000) }), ids);
      expect(mensaje.messageType).toBe("audio");
      expect(m.fila()).toMatchObject({
        message_type: "audio",
        content: null,
        media_path: "m1.ogg",
        media_mime: MIME_VOZ,
        media_size: 1000,
        media_segundos: 2,
      });
      expect([...m.medios.archivos.keys()]).toEqual(["m1.ogg"]);
      expect(m.outbox()).toEqual([{ mensaje_id: "m1" }]);
    },
    LARGO,
  );

  it.each([
    { caso: "an empty note", adjunto: voz(0), motivo: "vacio", clave: "inbox.composer.rechazo.voz.vacio" },
    {
      caso: "one byte over 16 MiB",
      adjunto: voz(TOPE_VOZ + 1),
      motivo: "tamano",
      clave: "inbox.composer.rechazo.voz.tamano",
    },
    {
      caso: "an Ogg without the Opus codec",
      adjunto: voz(10, { mime: "audio/ogg" }),
      motivo: "tipo",
      clave: "inbox.composer.rechazo.voz.tipo",
    },
    {
      caso: "an image type sent as a voice note",
      adjunto: voz(10, { mime: "image/png" }),
      motivo: "tipo",
      clave: "inbox.composer.rechazo.voz.tipo",
    },
  ])(
    "is refused as $caso with its voice text, and nothing is stored",
    async ({ adjunto, motivo, clave }) => {
      const m = await mundo();
      const fallo = await enviarManual(m.base, m.medios, pedido({ adjunto }), ids).catch((e: unknown) => e);
      expect(fallo).toBeInstanceOf(AdjuntoRechazado);
      expect(fallo).toMatchObject({ motivo, clase: "audio" });
      expect(textoDeFalloEnvio(fallo, () => undefined).clave).toBe(clave);
      expect(m.medios.archivos.size).toBe(0);
      expect(m.fila()).toBeUndefined();
    },
    LARGO,
  );

  it(
    "takes exactly 16 MiB",
    async () => {
      const m = await mundo();
      await enviarManual(m.base, m.medios, pedido({ adjunto: voz(TOPE_VOZ) }), ids);
      expect(m.fila()?.["media_size"]).toBe(TOPE_VOZ);
    },
    LARGO,
  );

  it.each([0, 301, 1.5, undefined])(
    "with %s seconds is refused and its sealed file removed",
    async (segundos) => {
      const m = await mundo();
      const adjunto = { ...voz(10), segundos } as AdjuntoPedido;
      await expect(enviarManual(m.base, m.medios, pedido({ adjunto }), ids)).rejects.toThrow(
        "la nota de voz no tiene una duración de 1 a 300 segundos",
      );
      expect(m.medios.archivos.size).toBe(0);
      expect(m.fila()).toBeUndefined();
    },
    LARGO,
  );

  it(
    "refuses the voice type as a photo: a missing class counts as an image",
    async () => {
      const m = await mundo();
      await expect(
        enviarManual(m.base, m.medios, pedido({ adjunto: { mime: MIME_VOZ, bytes: new Uint8Array(3) } }), ids),
      ).rejects.toMatchObject({ motivo: "tipo", clase: "imagen" });
      expect(m.medios.archivos.size).toBe(0);
    },
    LARGO,
  );
});

describe("a location", () => {
  it(
    "is stored with its text, the raw degrees the pump reads, and no file",
    async () => {
      const m = await mundo();
      const mensaje = await enviarManual(
        m.base,
        m.medios,
        pedido({
          texto: "ignored",
          ubicacion: {
            lat: 9.9333334,
            lng: -84.08,
            name: "Teatro Nacional · https://example.com/x",
            address: "Avenida 2\n San José ",
          },
        }),
        ids,
      );
      const f = m.fila()!;
      expect(f["message_type"]).toBe("location");
      expect(f["content"]).toBe(
        "[Se envió una ubicación] Teatro Nacional — Avenida 2 San José · 9.933333, -84.08 · " +
          "https://www.google.com/maps?q=9.933333,-84.08",
      );
      expect(JSON.parse(String(f["metadata"]))).toEqual({
        media: {
          raw: {
            degreesLatitude: 9.933333,
            degreesLongitude: -84.08,
            name: "Teatro Nacional",
            address: "Avenida 2 San José",
          },
        },
      });
      expect(f["media_path"]).toBeNull();
      expect(mensaje.medios.ubicacion).toMatchObject({ lat: 9.933333, lng: -84.08, nombre: "Teatro Nacional" });
      expect(m.outbox()).toEqual([{ mensaje_id: "m1" }]);
    },
    LARGO,
  );

  it(
    "without labels, or with labels that are only links, has just the point; a quote follows the location",
    async () => {
      const m = await mundo();
      await enviarManual(
        m.base,
        m.medios,
        pedido({
          conversacionId: "c2",
          citaId: "m0",
          ubicacion: { lat: -0.0000001, lng: 180, name: "https://maps.example/abc", address: null },
        }),
        ids,
      );
      const f = m.fila()!;
      expect(f["content"]).toBe("[Se envió una ubicación] 0, 180 · https://www.google.com/maps?q=0,180");
      expect(String(f["metadata"])).toBe(
        '{"media":{"raw":{"degreesLatitude":0,"degreesLongitude":180}},"quoted_message_id":"m0"}',
      );
    },
    LARGO,
  );

  it.each([
    { caso: "a latitude above 90", ubicacion: { lat: 90.000001, lng: 0 }, texto: "la ubicación no es un punto válido" },
    { caso: "a longitude below -180", ubicacion: { lat: 0, lng: -181 }, texto: "la ubicación no es un punto válido" },
    {
      caso: "a coordinate that is not a number",
      ubicacion: { lat: NaN, lng: 0 },
      texto: "la ubicación no es un punto válido",
    },
  ])(
    "with $caso is no point and writes nothing",
    async ({ ubicacion, texto }) => {
      const m = await mundo();
      await expect(enviarManual(m.base, m.medios, pedido({ ubicacion }), ids)).rejects.toThrow(texto);
      expect(m.fila()).toBeUndefined();
    },
    LARGO,
  );

  it(
    "with a file is refused, and the sealed file removed",
    async () => {
      const m = await mundo();
      const adjunto = { mime: "image/png", bytes: new Uint8Array([1, 2, 3]) };
      await expect(
        enviarManual(m.base, m.medios, pedido({ adjunto, ubicacion: { lat: 1, lng: 2 } }), ids),
      ).rejects.toThrow("una ubicación no lleva archivo");
      expect(m.medios.archivos.size).toBe(0);
      expect(m.fila()).toBeUndefined();
    },
    LARGO,
  );
});
