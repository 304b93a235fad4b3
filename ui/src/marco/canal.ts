// The live WhatsApp state the header's light and the tray show, kept from the channel's periodic reads.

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
