// Waiting on the core with a ceiling: a state that takes too long to come counts as unknown.

/** How long the channel's state may take before it counts as unknown. */
export const LIMITE_ESTADO_CANAL_MS = 1_500;

/** Settles with `promesa`'s value, or with null when it fails or takes longer than `ms`. */
export function conLimite<T>(promesa: Promise<T>, ms: number): Promise<T | null> {
  return new Promise((resolver) => {
    const reloj = setTimeout(() => resolver(null), ms);
    promesa.then(
      (valor) => {
        clearTimeout(reloj);
        resolver(valor);
      },
      () => {
        clearTimeout(reloj);
        resolver(null);
      },
    );
  });
}
