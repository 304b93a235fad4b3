// One voice-note recording over a microphone adapter: its clock (pauses do not count), its level, and the note it
// yields when it ends. A recording cancelled while the adapter stops yields nothing.

export type CausaMicrofono = "sin_permiso" | "sin_microfono" | "otro";

export class MicrofonoNegado extends Error {
  constructor(readonly causa: CausaMicrofono) {
    super("no se pudo usar el micrófono: " + causa);
    this.name = "MicrofonoNegado";
  }
}

/** The cause of a failure to open the microphone, from the web view's error name. */
export function causaMicrofono(fallo: unknown): CausaMicrofono {
  const nombre = typeof fallo === "object" && fallo !== null && "name" in fallo ? String(fallo.name) : "";
  if (nombre === "NotAllowedError" || nombre === "SecurityError") return "sin_permiso";
  // WebKitGTK answers OverconstrainedError when there is no capture device at all.
  if (nombre === "NotFoundError" || nombre === "OverconstrainedError") return "sin_microfono";
  return "otro";
}

/** The microphone as a recording uses it; `stop` yields every encoded byte. */
export interface AdaptadorMicrofono {
  start(): void | Promise<void>;
  pause(): void | Promise<void>;
  resume(): void | Promise<void>;
  stop(): Promise<Uint8Array>;
  cancel(): void | Promise<void>;
  nivel(): number;
}

export const MINIMO_MS = 700;
export const MAXIMO_MS = 300_000;

export interface NotaDeVoz {
  readonly bytes: Uint8Array;
  readonly segundos: number;
}

export type EstadoGrabacion = "inactivo" | "grabando" | "pausado";

/** Whole seconds of a recording, rounded up, from 1 to 300. */
export function segundosDe(ms: number): number {
  return Math.min(300, Math.max(1, Math.ceil(ms / 1000)));
}

/** The strip's clock: minutes and two-digit seconds. */
export function textoReloj(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export interface Grabacion {
  readonly estado: () => EstadoGrabacion;
  empezar(): Promise<void>;
  pausar(): Promise<void>;
  seguir(): Promise<void>;
  cancelar(): Promise<void>;
  terminar(): Promise<NotaDeVoz | null>;
  milisegundos(): number;
  nivel(): number;
}

export function crearGrabacion(
  adaptador: AdaptadorMicrofono,
  reloj: () => number = () => performance.now(),
): Grabacion {
  let estado: EstadoGrabacion = "inactivo";
  let acumulado = 0;
  let desde: number | null = null;
  let generacion = 0;

  const milisegundos = () => acumulado + (desde === null ? 0 : reloj() - desde);
  const reiniciar = () => {
    estado = "inactivo";
    acumulado = 0;
    desde = null;
  };

  return {
    estado: () => estado,
    empezar: async () => {
      if (estado !== "inactivo") throw new Error("ya hay una grabación en curso");
      await adaptador.start();
      generacion++;
      estado = "grabando";
      acumulado = 0;
      desde = reloj();
    },
    pausar: async () => {
      if (estado !== "grabando") return;
      await adaptador.pause();
      acumulado = milisegundos();
      desde = null;
      estado = "pausado";
    },
    seguir: async () => {
      if (estado !== "pausado") return;
      await adaptador.resume();
      desde = reloj();
      estado = "grabando";
    },
    cancelar: async () => {
      if (estado === "inactivo") return;
      generacion++;
      reiniciar();
      await adaptador.cancel();
    },
    terminar: async () => {
      if (estado === "inactivo") return null;
      const propia = generacion;
      const ms = milisegundos();
      const bytes = await adaptador.stop();
      if (generacion !== propia) return null;
      reiniciar();
      if (ms < MINIMO_MS || bytes.length === 0) return null;
      return { bytes, segundos: segundosDe(ms) };
    },
    milisegundos,
    nivel: () => {
      if (estado !== "grabando") return 0;
      const n = adaptador.nivel();
      return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
    },
  };
}
