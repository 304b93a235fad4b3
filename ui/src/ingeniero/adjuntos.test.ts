import { describe, expect, it } from "vitest";

import {
  AdjuntoRechazado,
  crearPreparador,
  medidaEscalada,
  mezclarConBlanco,
  prepararEleccion,
  tipoDeImagen,
  type ArchivoElegido,
  type Recodificar,
} from "./adjuntos";

const PNG = [137, 80, 78, 71, 13, 10, 26, 10];
const JPEG = [255, 216, 255, 224];
const ascii = (t: string) => [...t].map((c) => c.charCodeAt(0));

describe("image type by its first bytes", () => {
  it.each([
    [PNG, "image/png"],
    [JPEG, "image/jpeg"],
    [ascii("GIF87a"), "image/gif"],
    [ascii("GIF89a;"), "image/gif"],
    [[...ascii("RIFF"), 0, 0, 0, 0, ...ascii("WEBPVP8 ")], "image/webp"],
    // a RIFF file that is no WEBP (a WAV) and a PNG signature cut short
    [[...ascii("RIFF"), 0, 0, 0, 0, ...ascii("WAVE")], null],
    [PNG.slice(0, 7), null],
    [ascii("GIF88a"), null],
    [ascii("hola, esto es texto"), null],
    [[], null],
  ])("%j → %s", (bytes, tipo) => expect(tipoDeImagen(new Uint8Array(bytes))).toBe(tipo));
});

describe("blending onto white", () => {
  it.each([
    ["opaque stays as it is", [10, 20, 30, 255], [10, 20, 30, 255]],
    ["fully transparent becomes white", [10, 20, 30, 0], [255, 255, 255, 255]],
    // round(200·128/255 + 127) = round(227.39) = 227; round(0 + 127) = 127; round(255·128/255 + 127) = 255
    ["half transparent", [200, 0, 255, 128], [227, 127, 255, 255]],
    // round(100·1/255 + 254) = round(254.39) = 254
    ["almost transparent", [100, 100, 100, 1], [254, 254, 254, 255]],
    ["every pixel of a row", [0, 0, 0, 0, 1, 2, 3, 255], [255, 255, 255, 255, 1, 2, 3, 255]],
  ])("%s", (_n, antes, despues) => {
    const pixeles = new Uint8ClampedArray(antes);
    mezclarConBlanco(pixeles);
    expect([...pixeles]).toEqual(despues);
  });
});

describe("scaled size", () => {
  it.each([
    [1000, 500, 1000, 500],
    [4096, 2048, 2048, 1024],
    [2048, 6000, 699, 2048],
    [10000, 1, 2048, 1],
  ])("%i×%i → %i×%i", (ancho, alto, a, b) => expect(medidaEscalada(ancho, alto)).toEqual({ ancho: a, alto: b }));
});

// A chosen file; `leidos` overrides the bytes a read yields (a file changed since it was chosen), `falla` fails it.
function archivo(name: string, bytes: number[] | Uint8Array, extra: { size?: number; falla?: boolean } = {}) {
  let lecturas = 0;
  const a: ArchivoElegido & { lecturas: () => number } = {
    name,
    size: extra.size ?? bytes.length,
    arrayBuffer: async () => {
      lecturas++;
      if (extra.falla) throw new Error("NotReadableError");
      return new Uint8Array(bytes).buffer;
    },
    lecturas: () => lecturas,
  };
  return a;
}

const sinLienzo: Recodificar = async () => null;
const grande = (cabecera: number[], n: number) => {
  const b = new Uint8Array(n);
  b.set(cabecera);
  return b;
};

async function codigo(p: Promise<unknown>): Promise<string | null> {
  try {
    await p;
    return null;
  } catch (fallo) {
    return fallo instanceof AdjuntoRechazado ? fallo.codigo : `otro: ${String(fallo)}`;
  }
}

describe("preparing a choice", () => {
  const MIB = 1024 * 1024;
  it.each([
    ["a text named .png", [archivo("captura.png", ascii("no soy imagen"))], 0, 0, "TL_ING_ADJUNTO_TIPO"],
    ["an unknown extension", [archivo("virus.exe", [1])], 0, 0, "TL_ING_ADJUNTO_TIPO"],
    ["no extension", [archivo("LEEME", [1])], 0, 0, "TL_ING_ADJUNTO_TIPO"],
    ["an empty file", [archivo("vacio.txt", [])], 0, 0, "TL_ING_ADJUNTO_VACIO"],
    ["a declared size that is not whole", [archivo("a.txt", [1], { size: 0.5 })], 0, 0, "TL_ING_ADJUNTO_VACIO"],
    ["a declared size over 10 MiB", [archivo("a.pdf", [1], { size: 10 * MIB + 1 })], 0, 0, "TL_ING_ADJUNTO_GRANDE"],
    ["a read shorter than declared", [archivo("a.txt", [1, 2], { size: 3 })], 0, 0, "TL_ING_ADJUNTO_LECTURA"],
    ["a failed read", [archivo("a.txt", [1], { falla: true })], 0, 0, "TL_ING_ADJUNTO_LECTURA"],
    ["held plus declared over 20 MiB", [archivo("a.pdf", [1], { size: 2 * MIB })], 1, 19 * MIB, "TL_ING_ADJUNTO_TOTAL"],
    [
      "three files together over 20 MiB",
      [
        archivo("a.pdf", [1], { size: 8 * MIB }),
        archivo("b.pdf", [1], { size: 8 * MIB }),
        archivo("c.pdf", [1], { size: 8 * MIB }),
      ],
      0,
      0,
      "TL_ING_ADJUNTO_TOTAL",
    ],
  ])("refuses %s", async (_n, archivos, cantidad, bytes, esperado) => {
    expect(await codigo(prepararEleccion(archivos, { cantidad, bytes }, sinLienzo))).toBe(esperado);
  });

  it("refuses two files while two are held before reading any", async () => {
    const dos = [archivo("a.txt", [1]), archivo("b.txt", [2])];
    expect(await codigo(prepararEleccion(dos, { cantidad: 2, bytes: 2 }, sinLienzo))).toBe("TL_ING_ADJUNTO_CANTIDAD");
    expect(await codigo(prepararEleccion([...dos, ...dos], { cantidad: 0, bytes: 0 }, sinLienzo))).toBe(
      "TL_ING_ADJUNTO_CANTIDAD",
    );
    expect(dos.map((a) => a.lecturas())).toEqual([0, 0]);
  });

  it("is all or nothing: a bad second file stops the choice", async () => {
    const bueno = archivo("precios.csv", ascii("a;b"));
    expect(
      await codigo(prepararEleccion([bueno, archivo("x.gif", [1, 2])], { cantidad: 0, bytes: 0 }, sinLienzo)),
    ).toBe("TL_ING_ADJUNTO_TIPO");
  });

  it("types an image by its bytes, other files by the extension", async () => {
    const r = await prepararEleccion(
      [archivo("foto.JPG", [...PNG, 1]), archivo("lista.CSV", ascii("a,b"))],
      { cantidad: 0, bytes: 0 },
      sinLienzo,
    );
    expect(r).toEqual([
      { nombre: "foto.JPG", mime: "image/png", bytes: [...PNG, 1] },
      { nombre: "lista.CSV", mime: "text/csv", bytes: ascii("a,b") },
    ]);
  });

  const jpegDe = (n: number) => grande(JPEG, n);
  it.each([
    ["a smaller JPEG replaces a large PNG", grande(PNG, 1_500_000), jpegDe(400_000), ["image/jpeg", 400_000]],
    ["a JPEG no smaller keeps the PNG", grande(PNG, 1_500_000), jpegDe(1_500_000), ["image/png", 1_500_000]],
    ["an encoding that is no JPEG keeps the file", grande(PNG, 1_500_000), grande(PNG, 10), ["image/png", 1_500_000]],
    ["an empty encoding keeps the file", grande(PNG, 1_500_000), new Uint8Array(0), ["image/png", 1_500_000]],
    ["a platform without decoding keeps the file", grande(PNG, 1_500_000), null, ["image/png", 1_500_000]],
    ["an image under the threshold is not re-encoded", grande(PNG, 1_000_000), jpegDe(10), ["image/png", 1_000_000]],
    ["a re-encoded JPEG still over 3,500,000", jpegDe(4_000_000), jpegDe(3_500_001), "TL_ING_ADJUNTO_IMAGEN_GRANDE"],
    ["a kept image over 3,500,000", grande(PNG, 3_600_000), null, "TL_ING_ADJUNTO_IMAGEN_GRANDE"],
    ["a re-encoded image just at 3,500,000", jpegDe(4_000_000), jpegDe(3_500_000), ["image/jpeg", 3_500_000]],
  ])("%s", async (_n, bytes, recodificado, esperado) => {
    const llamadas: string[] = [];
    const recodificar: Recodificar = async (_b, mime) => {
      llamadas.push(mime);
      return recodificado;
    };
    const intento = prepararEleccion([archivo("imagen.png", bytes)], { cantidad: 0, bytes: 0 }, recodificar);
    if (typeof esperado === "string") {
      expect(await codigo(intento)).toBe(esperado);
      return;
    }
    const [a] = await intento;
    expect([a?.mime, a?.bytes.length]).toEqual(esperado);
    // the canvas is told the detected type, not the name's
    expect(llamadas).toEqual(bytes.length > 1_000_000 ? [bytes[0] === 255 ? "image/jpeg" : "image/png"] : []);
  });
});

describe("the newest preparation wins", () => {
  it("drops the result and the failure of a superseded one", async () => {
    const soltar: (() => void)[] = [];
    const lento = (name: string, bytes: number[]): ArchivoElegido => ({
      name,
      size: bytes.length,
      arrayBuffer: () => new Promise((ok) => soltar.push(() => ok(new Uint8Array(bytes).buffer))),
    });
    const p = crearPreparador(sinLienzo);
    const vieja = p.preparar([lento("a.txt", [1])], { cantidad: 0, bytes: 0 });
    const viejaMala = p.preparar([lento("b.png", [1])], { cantidad: 0, bytes: 0 });
    const nueva = p.preparar([lento("c.txt", [3])], { cantidad: 0, bytes: 0 });
    while (soltar.length < 3) await new Promise((r) => setTimeout(r, 0));
    soltar.forEach((s) => s());
    expect(await vieja).toBeNull();
    expect(await viejaMala).toBeNull();
    expect((await nueva)?.map((a) => a.nombre)).toEqual(["c.txt"]);
  });
});
