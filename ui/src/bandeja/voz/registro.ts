// The page's open recording, at most one: what a way out of the conversation must pause, resume or discard first.

export interface OperacionesGrabacion {
  descartar(): Promise<void>;
  /** Pauses a running recording; true when it was running. */
  pausar(): Promise<boolean>;
  seguir(): Promise<void>;
}

export interface GrabacionRegistrada extends OperacionesGrabacion {
  readonly ticket: number;
}

let abierta: GrabacionRegistrada | null = null;
let tickets = 0;

/** Registers a recording for as long as it lasts; the answer takes it out (only if it is still the one). */
export function registrarGrabacion(ops: OperacionesGrabacion): () => void {
  const propia: GrabacionRegistrada = { ...ops, ticket: ++tickets };
  abierta = propia;
  return () => quitarGrabacion(propia.ticket);
}

/** Takes the recording of `ticket` out, if it is still the open one. */
export function quitarGrabacion(ticket: number): void {
  if (abierta?.ticket === ticket) abierta = null;
}

export function grabacionAbierta(): GrabacionRegistrada | null {
  return abierta;
}
