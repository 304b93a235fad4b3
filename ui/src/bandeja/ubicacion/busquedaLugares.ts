// Place search and reverse lookup through the cloud inbox, with the signed-in account's token (the cloud request
// function gives up after its own ceiling). Only well-formed places with a possible point are taken.

import { puntoValido } from "../../datos/ubicacion";
import type { ResultadoPeticion } from "../../nube/sesion";
import type { Punto } from "./coordenadas";

export type PedirBandeja = (metodo: "GET", ruta: string) => Promise<ResultadoPeticion>;

export interface Lugar {
  readonly lat: number;
  readonly lng: number;
  readonly name: string;
  readonly address: string;
}

export class BusquedaNoDisponible extends Error {
  constructor(readonly clase: string) {
    super(`la búsqueda de lugares no está disponible (${clase})`);
    this.name = "BusquedaNoDisponible";
  }
}

export const TOPE_RESULTADOS = 5;

export type PedidoBusqueda =
  | { readonly tipo: "lugar"; readonly q: string; readonly lang: string; readonly referencia: Punto | null }
  | { readonly tipo: "zona"; readonly q: string; readonly lang: string; readonly alternativa: string | null };

function lugarDe(v: unknown): Lugar | null {
  if (typeof v !== "object" || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o["name"] !== "string" || typeof o["address"] !== "string") return null;
  const punto = { lat: o["lat"], lng: o["lng"] };
  if (!puntoValido(punto)) return null;
  return { lat: punto.lat as number, lng: punto.lng as number, name: o["name"], address: o["address"] };
}

const tresDecimales = (n: number) => String(Math.round(n * 1000) / 1000);

export async function buscarLugares(pedir: PedirBandeja, p: PedidoBusqueda): Promise<Lugar[]> {
  const params = new URLSearchParams({ q: p.q, lang: p.lang || "es" });
  if (p.tipo === "lugar" && p.referencia) {
    params.set("lat", tresDecimales(p.referencia.lat));
    params.set("lng", tresDecimales(p.referencia.lng));
  }
  if (p.tipo === "zona") {
    params.set("tipo", "zona");
    if (p.alternativa) params.set("alternativa", p.alternativa);
  }
  const r = await pedir("GET", "/chat/location/search?" + params.toString());
  if (!("respuesta" in r)) throw new BusquedaNoDisponible(r.clase);
  const cuerpo = r.respuesta.cuerpo as { resultados?: unknown } | null;
  const resultados = cuerpo && typeof cuerpo === "object" ? cuerpo.resultados : undefined;
  if (!Array.isArray(resultados)) throw new BusquedaNoDisponible("inesperado");
  return resultados
    .map(lugarDe)
    .filter((l): l is Lugar => l !== null)
    .slice(0, TOPE_RESULTADOS);
}

/** The place at a point, or null on any failure: a missing name never stops a send. */
export async function lugarEn(pedir: PedirBandeja, punto: Punto, lang: string): Promise<Lugar | null> {
  if (!puntoValido(punto)) return null;
  const params = new URLSearchParams({ lat: String(punto.lat), lng: String(punto.lng), lang: lang || "es" });
  try {
    const r = await pedir("GET", "/chat/location/reverse?" + params.toString());
    if (!("respuesta" in r)) return null;
    const cuerpo = r.respuesta.cuerpo as { resultado?: unknown } | null;
    return cuerpo && typeof cuerpo === "object" ? lugarDe(cuerpo.resultado) : null;
  } catch {
    return null;
  }
}
