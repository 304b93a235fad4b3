// The sends the page is saving, shown in the thread before the store has them; a rejected one keeps the owner's
// text so it can be taken back into the composer. Never stored: a reload loses them, the draft was moved out.

import type { TextoFallo } from "./envioManual";

export interface Optimista {
  readonly localId: string;
  readonly conversacionId: string;
  readonly texto: string;
  readonly citaId: string | null;
  readonly adjuntoMime: string | null;
  readonly estado: "escribiendo" | "rechazado";
  readonly error: TextoFallo | null;
}

const VACIA: readonly Optimista[] = [];

export function crearOptimista() {
  let n = 0;
  let entradas: readonly Optimista[] = [];
  const oyentes = new Set<() => void>();
  const porConversacion = new Map<string, readonly Optimista[]>();

  function poner(nuevas: readonly Optimista[]): void {
    entradas = nuevas;
    porConversacion.clear();
    oyentes.forEach((f) => f());
  }
  const quitar = (localId: string) => poner(entradas.filter((e) => e.localId !== localId));

  return {
    suscribir: (f: () => void): (() => void) => {
      oyentes.add(f);
      return () => oyentes.delete(f);
    },
    pintar(conversacionId: string, texto: string, citaId: string | null, adjuntoMime: string | null): string {
      n += 1;
      const localId = "opt-" + n;
      poner([...entradas, { localId, conversacionId, texto, citaId, adjuntoMime, estado: "escribiendo", error: null }]);
      return localId;
    },
    reconciliar: quitar,
    quitar,
    rechazar(localId: string, error: TextoFallo | null): void {
      poner(entradas.map((e) => (e.localId === localId ? { ...e, estado: "rechazado" as const, error } : e)));
    },
    conversacionDe: (localId: string): string | null =>
      entradas.find((e) => e.localId === localId)?.conversacionId ?? null,
    /** One list per conversation, the same object until something changes, so views can compare it. */
    de(conversacionId: string): readonly Optimista[] {
      let lista = porConversacion.get(conversacionId);
      if (!lista) {
        const propias = entradas.filter((e) => e.conversacionId === conversacionId);
        lista = propias.length > 0 ? propias : VACIA;
        porConversacion.set(conversacionId, lista);
      }
      return lista;
    },
  };
}

export type AlmacenOptimista = ReturnType<typeof crearOptimista>;
