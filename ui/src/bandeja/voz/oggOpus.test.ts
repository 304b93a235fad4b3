import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { escribirOggOpus, type PaqueteOpus } from "./oggOpus";

// 20 ms of CELT silence at 48 kHz (TOC 0xF8: code 0, one frame), the smallest packet every decoder takes.
const silencio = (n: number, extra = 0): PaqueteOpus[] =>
  Array.from({ length: n }, () => ({
    datos: new Uint8Array([0xf8, 0xff, 0xfe, ...new Uint8Array(extra)]),
    muestras: 960,
  }));

/** Samples GStreamer decodes from the file at 48 kHz mono. */
function decodificadas(ogg: Uint8Array): number {
  const carpeta = mkdtempSync(join(tmpdir(), "ogg-"));
  writeFileSync(join(carpeta, "a.ogg"), ogg);
  execFileSync("gst-launch-1.0", [
    "-q",
    "filesrc",
    `location=${join(carpeta, "a.ogg")}`,
    "!",
    "decodebin",
    "!",
    "audioconvert",
    "!",
    "audioresample",
    "!",
    "audio/x-raw,format=S16LE,channels=1,rate=48000",
    "!",
    "filesink",
    `location=${join(carpeta, "a.raw")}`,
  ]);
  return readFileSync(join(carpeta, "a.raw")).length / 2;
}

describe("an Ogg Opus file from raw packets", () => {
  it.each([
    { caso: "one second in one page", paquetes: silencio(50) },
    // 300 packets need 300 lacing values: the audio spans two pages.
    { caso: "six seconds over two pages", paquetes: silencio(300) },
    // A packet of 300 bytes takes two lacing values (255 + 45).
    { caso: "packets longer than one segment", paquetes: silencio(10, 297) },
  ])("$caso decodes to its whole length", ({ paquetes }) => {
    const ogg = escribirOggOpus(paquetes, { canales: 1, preSkip: 312, tasaEntrada: 48_000 });
    // A decoder may or may not drop the pre-skip; nothing else may be lost.
    const n = decodificadas(ogg);
    expect(n).toBeGreaterThanOrEqual(paquetes.length * 960 - 312);
    expect(n).toBeLessThanOrEqual(paquetes.length * 960);
  });

  it("marks the first page as the start and the last as the end, and numbers the pages", () => {
    const ogg = escribirOggOpus(silencio(300), { canales: 1, preSkip: 312, tasaEntrada: 16_000 });
    const v = new DataView(ogg.buffer);
    const inicios: number[] = [];
    for (let i = 0; i + 4 <= ogg.length; i++)
      if (ogg[i] === 0x4f && ogg[i + 1] === 0x67 && ogg[i + 2] === 0x67 && ogg[i + 3] === 0x53) inicios.push(i);
    expect(inicios.map((i) => ogg[i + 5])).toEqual([0x02, 0x00, 0x00, 0x04]);
    expect(inicios.map((i) => v.getUint32(i + 18, true))).toEqual([0, 1, 2, 3]);
    expect(v.getBigInt64(inicios.at(-1)! + 6, true)).toBe(BigInt(312 + 300 * 960));
  });

  it("refuses a packet no page can hold", () => {
    expect(() =>
      escribirOggOpus([{ datos: new Uint8Array(255 * 255), muestras: 960 }], {
        canales: 1,
        preSkip: 0,
        tasaEntrada: 48_000,
      }),
    ).toThrow("un paquete Opus no cabe en una página Ogg");
  });
});
