// The microphone through the web view's own Opus encoder (WebCodecs), for a view where the Opus recorder library
// cannot run: the captured samples go to an AudioEncoder and its packets into one Ogg Opus file.

import { causaMicrofono, MicrofonoNegado, type AdaptadorMicrofono } from "./grabacion";
import { nivelDeFrecuencias } from "./nivel";
import { escribirOggOpus, type PaqueteOpus } from "./oggOpus";

// libopus's own look-ahead at 48 kHz, when the encoder does not say its pre-skip.
const PRE_SKIP_OPUS = 312;

function preSkipDe(descripcion: AllowSharedBufferSource | undefined): number | null {
  if (!descripcion) return null;
  const b = ArrayBuffer.isView(descripcion)
    ? new Uint8Array(descripcion.buffer, descripcion.byteOffset, descripcion.byteLength)
    : new Uint8Array(descripcion);
  if (b.length < 12 || new TextDecoder().decode(b.subarray(0, 8)) !== "OpusHead") return null;
  return b[10]! | (b[11]! << 8);
}

/** `contexto` is made inside the owner's click, so the web view lets it run. */
export async function abrirMicrofonoWebCodecs(contexto: AudioContext): Promise<AdaptadorMicrofono> {
  const reanudado = contexto.resume();
  let flujo: MediaStream;
  try {
    if (typeof AudioEncoder === "undefined") throw new Error("sin codificador de audio");
    const ajustes: AudioEncoderConfig = { codec: "opus", sampleRate: contexto.sampleRate, numberOfChannels: 1 };
    if (!(await AudioEncoder.isConfigSupported(ajustes)).supported) throw new Error("sin codificador Opus");
    flujo = await navigator.mediaDevices.getUserMedia({ audio: true });
    await reanudado;
  } catch (fallo) {
    void contexto.close().catch(() => undefined);
    throw new MicrofonoNegado(causaMicrofono(fallo));
  }

  const tasa = contexto.sampleRate;
  let paquetes: PaqueteOpus[] = [];
  let preSkip = PRE_SKIP_OPUS;
  let falloCodificador: unknown = null;
  const crearCodificador = () => {
    const c = new AudioEncoder({
      output: (trozo, meta) => {
        const datos = new Uint8Array(trozo.byteLength);
        trozo.copyTo(datos);
        paquetes.push({ datos, muestras: Math.round(((trozo.duration ?? 20_000) * 48_000) / 1_000_000) });
        const dicho = preSkipDe(meta?.decoderConfig?.description);
        if (dicho !== null) preSkip = dicho;
      },
      error: (e) => void (falloCodificador = e),
    });
    c.configure({ codec: "opus", sampleRate: tasa, numberOfChannels: 1 });
    return c;
  };
  let codificador = crearCodificador();

  const fuente = contexto.createMediaStreamSource(flujo);
  const analizador = contexto.createAnalyser();
  analizador.fftSize = 64;
  const valores = new Uint8Array(analizador.frequencyBinCount);
  fuente.connect(analizador);
  // A script processor runs in both engines without a module file of its own; its output stays silent.
  const procesador = contexto.createScriptProcessor(4096, 1, 1);
  let grabando = false;
  let muestras = 0;
  procesador.onaudioprocess = (e) => {
    if (!grabando || codificador.state !== "configured") return;
    const datos = new Float32Array(e.inputBuffer.getChannelData(0));
    const trozo = new AudioData({
      format: "f32-planar",
      sampleRate: tasa,
      numberOfFrames: datos.length,
      numberOfChannels: 1,
      timestamp: Math.round((muestras * 1_000_000) / tasa),
      data: datos,
    });
    muestras += datos.length;
    codificador.encode(trozo);
    trozo.close();
  };
  fuente.connect(procesador);
  procesador.connect(contexto.destination);

  const cerrar = () => {
    grabando = false;
    procesador.onaudioprocess = null;
    fuente.disconnect();
    procesador.disconnect();
    for (const pista of flujo.getTracks()) pista.stop();
    if (codificador.state !== "closed") codificador.close();
    void contexto.close().catch(() => undefined);
  };

  return {
    start: () => {
      paquetes = [];
      muestras = 0;
      if (codificador.state === "closed") codificador = crearCodificador();
      grabando = true;
    },
    pause: () => void (grabando = false),
    resume: () => void (grabando = true),
    stop: async () => {
      grabando = false;
      try {
        if (codificador.state === "configured") await codificador.flush();
      } finally {
        cerrar();
      }
      if (falloCodificador !== null) throw falloCodificador instanceof Error ? falloCodificador : new Error("Opus");
      const todos = paquetes;
      paquetes = [];
      return todos.length === 0
        ? new Uint8Array(0)
        : escribirOggOpus(todos, { canales: 1, preSkip, tasaEntrada: tasa });
    },
    cancel: () => {
      paquetes = [];
      cerrar();
    },
    nivel: () => {
      analizador.getByteFrequencyData(valores);
      return nivelDeFrecuencias(valores);
    },
  };
}
