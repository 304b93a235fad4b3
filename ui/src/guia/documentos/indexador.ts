// The core indexer's state as the progress cards read it, its poller and the watcher that notices a list that has
// stopped moving.

import { useEffect, useState } from "react";

import { repetirVisible, unaVezVisible } from "../../datos/visible";
import type { Invocar } from "../../datos/nucleo";
import { useUltimo } from "../ultimo";

export type FaseTrabajo = "leyendo" | "preparando_lector" | "reconociendo" | "vectorizando";

export interface EstadoIndexador {
  readonly vivo: boolean;
  readonly trabajo: { readonly documento: string; readonly fase: FaseTrabajo; readonly desdeMs: number } | null;
  readonly modelo: {
    /** "sin_modelo" (this version brings none), "sin_iniciar", "descargando", "listo" or "fallo". */
    readonly estado: string;
    readonly bytes: number;
    readonly total: number;
    readonly quietoMs: number | null;
  } | null;
}

const FASES: readonly string[] = ["leyendo", "preparando_lector", "reconociendo", "vectorizando"];

function objeto(v: unknown): Record<string, unknown> | null {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

function cifra(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0;
}

/** Reads the core's answer; anything unusable in it counts as absent, an answer that is no object as none. */
export function leerEstadoIndexador(respuesta: unknown): EstadoIndexador | null {
  const r = objeto(respuesta);
  if (!r) return null;
  const t = objeto(r["trabajo"]);
  const m = objeto(r["modelo"]);
  return {
    vivo: r["vivo"] === true,
    trabajo:
      t && typeof t["fase"] === "string" && FASES.includes(t["fase"])
        ? {
            documento: typeof t["documento"] === "string" ? t["documento"] : "",
            fase: t["fase"] as FaseTrabajo,
            desdeMs: cifra(t["desdeMs"]),
          }
        : null,
    modelo:
      m && typeof m["estado"] === "string"
        ? {
            estado: m["estado"],
            bytes: cifra(m["bytes"]),
            total: cifra(m["total"]),
            quietoMs: typeof m["quietoMs"] === "number" && Number.isFinite(m["quietoMs"]) ? cifra(m["quietoMs"]) : null,
          }
        : null,
  };
}

export interface OperacionesIndexador {
  readonly estado: () => Promise<EstadoIndexador | null>;
  /** False when the previous download still holds its turn. */
  readonly reintentarModelo: () => Promise<boolean>;
}

export function operacionesIndexador(invocar: Invocar): OperacionesIndexador {
  return {
    estado: async () => leerEstadoIndexador(await invocar("dulvo_indexador_estado")),
    reintentarModelo: async () => (await invocar("dulvo_modelo_reintentar")) !== false,
  };
}

export const PERIODO_INDEXADOR_MS = 2_000;

/**
 * Whether the model's last state can still change by itself or by a retry: a download under way or failed. A
 * version without a model ("sin_modelo") never changes, and is not worth another read.
 */
function modeloVisible(estado: EstadoIndexador | null): boolean {
  const e = estado?.modelo?.estado;
  return e === "descargando" || e === "fallo";
}

/**
 * The indexer's last state while `activo`, or while the model download it last showed is under way or failed
 * (not while it shows a version without a model). One read at a time; a failed read gives none.
 */
export function useSondeoIndexador(
  leer: (() => Promise<EstadoIndexador | null>) | undefined,
  activo: boolean,
): EstadoIndexador | null {
  const [estado, setEstado] = useState<EstadoIndexador | null>(null);
  const sigue = (activo || modeloVisible(estado)) && leer !== undefined;
  useEffect(() => {
    if (!sigue || !leer) return;
    let vivo = true;
    const parar = repetirVisible(
      () =>
        leer().then(
          (e) => {
            if (vivo) setEstado(e);
          },
          () => {
            if (vivo) setEstado(null);
          },
        ),
      PERIODO_INDEXADOR_MS,
      { ahora: true },
    );
    return () => {
      vivo = false;
      parar();
    };
  }, [sigue, leer]);
  return estado;
}

export const TICKS_DEMORA = 30;

export interface Demora {
  readonly quietos: number;
  readonly demorado: boolean;
}

const SIN_DEMORA: Demora = { quietos: 0, demorado: false };

/**
 * While `activo`, every 2,000 visible milliseconds re-reads the list through `releer` and counts the ticks in a
 * row on which `firma` did not change; thirty of them (a minute) make the list `demorado`.
 */
export function useVigiaDemora(activo: boolean, firma: string, releer: () => void): Demora {
  const [demora, setDemora] = useState<Demora>(SIN_DEMORA);
  const firmaVigente = useUltimo(firma);
  const releerVigente = useUltimo(releer);

  useEffect(() => {
    if (!activo) return;
    // The list as it stood when the watch began is the first tick's comparison.
    let anterior = firmaVigente.current;
    let quietos = 0;
    let parar = (): void => undefined;
    const tick = (): void => {
      releerVigente.current();
      const ahora = firmaVigente.current;
      quietos = ahora === anterior ? quietos + 1 : 0;
      anterior = ahora;
      setDemora({ quietos, demorado: quietos >= TICKS_DEMORA });
      parar = unaVezVisible(tick, PERIODO_INDEXADOR_MS);
    };
    parar = unaVezVisible(tick, PERIODO_INDEXADOR_MS);
    return () => {
      parar();
      setDemora(SIN_DEMORA);
    };
  }, [activo, firmaVigente, releerVigente]);

  return activo ? demora : SIN_DEMORA;
}
