// The owner's order of the contact card's sections and whether the card is open, kept in browser storage.

export const SECCIONES = [
  "contacto",
  "intereses",
  "urgencia",
  "cierre",
  "personalidad",
  "seguimiento",
  "observaciones",
] as const;
export type Seccion = (typeof SECCIONES)[number];

export const CLAVE_ORDEN = "tirsa-dulvo-ficha-orden";
export const CLAVE_ABIERTA = "tirsa-dulvo-ficha-abierta";

/** The known keys in the stored order without repeats, then the missing ones in the default order. */
export function leerOrden(texto: string | null): Seccion[] {
  let guardado: unknown;
  try {
    guardado = texto === null ? null : JSON.parse(texto);
  } catch {
    guardado = null;
  }
  const orden: Seccion[] = [];
  if (Array.isArray(guardado))
    for (const k of guardado)
      if (SECCIONES.includes(k as Seccion) && !orden.includes(k as Seccion)) orden.push(k as Seccion);
  for (const k of SECCIONES) if (!orden.includes(k)) orden.push(k);
  return orden;
}

export const esOrdenOriginal = (orden: readonly Seccion[]) => orden.every((k, i) => SECCIONES[i] === k);

/** `orden` with `desde` moved to the place of `hasta`. */
export function mover(orden: readonly Seccion[], desde: Seccion, hasta: Seccion): Seccion[] {
  const resto = orden.filter((k) => k !== desde);
  const i = orden.indexOf(hasta);
  resto.splice(i, 0, desde);
  return resto;
}

function leer(clave: string): string | null {
  try {
    return localStorage.getItem(clave);
  } catch {
    return null;
  }
}

function escribir(clave: string, valor: string): void {
  try {
    if (localStorage.getItem(clave) !== valor) localStorage.setItem(clave, valor);
  } catch {
    // a page without storage keeps the choice for this view only
  }
}

export const ordenGuardado = () => leerOrden(leer(CLAVE_ORDEN));
export const guardarOrden = (orden: readonly Seccion[]) => escribir(CLAVE_ORDEN, JSON.stringify(orden));
export const fichaAbiertaGuardada = () => leer(CLAVE_ABIERTA) !== "cerrada";
export const guardarFichaAbierta = (abierta: boolean) => escribir(CLAVE_ABIERTA, abierta ? "abierta" : "cerrada");
