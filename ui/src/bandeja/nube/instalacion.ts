// Which institution this installation's cloud conversations belong to. The lookup has a time limit: a store that
// never answers must end in an error the owner can read, not in an endless "checking" line.

export const LIMITE_INSTALACION_MS = 4_000;

export type Instalacion =
  | { readonly tipo: "comprobando" }
  | { readonly tipo: "sin" }
  | { readonly tipo: "con"; readonly institucion: string }
  | { readonly tipo: "error"; readonly detalle: "tiempo" | "lectura" };

export type LeerInstitucion = () => Promise<string | null> | string | null;

/** A promise settled after `ms`, and the function that drops its timer once the race is over. */
export function plazoDe(ms: number): { readonly vencido: Promise<void>; readonly soltar: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const vencido = new Promise<void>((r) => {
    timer = setTimeout(r, ms);
  });
  return { vencido, soltar: () => clearTimeout(timer) };
}

/** The lookup, raced against `vencido`; a failure says only which kind it was (its cause goes to the log). */
export async function buscarInstalacion(
  leer: LeerInstitucion,
  vencido: Promise<void>,
  registrarFallo?: (detalle: unknown) => void,
): Promise<Instalacion> {
  const lectura = (async (): Promise<Instalacion> => {
    const institucion = await leer();
    return institucion ? { tipo: "con", institucion } : { tipo: "sin" };
  })();
  const tarde = vencido.then((): Instalacion => ({ tipo: "error", detalle: "tiempo" }));
  try {
    return await Promise.race([lectura, tarde]);
  } catch (e) {
    registrarFallo?.(e);
    return { tipo: "error", detalle: "lectura" };
  }
}
