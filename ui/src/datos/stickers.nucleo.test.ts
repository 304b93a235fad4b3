// The sticker library and its sends against the real core: a real store and the real sealed containers.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { enviarSticker, guardarStickerRecibido } from "../bandeja/stickers/envioSticker";
import { crearLectorAdjuntos } from "./adjuntos";
import type { Base, BaseDatos } from "./base";
import type { ClienteContenedor } from "./contenedores";
import { leerMensaje } from "./mensajes";
import { deCeroConAgente } from "./prueba/deCero";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";
import { crearRepositorioStickers, recientes, type RepositorioStickers } from "./stickers";

let puente: PuenteReal;
let base: Base;
let archivos: ClienteContenedor;
let medios: ClienteContenedor;
let stickers: RepositorioStickers;

const AGENTE = "a1";
const CONVERSACION = { conversacionId: "c1", agenteId: AGENTE };
const webp = (n: number, marca = 1) => new Uint8Array(n).fill(marca);

beforeAll(async () => {
  puente = await arrancarPuente({ esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  archivos = puertos.contenedor("stickers");
  medios = puertos.contenedor("medios");
  stickers = crearRepositorioStickers({ base: puertos.baseMigrada, contenedor: archivos });
});
afterAll(async () => {
  await puente.detener();
});
beforeEach(async () => {
  await base.execute("DELETE FROM dulvo_stickers");
  for (const ruta of await archivos.listar()) await archivos.borrar(ruta);
  await deCeroConAgente(base, medios, AGENTE);
  const t = new Date().toISOString();
  await base.execute(
    "INSERT OR IGNORE INTO dulvo_contactos (id, canal, jid, name, created_at, updated_at)" +
      " VALUES ('k1', 'whatsapp', '50688001122@s.whatsapp.net', 'Lucía', ?, ?)",
    [t, t],
  );
  await base.execute(
    "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, created_at, updated_at)" +
      " VALUES ('c1', 'k1', ?, 'whatsapp', 'active', ?, ?)",
    [AGENTE, t, t],
  );
});

describe("the sticker library", () => {
  it("keeps a 500,000-byte WebP, refuses 512,001 bytes, and stores nothing for the refused one", async () => {
    await stickers.guardar({ id: "s1", nombre: " gato ", mime: "image/webp", bytes: webp(500_000) });
    await expect(
      stickers.guardar({ id: "s2", nombre: "grande", mime: "image/webp", bytes: webp(512_001) }),
    ).rejects.toThrow("sticker_invalido:tamano");
    const lista = await stickers.listar();
    expect(lista).toEqual([
      { id: "s1", nombre: "gato", archivo: lista[0]!.archivo, mime: "image/webp", bytes: 500_000, usadoAt: null },
    ]);
    expect(lista[0]!.archivo).toContain("s1.webp");
    expect(await archivos.listar()).toEqual([lista[0]!.archivo]);
    expect(await stickers.leer(lista[0]!.archivo)).toEqual(webp(500_000));
  });

  it("deletes the stored file when the row cannot be written", async () => {
    const sinInsertar: BaseDatos = {
      ...base,
      execute: (sql, params) =>
        sql.startsWith("INSERT INTO dulvo_stickers")
          ? Promise.reject(new Error("disco lleno"))
          : base.execute(sql, params),
    };
    const roto = crearRepositorioStickers({ base: async () => sinInsertar, contenedor: archivos });
    await expect(roto.guardar({ id: "s1", nombre: "gato", mime: "image/webp", bytes: webp(10) })).rejects.toThrow(
      "disco lleno",
    );
    expect(await archivos.listar()).toEqual([]);
  });

  it("deletes a sticker with its file, and a sticker whose file is already gone", async () => {
    await stickers.guardar({ id: "s1", nombre: "uno", mime: "image/webp", bytes: webp(10) });
    await stickers.guardar({ id: "s2", nombre: "dos", mime: "image/webp", bytes: webp(10) });
    const [, dos] = await stickers.listar();
    await archivos.borrar(dos!.archivo);
    await stickers.borrar("s2");
    await stickers.borrar("s1");
    expect(await stickers.listar()).toEqual([]);
    expect(await archivos.listar()).toEqual([]);
  });
});

describe("sending a sticker", () => {
  it("sends it to the conversation as a sticker message and puts it first among the recent ones", async () => {
    await stickers.guardar({ id: "s1", nombre: "antes", mime: "image/webp", bytes: webp(20, 1) });
    await stickers.guardar({ id: "s2", nombre: "zeta", mime: "image/webp", bytes: webp(30, 2) });
    await enviarSticker(
      base,
      medios,
      stickers,
      CONVERSACION,
      (await stickers.listar()).find((s) => s.id === "s1")!,
    );
    const enviado = await enviarSticker(
      base,
      medios,
      stickers,
      CONVERSACION,
      (await stickers.listar()).find((s) => s.id === "s2")!,
    );
    expect(enviado).toMatchObject({ messageType: "sticker", content: null, status: "pending" });
    expect(enviado.adjunto).toMatchObject({ mediaMime: "image/webp", mediaSize: 30 });
    const lectura = await crearLectorAdjuntos(medios)(enviado.adjunto!);
    expect(lectura).toEqual({ ok: true, bytes: webp(30, 2), mime: "image/webp" });
    const [fila] = await base.select("SELECT estado FROM dulvo_outbox WHERE mensaje_id = ?", [enviado.id]);
    expect(fila?.["estado"]).toBe("pending");
    expect(recientes(await stickers.listar()).map((s) => s.id)).toEqual(["s2", "s1"]);
  });

  it("still goes out when marking it used fails", async () => {
    await stickers.guardar({ id: "s1", nombre: "gato", mime: "image/webp", bytes: webp(20) });
    const sticker = (await stickers.listar())[0]!;
    const sinMarca: RepositorioStickers = { ...stickers, marcarUsado: () => Promise.reject(new Error("bloqueada")) };
    const enviado = await enviarSticker(base, medios, sinMarca, CONVERSACION, sticker);
    expect(await leerMensaje(base, "c1", enviado.id)).not.toBeNull();
  });
});

describe("adding a received sticker to the library", () => {
  it("keeps it under the day it arrived; a message whose file is gone is refused as unreadable", async () => {
    await stickers.guardar({ id: "s1", nombre: "gato", mime: "image/webp", bytes: webp(20, 9) });
    const recibido = await enviarSticker(base, medios, stickers, CONVERSACION, (await stickers.listar())[0]!);
    const leer = crearLectorAdjuntos(medios);
    await guardarStickerRecibido(
      stickers,
      leer,
      recibido,
      (dia) => `Sticker del ${dia}`,
      () => "s9",
    );
    const nuevo = (await stickers.listar()).find((s) => s.id === "s9")!;
    expect(nuevo.nombre).toBe("Sticker del " + recibido.createdAt.slice(0, 10));
    expect(await stickers.leer(nuevo.archivo)).toEqual(webp(20, 9));

    await medios.borrar(recibido.adjunto!.mediaPath);
    await expect(
      guardarStickerRecibido(
        stickers,
        leer,
        recibido,
        (d) => d,
        () => "s10",
      ),
    ).rejects.toThrow("sticker_ilegible:ausente");
    await expect(
      guardarStickerRecibido(
        stickers,
        leer,
        { ...recibido, adjunto: null },
        (d) => d,
        () => "s11",
      ),
    ).rejects.toThrow("sticker_sin_archivo");
  });
});
