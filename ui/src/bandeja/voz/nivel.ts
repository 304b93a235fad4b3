// The level a meter shows, from an analyser's byte frequency values.

/** The level of a source from an analyser's byte frequencies: their mean over 128, at most 1. */
export function nivelDeFrecuencias(valores: Uint8Array): number {
  if (valores.length === 0) return 0;
  let suma = 0;
  for (const v of valores) suma += v;
  return Math.min(1, suma / valores.length / 128);
}
