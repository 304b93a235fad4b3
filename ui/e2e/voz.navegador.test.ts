// Voice notes in Chromium with its fake capture device playing a steady tone, over the real core and the simulated
// WhatsApp child. The page's clock drives the recording's own clock; the audio itself runs in real time.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";

import { clienteContenedor } from "../src/datos/contenedores";
import { bandejaConCliente, enviosAlHijo, filas } from "./conversacionSembrada";
import { POCO, rutaCaptura, usarNavegador, type Sesion } from "./navegador";

/** Two seconds of a 440 Hz tone, 16-bit mono at 48 kHz: what the fake microphone plays, over and over. */
function tono(): string {
  const muestras = 96_000;
  const wav = Buffer.alloc(44 + muestras * 2);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + muestras * 2, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(48_000, 24);
  wav.writeUInt32LE(96_000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(muestras * 2, 40);
  for (let i = 0; i < muestras; i++)
    wav.writeInt16LE(Math.round(12_000 * Math.sin((2 * Math.PI * 440 * i) / 48_000)), 44 + i * 2);
  const ruta = join(mkdtempSync(join(tmpdir(), "tono-")), "tono.wav");
  writeFileSync(ruta, wav);
  return ruta;
}

const sesion = usarNavegador([
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  `--use-file-for-fake-audio-capture=${tono()}`,
  "--autoplay-policy=no-user-gesture-required",
]);

const strip = (p: Page) => p.getByRole("group", { name: /Grabando una nota de voz/ });
const microfono = (p: Page) => p.getByRole("button", { name: "Grabar una nota de voz" });

/** Waits until the page's audio clock, which the page's fake clock does not touch, has run `segundos` more. */
async function dejarSonar(p: Page, segundos: number): Promise<void> {
  const desde = await p.evaluate(async () => {
    const w = window as unknown as { __reloj?: AudioContext };
    w.__reloj ??= new AudioContext();
    await w.__reloj.resume();
    return w.__reloj.currentTime;
  });
  await expect
    .poll(() => p.evaluate(() => (window as unknown as { __reloj: AudioContext }).__reloj.currentTime), {
      timeout: POCO,
    })
    .toBeGreaterThanOrEqual(desde + segundos);
}

/** The decoded note: seconds of audio and its loudness (root mean square over full scale). */
function decodificar(ogg: Uint8Array): { segundos: number; rms: number } {
  const carpeta = mkdtempSync(join(tmpdir(), "nota-"));
  writeFileSync(join(carpeta, "nota.ogg"), ogg);
  execFileSync("gst-launch-1.0", [
    "-q",
    "filesrc",
    `location=${join(carpeta, "nota.ogg")}`,
    "!",
    "decodebin",
    "!",
    "audioconvert",
    "!",
    "audioresample",
    "!",
    "audio/x-raw,format=S16LE,channels=1,rate=16000",
    "!",
    "filesink",
    `location=${join(carpeta, "nota.raw")}`,
  ]);
  const crudo = readFileSync(join(carpeta, "nota.raw"));
  let suma = 0;
  for (let i = 0; i + 1 < crudo.length; i += 2) suma += (crudo.readInt16LE(i) / 32768) ** 2;
  const n = Math.floor(crudo.length / 2);
  return { segundos: statSync(join(carpeta, "nota.raw")).size / 32_000, rms: n > 0 ? Math.sqrt(suma / n) : 0 };
}

const notas = (s: Sesion) =>
  filas(
    s,
    "SELECT media_path, media_mime, media_size, media_segundos FROM dulvo_mensajes WHERE message_type = 'audio'" +
      " ORDER BY orden",
  );

/** The stored note's plain bytes, checked to decode to more than a second of the fake microphone's tone. */
async function notaSonora(s: Sesion, fila: Record<string, unknown>): Promise<Uint8Array> {
  expect(fila).toMatchObject({ media_mime: "audio/ogg; codecs=opus", media_segundos: 2 });
  const bytes = await clienteContenedor("medios", s.puente.invocar).leer(String(fila["media_path"]));
  expect(Buffer.from(bytes.subarray(0, 4)).toString("latin1")).toBe("OggS");
  const decodificada = decodificar(bytes);
  expect(decodificada.segundos).toBeGreaterThan(1);
  expect(decodificada.rms).toBeGreaterThan(0.05);
  return bytes;
}

describe("voice notes with Chromium's fake microphone", () => {
  it("drops 0.5 s, pauses on Enter, sends 1.2 s as 2 seconds of decodable Ogg Opus, and sends by itself at 5:00", async () => {
    const s = await sesion({ canal: true });
    const testigo = join(s.puente.datos, "testigo.jsonl");
    const p = await bandejaConCliente(s, testigo);
    await p.clock.install();
    const pausarReloj = async () => p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1_000);

    await pausarReloj();
    await microfono(p).click({ timeout: POCO });
    await strip(p).waitFor({ timeout: POCO });
    await p.clock.runFor(500);
    await strip(p).getByRole("button", { name: "Enviar" }).click();
    await microfono(p).waitFor({ timeout: POCO });

    await microfono(p).click();
    await strip(p).waitFor({ timeout: POCO });
    await p.clock.runFor(1_200);
    await dejarSonar(p, 1.2);
    await strip(p).getByRole("button", { name: "Pausar" }).focus();
    await p.keyboard.press("Enter");
    await strip(p).getByRole("button", { name: "Seguir" }).waitFor({ timeout: POCO });
    await expect.poll(() => p.getByRole("textbox", { name: "Mensaje" }).isVisible()).toBe(false);
    await p.screenshot({ path: rutaCaptura("voz-grabando.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "dark"));
    await p.screenshot({ path: rutaCaptura("voz-grabando-oscuro.png") });
    await p.evaluate(() => (document.documentElement.dataset["theme"] = "light"));
    await p.keyboard.press("Enter");
    await strip(p).getByRole("button", { name: "Pausar" }).waitFor({ timeout: POCO });
    await strip(p).focus();
    await p.keyboard.press("Enter");
    await microfono(p).waitFor({ timeout: POCO });

    await expect.poll(async () => (await notas(s)).length, { timeout: POCO }).toBe(1);
    const bytes = await notaSonora(s, (await notas(s))[0]!);
    await expect
      .poll(() => enviosAlHijo(testigo).map((e) => (e as Record<string, unknown>)["medio_bytes"]), { timeout: POCO })
      .toEqual([bytes.length]);

    await microfono(p).click();
    await strip(p).waitFor({ timeout: POCO });
    // The strip can show before its ticking clock is set up, and minutes run past an interval that is not there yet
    // would never reach the limit's tick: a second shown on the strip proves the clock ticks.
    await expect
      .poll(
        async () => {
          await p.clock.runFor(250);
          return strip(p).getByRole("timer").textContent();
        },
        { timeout: POCO },
      )
      .not.toBe("0:00");
    await p.clock.runFor(300_000);
    await microfono(p).waitFor({ timeout: POCO });
    await expect
      .poll(async () => (await notas(s)).map((n) => n["media_segundos"]), { timeout: POCO })
      .toEqual([2, 300]);
    await p.clock.resume();
  });

  it("keeps a note whole when the page asks the encoder for its header pages late", async () => {
    const s = await sesion({ canal: true });
    // A loaded machine can keep the page from hearing the encoder's "ready" for a while, during which any audio
    // already wired to the encoder is encoded ahead of the header pages the page asks for after it.
    await s.contexto.addInitScript(() => {
      // The real timer: the page's clock is a fake one below.
      const esperar = setTimeout;
      const escuchas = new WeakMap<object, EventListener>();
      // A port's own listeners are the event target's; these two stand in front of them.
      const diana = EventTarget.prototype;
      MessagePort.prototype.addEventListener = function (this: MessagePort, tipo: string, escucha: unknown) {
        if (tipo !== "message" || typeof escucha !== "function")
          return diana.addEventListener.call(this, tipo, escucha as never);
        const tarde: EventListener = (e) => {
          if ((e as MessageEvent<{ message?: string }>).data?.message === "ready")
            esperar(() => (escucha as EventListener).call(this, e), 1_500);
          else (escucha as EventListener).call(this, e);
        };
        escuchas.set(escucha, tarde);
        diana.addEventListener.call(this, tipo, tarde);
      };
      MessagePort.prototype.removeEventListener = function (this: MessagePort, tipo: string, escucha: unknown) {
        diana.removeEventListener.call(this, tipo, (escuchas.get(escucha as object) ?? escucha) as never);
      };
    });
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    await p.clock.install();
    await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1_000);

    await microfono(p).click({ timeout: POCO });
    await strip(p).waitFor({ timeout: POCO });
    await dejarSonar(p, 2.5);
    await p.clock.runFor(1_200);
    await strip(p).getByRole("button", { name: "Enviar" }).click();
    await expect.poll(async () => (await notas(s)).length, { timeout: POCO }).toBe(1);
    const fila = (await notas(s))[0]!;
    const nota = decodificar(await clienteContenedor("medios", s.puente.invocar).leer(String(fila["media_path"])));
    // All the audio since the take began; Chromium's noise suppression has turned the steady tone down by then.
    expect(nota.segundos).toBeGreaterThan(2);
    expect(nota.rms).toBeGreaterThan(0.01);
    await p.clock.resume();
  });

  it("records with the web view's own Opus encoder where the recorder library cannot run", async () => {
    const s = await sesion({ canal: true });
    // Without WebAssembly the library refuses to start; the page loads again inside the seeding below.
    await s.contexto.addInitScript(() => void Reflect.deleteProperty(globalThis, "WebAssembly"));
    const p = await bandejaConCliente(s, join(s.puente.datos, "testigo.jsonl"));
    expect(await p.evaluate(() => "WebAssembly" in globalThis)).toBe(false);
    await p.clock.install();
    await p.clock.pauseAt((await p.evaluate(() => Date.now())) + 1_000);

    await microfono(p).click({ timeout: POCO });
    await strip(p).waitFor({ timeout: POCO });
    await p.clock.runFor(1_200);
    await dejarSonar(p, 1.2);
    await strip(p).getByRole("button", { name: "Enviar" }).click();
    await expect.poll(async () => (await notas(s)).length, { timeout: POCO }).toBe(1);
    const bytes = await notaSonora(s, (await notas(s))[0]!);
    // Written by this program's own Ogg writer, not by the library.
    expect(Buffer.from(bytes).includes("OpusTags\x0b\x00\x00\x00tirsa-dulvo", 0, "latin1")).toBe(true);
    await p.clock.resume();
  });
});
