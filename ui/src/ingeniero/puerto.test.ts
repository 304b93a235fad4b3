import { describe, expect, it } from "vitest";

import type { ArgumentosComando } from "../datos/nucleo";
import {
  claveDeError,
  crearCacheBorradores,
  crearPuertoIngeniero,
  nombreContexto,
  type Borrador,
  type BorradorEnMemoria,
} from "./puerto";

describe("failure text to message key", () => {
  it.each([
    ["TL_ING_OCUPADA", "ingeniero.error.ocupada"],
    ["Error: TL_ING_CAMBIO_AJENO: la parte cambió", "ingeniero.error.cambioAjeno"],
    ["  Error:   TL_ING_INTERRUMPIDA  ", "ingeniero.error.interrumpida"],
    // the image code begins like no shorter code, but the plain size code must not swallow it
    ["TL_ING_ADJUNTO_IMAGEN_GRANDE", "ingeniero.error.adjuntoImagenGrande"],
    ["TL_ING_ADJUNTO_GRANDE: 11 MB", "ingeniero.error.adjuntoGrande"],
    ["TL_ING_VACIA", "ingeniero.error.sinRespuesta"],
    ["TL_ING_TEXTO_ENORME", "ingeniero.error.documentoEnorme"],
    ["TL_ING_NO_TERMINO", "ingeniero.error.generico"],
    // a code in the middle of the text is not a match: only the beginning counts
    ["falló: TL_ING_OCUPADA", "ingeniero.error.generico"],
    ["TL_ING_DESCONOCIDO_NUEVO", "ingeniero.error.generico"],
    ["", "ingeniero.error.generico"],
  ])("%j → %s", (texto, clave) => {
    expect(claveDeError(new Error(texto))).toBe(clave);
    expect(claveDeError(texto)).toBe(clave);
  });
});

describe("context name sent to the core", () => {
  it.each([
    ["probar", "probar"],
    ["previa:1b2c", "previa_1b2c"],
    ["../../etc/passwd", "______etc_passwd"],
    ["", "probar"],
    ["x".repeat(300), "x".repeat(128)],
    ["ñandú", "_and_"],
  ])("%j → %j", (clave, nombre) => expect(nombreContexto(clave)).toBe(nombre));
});

describe("engineer port", () => {
  it.each([
    { caso: "as JSON text, as the core sends it", dado: JSON.stringify({ texto: "Acorto el saludo." }) },
    { caso: "as a record", dado: { texto: "Acorto el saludo." } },
  ])("reads the answer to a question $caso", async ({ dado }) => {
    const puerto = crearPuertoIngeniero(async () => dado);
    const r = await puerto.preguntar({
      agenteId: "a1",
      reclamo: "hola",
      conversacion: [],
      historial: [],
      solicitudId: "s-1",
      origen: "probar",
    });
    expect(r.texto).toBe("Acorto el saludo.");
  });

  it("fills the absent optional fields of a question with the core's empty values", async () => {
    const llamadas: [string, ArgumentosComando | undefined][] = [];
    const puerto = crearPuertoIngeniero(async (c, a) => {
      llamadas.push([c, a]);
      return { texto: "ok" };
    });
    await puerto.preguntar({
      agenteId: "a1",
      reclamo: "hola",
      conversacion: [],
      historial: [],
      solicitudId: "s-1",
      origen: "probar",
    });
    expect(llamadas).toEqual([
      [
        "dulvo_ingeniero_preguntar",
        {
          agenteId: "a1",
          reclamo: "hola",
          conversacion: [],
          historial: [],
          solicitudId: "s-1",
          modo: null,
          origen: "probar",
          adjuntos: [],
          cambios: null,
          pedido: null,
        },
      ],
    ]);
  });
});

// A core whose draft writes stay open until the test ends them one by one.
function nucleoDeBorradores(leido: () => Promise<unknown>) {
  const escrituras: { datos: Borrador; terminar: (fallo?: Error) => void }[] = [];
  const puerto = {
    leerBorrador: () => leido(),
    guardarBorrador: (_a: string, _c: string, datos: Borrador) =>
      new Promise<void>((ok, mal) => {
        escrituras.push({ datos, terminar: (fallo) => (fallo ? mal(fallo) : ok()) });
      }),
  };
  return { escrituras, puerto };
}

const borrador = (texto: string, extra: Partial<BorradorEnMemoria> = {}): BorradorEnMemoria => ({
  texto,
  espera: [],
  adjuntos: [],
  perdidos: [],
  cuadros: {},
  ...extra,
});

async function hasta(condicion: () => boolean): Promise<void> {
  while (!condicion()) await new Promise((r) => setTimeout(r, 0));
}

describe("draft cache", () => {
  it("keeps one write in flight per key and writes only the newest pending data after it", async () => {
    const { escrituras, puerto } = nucleoDeBorradores(async () => null);
    const cache = crearCacheBorradores(puerto);
    cache.guardar("a1", "probar", borrador("u"));
    cache.guardar("a1", "probar", borrador("un"));
    cache.guardar("a1", "probar", borrador("uno"));
    // another key is not held back by the first one's write
    cache.guardar("a1", "otra", borrador("x"));
    expect(escrituras.map((e) => e.datos.texto)).toEqual(["u", "x"]);
    // the cache answers at once with the newest data, whatever the core holds
    expect((await cache.leer("a1", "probar"))?.texto).toBe("uno");

    escrituras[0]?.terminar(new Error("TL_ING_NO_SE_ESCRIBIO")); // a failed write does not stop the pending one
    await hasta(() => escrituras.length === 3);
    expect(escrituras[2]?.datos.texto).toBe("uno");
    escrituras[1]?.terminar();
    escrituras[2]?.terminar();
    await cache.escrito();
    expect(escrituras).toHaveLength(3);
  });

  it("sends attachment names followed by the lost names, never the bytes", async () => {
    const { escrituras, puerto } = nucleoDeBorradores(async () => null);
    const cache = crearCacheBorradores(puerto);
    const foto = { nombre: "foto.png", mime: "image/png", bytes: [1, 2, 3] };
    cache.guardar("a1", "probar", borrador("t", { adjuntos: [foto], perdidos: ["viejo.pdf"], espera: ["luego"] }));
    expect(escrituras[0]?.datos).toEqual({
      texto: "t",
      espera: ["luego"],
      adjuntos: ["foto.png", "viejo.pdf"],
      cuadros: {},
    });
    // the cache's own copy keeps the file itself, and changing the copy read does not change the cache
    const leido = await cache.leer("a1", "probar");
    expect(leido?.adjuntos).toEqual([foto]);
    (leido?.espera as string[]).push("otro");
    expect((await cache.leer("a1", "probar"))?.espera).toEqual(["luego"]);
  });

  it.each([
    ["an unreadable draft is no draft", async () => Promise.reject(new Error("Error: TL_ING_BORRADOR_ILEGIBLE")), null],
    ["none saved", async () => null, null],
    [
      "a saved draft's files come back as lost",
      async () => ({ texto: "hola", espera: ["q"], adjuntos: ["a.pdf"], cuadros: { "oferta:x": { paso: 1 } } }),
      { texto: "hola", espera: ["q"], adjuntos: [], perdidos: ["a.pdf"], cuadros: { "oferta:x": { paso: 1 } } },
    ],
    [
      "malformed fields read as empty",
      async () => ({ texto: 3, espera: "no", adjuntos: [1], cuadros: [] }),
      { texto: "", espera: [], adjuntos: [], perdidos: [], cuadros: {} },
    ],
  ])("reading from the core: %s", async (_n, leido, esperado) => {
    const cache = crearCacheBorradores(nucleoDeBorradores(leido).puerto);
    expect(await cache.leer("a1", "probar")).toEqual(esperado);
  });

  it("passes on any other read failure", async () => {
    const cache = crearCacheBorradores(nucleoDeBorradores(async () => Promise.reject(new Error("sin bus"))).puerto);
    await expect(cache.leer("a1", "probar")).rejects.toThrow("sin bus");
  });
});
