// A read that meets a busy or briefly unavailable store gets two more chances before its failure is shown.

/** Pauses before the second and the third attempt. */
const PAUSAS_MS = [200, 600] as const;

function cancelacion(senal: AbortSignal): unknown {
  return senal.reason ?? new Error("lectura cancelada");
}

function comprobar(senal: AbortSignal | undefined): void {
  if (senal?.aborted) throw cancelacion(senal);
}

function pausa(ms: number, senal: AbortSignal | undefined): Promise<void> {
  return new Promise<void>((resolver, rechazar) => {
    if (senal?.aborted) {
      rechazar(cancelacion(senal));
      return;
    }
    const alAbortar = (): void => {
      clearTimeout(reloj);
      rechazar(cancelacion(senal as AbortSignal));
    };
    const reloj = setTimeout(() => {
      senal?.removeEventListener("abort", alAbortar);
      resolver();
    }, ms);
    senal?.addEventListener("abort", alAbortar, { once: true });
  });
}

/**
 * Runs `fn`, and when it fails tries again after 200 ms and then after 600 ms; the last failure is passed on.
 * An aborted `senal` ends the whole operation with its reason, also during a pause and over a late success.
 */
export async function reintentarLectura<T>(fn: () => Promise<T>, senal?: AbortSignal): Promise<T> {
  for (let intento = 0; ; intento++) {
    comprobar(senal);
    let resultado: T;
    try {
      resultado = await fn();
    } catch (fallo) {
      comprobar(senal);
      const espera = PAUSAS_MS[intento];
      if (espera === undefined) throw fallo;
      await pausa(espera, senal);
      continue;
    }
    comprobar(senal);
    return resultado;
  }
}
