// The microphone as the Opus recorder library gives it: one Ogg Opus file per recording, encoded in the web view.

import Recorder from "opus-recorder";
// The encoder worker is emitted with the build's own hashed name, so the two can never disagree.
import rutaCodificador from "opus-recorder/dist/encoderWorker.min.js?url";

import { causaMicrofono, MicrofonoNegado, type AdaptadorMicrofono } from "./grabacion";
import { abrirMicrofonoWebCodecs } from "./microfonoWebCodecs";
import { nivelDeFrecuencias } from "./nivel";

function unir(bloques: readonly Uint8Array[]): Uint8Array {
  const todo = new Uint8Array(bloques.reduce((n, b) => n + b.length, 0));
  let en = 0;
  for (const b of bloques) {
    todo.set(b, en);
    en += b.length;
  }
  return todo;
}

const crearRecorder = () =>
  new Recorder({ encoderPath: rutaCodificador, numberOfChannels: 1, encoderSampleRate: 16_000, streamPages: false });

const cerrar = (r: Recorder) => {
  try {
    void r.close().catch(() => undefined);
  } catch {
    // Already closed: nothing is left open.
  }
};

/**
 * Opens the microphone. Must be called inside the owner's click, before any await: the web view resumes the
 * recorder's audio only under a user gesture.
 */
export async function abrirMicrofono(): Promise<AdaptadorMicrofono> {
  let prueba: Recorder;
  let grabador: Recorder;
  let bloques: Uint8Array[] = [];
  let alParar: (() => void) | null = null;
  try {
    // The trial below has a recorder of its own. A stopped recorder leaves its audio flowing into the encoder, so
    // a take on it encodes audio before the page asks for the header pages; on a busy page that audio can come
    // first in the file, which no player then reads.
    prueba = crearRecorder();
    grabador = crearRecorder();
  } catch {
    // A view without what the library needs (WebAssembly, say) records with its own Opus encoder; the audio
    // context is made here, still inside the click.
    return abrirMicrofonoWebCodecs(new AudioContext());
  }
  // The take's audio is resumed here, inside the click, since it starts only after the trial.
  void grabador.audioContext?.resume().catch(() => undefined);
  grabador.ondataavailable = (datos) => void bloques.push(new Uint8Array(datos));
  grabador.onstop = () => {
    const a = alParar;
    alParar = null;
    a?.();
  };
  try {
    // A start and stop at once asks for the permission and proves the device opens.
    await prueba.start();
    await prueba.stop();
  } catch (fallo) {
    cerrar(grabador);
    throw fallo instanceof MicrofonoNegado ? fallo : new MicrofonoNegado(causaMicrofono(fallo));
  } finally {
    cerrar(prueba);
  }

  // The whole file arrives just before the recorder says it stopped; a recorder already stopped says nothing.
  function pararYEsperar(): Promise<void> {
    if (grabador.state !== "recording" && grabador.state !== "paused") return Promise.resolve();
    const parado = new Promise<void>((resolver) => (alParar = resolver));
    return grabador.stop().then(() => parado);
  }

  let fuente: AudioNode | undefined;
  let analizador: AnalyserNode | null = null;
  let valores = new Uint8Array(0);

  return {
    start: () => grabador.start(),
    pause: () => grabador.pause(),
    resume: () => grabador.resume(),
    stop: async () => {
      await pararYEsperar();
      const todo = unir(bloques);
      bloques = [];
      cerrar(grabador);
      return todo;
    },
    cancel: async () => {
      try {
        await grabador.stop();
      } finally {
        bloques = [];
        cerrar(grabador);
      }
    },
    nivel: () => {
      const actual = grabador.sourceNode;
      const contexto = grabador.audioContext;
      if (!actual || !contexto) return 0;
      if (actual !== fuente || !analizador) {
        try {
          analizador = contexto.createAnalyser();
          analizador.fftSize = 64;
          actual.connect(analizador);
          fuente = actual;
          valores = new Uint8Array(analizador.frequencyBinCount);
        } catch {
          analizador = null;
          return 0;
        }
      }
      analizador.getByteFrequencyData(valores);
      return nivelDeFrecuencias(valores);
    },
  };
}
