// The owner's sends that the store does not hold yet, drawn by the thread's local bubble: "Guardando…" while the
// save runs; a rejected one keeps its text until the owner takes it back into the composer or discards it.

import { useSyncExternalStore } from "react";

import type { Mensaje } from "../../datos/mensajes";
import { BurbujaOptimista, type EntradaOptimista } from "../hilo/BurbujaOptimista";
import type { AlmacenOptimista, Optimista } from "./optimista";

function entradaDe(e: Optimista): EntradaOptimista {
  return {
    id: e.localId,
    texto: e.texto,
    mime: e.adjuntoMime,
    estado: e.estado === "escribiendo" ? "guardando" : "fallo",
    detalle: e.error && {
      clave: e.error.clave,
      valores: Object.fromEntries(Object.entries(e.error.valores ?? {}).map(([k, v]) => [k, String(v)])),
    },
  };
}

export function BurbujasOptimistas({
  optimista,
  conversacionId,
  cargados,
  motivoRecuperar,
  recuperar,
}: {
  readonly optimista: AlmacenOptimista;
  readonly conversacionId: string;
  /** The thread's loaded messages, where a quoted one must be for its text to come back. */
  readonly cargados: readonly Mensaje[];
  /** Why a rejected text cannot be taken back now (a key of the texts), or null. */
  readonly motivoRecuperar: (entrada: Optimista, cargados: readonly Mensaje[]) => string | null;
  readonly recuperar: (entrada: Optimista, cargados: readonly Mensaje[]) => void;
}) {
  const entradas = useSyncExternalStore(optimista.suscribir, () => optimista.de(conversacionId));
  return entradas.map((e) => (
    <BurbujaOptimista
      key={e.localId}
      entrada={entradaDe(e)}
      motivoRecuperar={() => motivoRecuperar(e, cargados)}
      recuperar={() => {
        if (motivoRecuperar(e, cargados) !== null) return;
        recuperar(e, cargados);
        optimista.quitar(e.localId);
      }}
      descartar={() => optimista.quitar(e.localId)}
    />
  ));
}
