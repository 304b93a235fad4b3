// The cloud inbox's live stream, read through fetch with a streamed body because an EventSource cannot carry the
// bearer and institution headers. One subscription holds at most one connection; when it ends for any reason other
// than our own abort it comes back after a doubling wait, longer after an authentication refusal so that a dead
// session does not hammer the service.

import { encabezadosNube, type FuenteToken } from "./clienteBandeja";
import { K7_NUBE_URL } from "./bandeja";
import { eventoDeBloque, SeparadorBloques, type EventoNube } from "./bloquesSse";

export const TECHO_CABEZA_MS = 15_000;
export const VIVO_QUE_REINICIA_MS = 10_000;
const ESPERA_BASE_MS = 1_000;
const TECHO_ESPERA_MS = 30_000;
const TECHO_ESPERA_AUTENTICACION_MS = 300_000;

export function esperaDeReconexion(intentos: number, porAutenticacion: boolean): number {
  const techo = porAutenticacion ? TECHO_ESPERA_AUTENTICACION_MS : TECHO_ESPERA_MS;
  return Math.min(ESPERA_BASE_MS * 2 ** Math.min(intentos, 30), techo);
}

class FalloDeAviso extends Error {
  constructor(readonly estado: number) {
    super(`aviso en vivo no disponible (${estado})`);
  }
}

/** Subscribes to the live events of one institution; the returned function stops the subscription. */
export function suscribir(
  institucion: string,
  alEvento: (e: EventoNube) => void,
  alVivo: (vivo: boolean) => void,
  token: FuenteToken,
  base: string = K7_NUBE_URL,
): () => void {
  let parado = false;
  let intentos = 0;
  let reconexion: ReturnType<typeof setTimeout> | null = null;
  let actual: AbortController | null = null;

  const abrir = async () => {
    actual?.abort();
    const control = new AbortController();
    actual = control;
    let vivoDesde: number | null = null;
    let porAutenticacion = false;
    try {
      const e = await encabezadosNube(institucion, false, token);
      if ("impedimento" in e) throw new FalloDeAviso(401);
      if (parado || control !== actual) return;
      const cabeza = setTimeout(() => control.abort(), TECHO_CABEZA_MS);
      let r: Response;
      try {
        r = await fetch(`${base}/sse?institutionId=${encodeURIComponent(institucion)}`, {
          headers: { ...e.encabezados, Accept: "text/event-stream" },
          signal: control.signal,
        });
      } finally {
        clearTimeout(cabeza);
      }
      if (!r.ok || !r.body) {
        r.body?.cancel().catch(() => undefined);
        throw new FalloDeAviso(r.status);
      }
      vivoDesde = Date.now();
      alVivo(true);
      const lector = r.body.getReader();
      const texto = new TextDecoder();
      const separador = new SeparadorBloques();
      for (;;) {
        const { done, value } = await lector.read();
        if (done) break;
        for (const bloque of separador.empujar(texto.decode(value, { stream: true }))) {
          const evento = eventoDeBloque(bloque, institucion);
          if (!evento) continue;
          try {
            alEvento(evento);
          } catch {
            // A consumer's fault must not end the stream for the other events.
          }
        }
      }
    } catch (e) {
      if (e instanceof FalloDeAviso && (e.estado === 401 || e.estado === 403)) porAutenticacion = true;
    }
    // Our own aborts (a newer attempt, a stop) are no failure; the head timer's abort is.
    if (parado || control !== actual) return;
    control.abort();
    if (vivoDesde !== null && Date.now() - vivoDesde >= VIVO_QUE_REINICIA_MS) intentos = 0;
    alVivo(false);
    if (reconexion !== null) return;
    reconexion = setTimeout(
      () => {
        reconexion = null;
        void abrir();
      },
      esperaDeReconexion(intentos, porAutenticacion),
    );
    intentos += 1;
  };

  void abrir();
  return () => {
    parado = true;
    if (reconexion !== null) clearTimeout(reconexion);
    reconexion = null;
    actual?.abort();
  };
}
