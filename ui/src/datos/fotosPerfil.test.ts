import { describe, expect, it } from "vitest";

import { crearCacheFotos } from "./fotosPerfil";

// A channel whose answers the test releases, and a clock it moves.
function mundo(respuesta: (jid: string) => string | null | Error = (jid) => `https://pps.whatsapp.net/${jid}`) {
  let reloj = 0;
  const pedidos: string[] = [];
  const cache = crearCacheFotos(
    async (jid) => {
      pedidos.push(jid);
      const r = respuesta(jid);
      if (r instanceof Error) throw r;
      return r;
    },
    () => reloj,
  );
  return {
    cache,
    pedidos,
    avanzar: (ms: number) => {
      reloj += ms;
    },
  };
}

describe("the profile-picture cache", () => {
  it.each([
    { caso: "an address", respuesta: "https://pps.whatsapp.net/a", vida: 3_600_000 },
    { caso: "no picture", respuesta: null, vida: 60_000 },
    { caso: "a failed ask, as no picture", respuesta: new Error("canal caído"), vida: 60_000 },
  ])("keeps $caso for its time and asks again after it", async ({ respuesta, vida }) => {
    const m = mundo(() => respuesta);
    const esperada = respuesta instanceof Error ? null : respuesta;
    expect(await m.cache.foto("a")).toBe(esperada);
    m.avanzar(vida - 1);
    expect(await m.cache.foto("a")).toBe(esperada);
    expect(m.pedidos).toEqual(["a"]);
    m.avanzar(1);
    expect(await m.cache.foto("a")).toBe(esperada);
    expect(m.pedidos).toEqual(["a", "a"]);
  });

  it("shares one ask among callers of one address", async () => {
    const m = mundo();
    const [x, y] = await Promise.all([m.cache.foto("a"), m.cache.foto("a")]);
    expect(x).toBe("https://pps.whatsapp.net/a");
    expect(y).toBe(x);
    expect(m.pedidos).toEqual(["a"]);
  });

  it("drops the least recently used of 500 first", async () => {
    const m = mundo();
    for (let i = 0; i < 500; i++) await m.cache.foto(`j${i}`);
    await m.cache.foto("j0"); // used again: j1 is now the oldest
    await m.cache.foto("nuevo");
    m.pedidos.length = 0;
    await m.cache.foto("j0");
    await m.cache.foto("j2");
    expect(m.pedidos).toEqual([]);
    await m.cache.foto("j1");
    expect(m.pedidos).toEqual(["j1"]);
  });

  it("asks again for a picture that failed to load, and an ask out while it was forgotten stores nothing", async () => {
    const m = mundo();
    await m.cache.foto("a");
    m.cache.olvidar("a");
    const enVuelo = m.cache.foto("a");
    m.cache.olvidar("a");
    expect(await enVuelo).toBe("https://pps.whatsapp.net/a");
    await m.cache.foto("a");
    expect(m.pedidos).toEqual(["a", "a", "a"]);
  });

  it("does not keep an address that failed to load while the channel keeps giving it, and keeps the next one", async () => {
    let direccion = "https://pps.whatsapp.net/rota";
    const m = mundo(() => direccion);
    await m.cache.foto("a");
    m.cache.olvidar("a");
    // Another view asks before the channel has a new picture: the broken one comes back but is not pinned.
    expect(await m.cache.foto("a")).toBe("https://pps.whatsapp.net/rota");
    direccion = "https://pps.whatsapp.net/buena";
    expect(await m.cache.foto("a")).toBe("https://pps.whatsapp.net/buena");
    expect(await m.cache.foto("a")).toBe("https://pps.whatsapp.net/buena");
    expect(m.pedidos).toEqual(["a", "a", "a"]);
  });
});
