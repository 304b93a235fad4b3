import { describe, expect, it } from "vitest";

import type { LecturaAdjunto } from "../../datos/adjuntos";
import type { Adjunto } from "../../datos/mensajes";
import { crearCacheArchivos, TOPE_BYTES, TOPE_INACTIVOS, type Entrada } from "./cacheArchivos";

const adjunto = (n: number, tamano = 10): Adjunto => ({
  mediaPath: `medios/${n}.jpg`,
  mediaMime: "image/jpeg",
  mediaSize: tamano,
  mediaSha256: String(n).padStart(64, "0"),
  esGif: false,
});

function banco(
  respuesta: (a: Adjunto) => LecturaAdjunto = (a) => ({
    ok: true,
    bytes: new Uint8Array(a.mediaSize),
    mime: a.mediaMime,
  }),
) {
  const lecturas: string[] = [];
  const creadas: string[] = [];
  const revocadas: string[] = [];
  let n = 0;
  const cache = crearCacheArchivos(
    async (a) => {
      lecturas.push(a.mediaPath);
      return respuesta(a);
    },
    { crear: () => (creadas.push("blob:" + ++n), "blob:" + n), revocar: (url) => void revocadas.push(url) },
  );
  return { cache, lecturas, creadas, revocadas };
}

const asentada = (e: Entrada) =>
  new Promise<void>((listo) => {
    if (e.resultado) return listo();
    e.oyentes.add(() => listo());
  });

describe("the decoded-file cache", () => {
  it("scrolling through 150 images keeps at most 100 idle, revokes the evicted and reads an evicted one again", async () => {
    const { cache, lecturas, creadas, revocadas } = banco();
    for (let i = 0; i < 150; i++) {
      const e = cache.adquirir(adjunto(i));
      await asentada(e);
      cache.soltar(e);
      expect(cache.inactivas().cantidad).toBeLessThanOrEqual(TOPE_INACTIVOS);
    }
    expect(creadas).toHaveLength(150);
    expect(revocadas).toEqual(creadas.slice(0, 50));
    const vuelta = cache.adquirir(adjunto(0));
    await asentada(vuelta);
    expect(lecturas.filter((p) => p === "medios/0.jpg")).toHaveLength(2);
    // An idle entry acquired again is shown at once and not read again.
    const reciente = cache.adquirir(adjunto(149));
    expect(reciente.resultado?.ok).toBe(true);
    expect(lecturas.filter((p) => p === "medios/149.jpg")).toHaveLength(1);
  });

  it("shares one read between the bubbles that show the same file and keeps it while anyone uses it", async () => {
    const { cache, lecturas, revocadas } = banco();
    const a = cache.adquirir(adjunto(1));
    const b = cache.adquirir(adjunto(1));
    expect(a).toBe(b);
    await asentada(a);
    cache.soltar(a);
    expect(cache.inactivas().cantidad).toBe(0);
    for (let i = 2; i < 2 + TOPE_INACTIVOS + 5; i++) {
      const e = cache.adquirir(adjunto(i));
      await asentada(e);
      cache.soltar(e);
    }
    expect(revocadas).not.toContain(b.resultado?.ok ? b.resultado.url : "");
    expect(lecturas.filter((p) => p === "medios/1.jpg")).toHaveLength(1);
  });

  it("evicts by bytes above 64 MiB of idle files", async () => {
    const { cache, revocadas } = banco();
    const grande = TOPE_BYTES / 4 + 1;
    for (let i = 0; i < 4; i++) {
      const e = cache.adquirir(adjunto(i, grande));
      await asentada(e);
      cache.soltar(e);
    }
    expect(revocadas).toEqual(["blob:1"]);
    expect(cache.inactivas().bytes).toBe(3 * grande);
  });

  it("does not keep a failed read: the next bubble reads the file again", async () => {
    let vez = 0;
    const { cache, lecturas, creadas } = banco((a) =>
      ++vez === 1
        ? { ok: false, fallo: "corrupto", detalle: "" }
        : { ok: true, bytes: new Uint8Array(3), mime: a.mediaMime },
    );
    const e = cache.adquirir(adjunto(7));
    await asentada(e);
    expect(e.resultado).toEqual({ ok: false, fallo: "corrupto" });
    cache.soltar(e);
    const otra = cache.adquirir(adjunto(7));
    await asentada(otra);
    expect(otra.resultado?.ok).toBe(true);
    expect(lecturas).toHaveLength(2);
    expect(creadas).toHaveLength(1);
  });
});
