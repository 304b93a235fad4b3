// The live WhatsApp state the header's light and the tray show, kept from the channel's periodic reads.

import { conLimite, LIMITE_ESTADO_CANAL_MS } from "../datos/limite";

export type EstadoVivo = "vinculado" | "desvinculado" | "desconocido";

export interface EstadoCanal {
  readonly estado: EstadoVivo;
  /** Whether a saved session has been seen since start, so that its loss reads as unlinked, not unknown. */
  readonly habiaSesion: boolean;
}

export const CANAL_INICIAL: EstadoCanal = { estado: "desconocido", habiaSesion: false };

export const PERIODO_CANAL_MS = 2_000;

/** The next state after one read; `respuesta` is null when the read failed or took too long. */
export function siguienteEstadoCanal(previo: EstadoCanal, respuesta: unknown): EstadoCanal {
  if (respuesta === null || typeof respuesta !== "object") return { ...previo, estado: "desconocido" };
  const { sesionGuardada, vinculado } = respuesta as { sesionGuardada?: unknown; vinculado?: unknown };
  if (typeof sesionGuardada !== "boolean") return previo;
  if (sesionGuardada) {
    if (typeof vinculado === "boolean") return { estado: vinculado ? "vinculado" : "desvinculado", habiaSesion: true };
    return { ...previo, habiaSesion: true };
  }
  return { ...previo, estado: previo.habiaSesion ? "desvinculado" : "desconocido" };
}

/**
 * Reads the channel's state now, every `PERIODO_CANAL_MS` and whenever the window comes back, one read at a time,
 * handing each answer (null when it failed or took too long) to `alLeer` until the returned stop is called.
 */
export function vigilarCanal(
  invocar: (comando: string) => Promise<unknown>,
  alLeer: (respuesta: unknown) => void,
): () => void {
  let vigente = true;
  let leyendo = false;
  const leer = async (): Promise<void> => {
    if (leyendo) return;
    leyendo = true;
    const respuesta = await conLimite(invocar("dulvo_transporte_estado"), LIMITE_ESTADO_CANAL_MS);
    leyendo = false;
    if (vigente) alLeer(respuesta);
  };
  void leer();
  const reloj = setInterval(() => void leer(), PERIODO_CANAL_MS);
  const alVolver = (): void => {
    if (document.visibilityState === "visible") void leer();
  };
  window.addEventListener("focus", alVolver);
  document.addEventListener("visibilitychange", alVolver);
  return () => {
    vigente = false;
    clearInterval(reloj);
    window.removeEventListener("focus", alVolver);
    document.removeEventListener("visibilitychange", alVolver);
  };
}
