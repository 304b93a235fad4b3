import { describe, expect, it } from "vitest";

import type { LecturaAdjunto } from "../../datos/adjuntos";
import { mensaje } from "./prueba/mensaje";
import { crearGuardarSticker, type StickerNuevo } from "./sticker";

const adjunto = { mediaPath: "medios/s.webp", mediaMime: "", mediaSize: 3, mediaSha256: "a".repeat(64), esGif: false };

function guardador(lectura: LecturaAdjunto) {
  const guardados: StickerNuevo[] = [];
  const guardar = crearGuardarSticker(
    async () => lectura,
    async (s) => void guardados.push(s),
    (dia) => `Sticker del ${dia}`,
    () => "id-1",
  );
  return { guardar, guardados };
}

describe("saving a customer's sticker", () => {
  it("stores the checked bytes under a new id, named after the message's day, as webp when the type is empty", async () => {
    const { guardar, guardados } = guardador({ ok: true, bytes: Uint8Array.of(1, 2, 3), mime: "" });
    await guardar(mensaje(1, { messageType: "sticker", adjunto, createdAt: "2026-12-15T12:01:00.000Z" }));
    expect(guardados).toEqual([
      { id: "id-1", nombre: "Sticker del 2026-12-15", mime: "image/webp", bytes: Uint8Array.of(1, 2, 3) },
    ]);
  });

  it.each([
    ["without a file", null, "sticker_sin_archivo"],
    ["whose file changed", adjunto, "sticker_ilegible:corrupto"],
  ])("fails %s and stores nothing", async (_caso, adj, error) => {
    const { guardar, guardados } = guardador({ ok: false, fallo: "corrupto", detalle: "" });
    await expect(guardar(mensaje(1, { messageType: "sticker", adjunto: adj }))).rejects.toThrow(error);
    expect(guardados).toEqual([]);
  });
});
