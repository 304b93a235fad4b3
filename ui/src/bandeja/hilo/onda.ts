// The voice note's waveform: 65 bars from the first channel's peaks, decoded one file at a time near the visible
// area and remembered for the 200 most recently used files.

export const BARRAS = 65;
export const PISO = 0.12;
export const PLANA = 0.2;
export const ESPERA_DECODIFICAR_MS = 3_000;
export const TOPE_ONDAS = 200;

/** Each bar is its block's largest absolute sample raised to 0.55, never below 12 %. */
export function barrasDe(muestras: ArrayLike<number>, barras = BARRAS): number[] {
  const bloque = Math.floor(muestras.length / barras);
  const salida: number[] = [];
  for (let b = 0; b < barras; b++) {
    let pico = 0;
    for (let i = b * bloque; i < (b + 1) * bloque; i++) {
      const v = Math.abs(muestras[i] ?? 0);
      if (v > pico) pico = v;
    }
    salida.push(Math.max(PISO, Math.min(1, Math.pow(pico, 0.55))));
  }
  return salida;
}

export const barrasPlanas = (): number[] => new Array<number>(BARRAS).fill(PLANA);

export interface Onda {
  readonly barras: number[] | null;
  readonly duracion: number | null;
}

export type Decodificar = (bytes: ArrayBuffer) => Promise<{ muestras: Float32Array; duracion: number }>;

/** The window's audio decoder, or null where the window has none. */
export function decodificadorVentana(): Decodificar | null {
  const Ctor =
    (globalThis as { AudioContext?: typeof AudioContext }).AudioContext ??
    (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctor) return null;
  let contexto: AudioContext | null = null;
  return async (bytes) => {
    contexto ??= new Ctor();
    const audio = await contexto.decodeAudioData(bytes);
    return { muestras: audio.getChannelData(0), duracion: audio.duration };
  };
}

/** Decodings run one after another; one holds the queue until it ends or for at most 3,000 ms. */
export type ColaOndas = ReturnType<typeof crearColaOndas>;

export function crearColaOndas(decodificar: Decodificar | null, esperaMs = ESPERA_DECODIFICAR_MS) {
  const hechas = new Map<string, Onda>();
  const enCurso = new Map<string, Promise<Onda>>();
  let cola: Promise<unknown> = Promise.resolve();

  function recordar(clave: string, onda: Onda): Onda {
    hechas.delete(clave);
    hechas.set(clave, onda);
    while (hechas.size > TOPE_ONDAS) hechas.delete(hechas.keys().next().value!);
    return onda;
  }

  return {
    /** A remembered waveform, marked as the most recently used. */
    leida(clave: string): Onda | undefined {
      const onda = hechas.get(clave);
      if (onda) recordar(clave, onda);
      return onda;
    },
    pedir(clave: string, bytes: () => Promise<ArrayBuffer>): Promise<Onda> {
      const hecha = this.leida(clave);
      if (hecha) return Promise.resolve(hecha);
      const previa = enCurso.get(clave);
      if (previa) return previa;
      let liberar: () => void = () => undefined;
      const antes = cola;
      cola = new Promise<void>((listo) => (liberar = listo));
      const resultado = antes.then(async () => {
        const reloj = setTimeout(liberar, esperaMs);
        try {
          if (!decodificar) return recordar(clave, { barras: null, duracion: null });
          const { muestras, duracion } = await decodificar(await bytes());
          return recordar(clave, { barras: barrasDe(muestras), duracion: Number.isFinite(duracion) ? duracion : null });
        } catch {
          return recordar(clave, { barras: null, duracion: null });
        } finally {
          clearTimeout(reloj);
          liberar();
        }
      });
      enCurso.set(clave, resultado);
      void resultado.finally(() => enCurso.delete(clave));
      return resultado;
    },
  };
}
