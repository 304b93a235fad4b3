export const CATEGORIAS: readonly string[];
export function lineasDelCatalogo(datosEs: unknown, datosEn: unknown, mensajes: unknown): Record<string, string>;
export function modulo(lineas: Record<string, string>): string;
