// Tells the core the interface language (it writes its texts for the companion CRM in it). The store may not be ready
// when the page starts, so a failed report is tried again for a while; only the newest language is worth sending.

import type { Invocar } from "../datos/nucleo";

export const REINTENTOS_IDIOMA = 12;
export const PAUSA_IDIOMA_MS = 5_000;

const dormir = (ms: number): Promise<void> => new Promise((resolver) => setTimeout(resolver, ms));

/**
 * A reporter: each call sends `dulvo_idioma_ui` {idioma}; a failure is retried up to 12 times, 5,000 ms apart, and
 * then dropped. A newer call ends the retries of every older one. The promise settles when this report is done
 * with (sent, dropped or superseded); it never rejects.
 */
export function crearInformeIdioma(invocar: Invocar, esperar: (ms: number) => Promise<void> = dormir) {
  let vigente = 0;
  return async (idioma: string): Promise<void> => {
    const este = ++vigente;
    for (let intento = 0; ; intento++) {
      try {
        await invocar("dulvo_idioma_ui", { idioma });
        return;
      } catch {
        if (intento >= REINTENTOS_IDIOMA || este !== vigente) return;
      }
      await esperar(PAUSA_IDIOMA_MS);
      if (este !== vigente) return;
    }
  };
}
