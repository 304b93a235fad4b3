// A location the owner sends: the point checked and rounded, the labels cleaned as the bubble cleans them, the text
// that the thread and the customer's other devices show, and the raw form the core's pump reads to send it.

import { limpiarLugar, seisDecimales } from "./mensajesModelo";

export interface UbicacionEnvio {
  readonly lat: number;
  readonly lng: number;
  readonly name?: string | null;
  readonly address?: string | null;
}

export interface CrudoUbicacion {
  readonly degreesLatitude: number;
  readonly degreesLongitude: number;
  readonly name?: string;
  readonly address?: string;
}

/** The public map that the sent text links to; its `q` key carries the point. */
export const MAPA_PUNTO = "https://www.google.com/maps?q=";

export const PREFIJO_UBICACION = "[Se envió una ubicación]";

export function puntoValido(p: { readonly lat: unknown; readonly lng: unknown }): boolean {
  return (
    typeof p.lat === "number" &&
    typeof p.lng === "number" &&
    Number.isFinite(p.lat) &&
    Number.isFinite(p.lng) &&
    p.lat >= -90 &&
    p.lat <= 90 &&
    p.lng >= -180 &&
    p.lng <= 180
  );
}

export function redondearSeis(n: number): number {
  const r = Math.round(n * 1e6) / 1e6;
  return r === 0 ? 0 : r;
}

/** The raw location as stored in the message's metadata; labels that clean to nothing are left out. */
export function crudoUbicacion(u: UbicacionEnvio): CrudoUbicacion {
  const name = limpiarLugar(u.name);
  const address = limpiarLugar(u.address);
  return {
    degreesLatitude: redondearSeis(u.lat),
    degreesLongitude: redondearSeis(u.lng),
    ...(name !== null ? { name } : {}),
    ...(address !== null ? { address } : {}),
  };
}

/** The message's text: the prefix, then the labels, the coordinates and a map link joined by " · ". */
export function contenidoUbicacion(u: UbicacionEnvio): string {
  const crudo = crudoUbicacion(u);
  const lat = seisDecimales(crudo.degreesLatitude);
  const lng = seisDecimales(crudo.degreesLongitude);
  const etiquetas = [crudo.name, crudo.address].filter((t): t is string => t !== undefined).join(" — ");
  const partes = [etiquetas, lat + ", " + lng, MAPA_PUNTO + lat + "," + lng].filter((t) => t !== "");
  return PREFIJO_UBICACION + " " + partes.join(" · ");
}
