// Whether the AI or a person answers the open conversation, kept fresh while it is shown: read on opening, on a new
// message, on the agent's AI switch, whenever the conversation list changed (its own actions hand conversations
// back) and every 30 s while a person has it. Reads and changes are numbered, so a late
// answer never undoes a newer one on screen.

import { useCallback, useEffect, useRef, useState } from "react";

import type { EstadoAutomatico, Espera, ResultadoCambio, Traspaso } from "../../datos/conversacionesAcciones";
import { escucharIaGeneral } from "../../datos/difusionIa";
import { repetirVisible } from "../../datos/visible";

export interface PuertoAutomatico {
  readonly leer: (conversacionId: string) => Promise<EstadoAutomatico | null>;
  readonly cambiar: (conversacionId: string, automatic: boolean) => Promise<ResultadoCambio>;
  readonly traspaso: (conversacionId: string) => Promise<Traspaso | null>;
  readonly espera?: (conversacionId: string) => Promise<Espera | null>;
}

export interface EstadoBanda {
  readonly estado: EstadoAutomatico | null;
  readonly traspaso: Traspaso | null;
  readonly espera: Espera | null;
  readonly cargando: boolean;
  readonly ausente: boolean;
  readonly error: "leer" | "cambiar" | null;
  readonly cambiando: boolean;
  /** When the last good read happened; the waiting time counts up to it. */
  readonly ahora: number;
}

export interface Banda extends EstadoBanda {
  /** The AI answers this chat: the composer steps aside. */
  readonly iaContesta: boolean;
  readonly cambiar: (automatic: boolean) => void;
}

export const REFRESCO_MANUAL_MS = 30_000;

interface Opciones {
  readonly puerto: PuertoAutomatico | null;
  readonly conversacionId: string | null;
  /** Stops the reply the AI may be composing; the sequence travels for the caller's sake, the core needs none. */
  readonly cancelarMotor: (conversacionId: string, seq: number) => Promise<unknown>;
  /** After a change the store took: the conversation list reads again. */
  readonly alCambiar?: () => void;
  /** After a done change to manual: the composer takes the focus. */
  readonly alTomar?: () => void;
  /** Calls back on each new message of this conversation; yields the function that stops it. */
  readonly suscribirNuevo?: (conversacionId: string, oyente: () => void) => () => void;
  /** Calls back whenever the conversation list read its rows again; yields the function that stops it. */
  readonly suscribirLista?: (oyente: () => void) => () => void;
}

const INICIAL: EstadoBanda = {
  estado: null,
  traspaso: null,
  espera: null,
  cargando: true,
  ausente: false,
  error: null,
  cambiando: false,
  ahora: 0,
};

const sinFallo = <T>(p: Promise<T | null> | undefined): Promise<T | null> =>
  (p ?? Promise.resolve(null)).catch(() => null);

export function useBandaAutomatica(op: Opciones): Banda {
  const { puerto, conversacionId: id, suscribirNuevo, suscribirLista } = op;
  const [banda, setBanda] = useState<EstadoBanda & { readonly id: string | null }>({ ...INICIAL, id });
  // A state left by the previously open conversation counts as none.
  const de = useCallback(
    (b: EstadoBanda & { readonly id: string | null }) => (b.id === id ? b : { ...INICIAL, id }),
    [id],
  );
  const turno = useRef(0);
  const cambiando = useRef(false);
  // The callbacks may be new functions on every render; the reads must not start again because of that.
  const ultimas = useRef(op);
  useEffect(() => {
    ultimas.current = op;
  });

  const leer = useCallback(
    (refresco: boolean): Promise<void> => {
      if (!puerto || id === null) return Promise.resolve();
      if (refresco && cambiando.current) return Promise.resolve();
      const n = ++turno.current;
      return Promise.allSettled([puerto.leer(id), sinFallo(puerto.traspaso(id)), sinFallo(puerto.espera?.(id))]).then(
        ([estado, traspaso, espera]) => {
          if (n !== turno.current) return;
          if (estado.status === "rejected") {
            // A failed refresh keeps the last good state; only a first read shows the failure.
            if (!refresco) setBanda((b) => ({ ...de(b), cargando: false, error: "leer" }));
            return;
          }
          const valor = estado.value;
          setBanda((anterior) => {
            const b = de(anterior);
            return valor
              ? {
                  ...b,
                  estado: valor,
                  traspaso: traspaso.status === "fulfilled" ? traspaso.value : null,
                  espera: espera.status === "fulfilled" ? espera.value : null,
                  cargando: false,
                  ausente: false,
                  error: b.error === "leer" ? null : b.error,
                  ahora: Date.now(),
                }
              : { ...b, estado: null, cargando: false, ausente: true };
          });
        },
      );
    },
    [puerto, id, de],
  );

  useEffect(() => {
    void leer(false);
    const numeros = turno;
    const enCurso = cambiando;
    return () => {
      // Whatever is still on its way belongs to a conversation that is no longer shown.
      numeros.current++;
      enCurso.current = false;
    };
  }, [leer, id]);

  useEffect(() => {
    if (id === null || !suscribirNuevo) return;
    return suscribirNuevo(id, () => void leer(true));
  }, [id, suscribirNuevo, leer]);

  useEffect(() => suscribirLista?.(() => void leer(true)), [suscribirLista, leer]);

  useEffect(
    () =>
      escucharIaGeneral((c) => {
        setBanda((b) =>
          b.estado && b.estado.agenteId === c.agenteId ? { ...b, estado: { ...b.estado, iaGeneral: c.encendida } } : b,
        );
        void leer(true);
      }),
    [leer],
  );

  const vista: EstadoBanda = banda.id === id ? banda : INICIAL;
  const manual = vista.estado !== null && !vista.estado.automatic;
  useEffect(() => {
    if (!manual) return;
    return repetirVisible(() => leer(true), REFRESCO_MANUAL_MS);
  }, [manual, leer]);

  const cambiar = useCallback(
    (automatic: boolean) => {
      if (!puerto || id === null) return;
      const n = ++turno.current;
      cambiando.current = true;
      setBanda((b) => ({ ...de(b), cambiando: true }));
      const vigente = () => n === turno.current;
      const terminar = (r: ResultadoCambio) => {
        if (!vigente()) return;
        cambiando.current = false;
        setBanda((b) => {
          const base = { ...de(b), cambiando: false };
          if (r.estado === "ausente") return { ...base, estado: null, ausente: true };
          if (r.estado === "error") return { ...base, error: "cambiar" };
          // A change the store took clears an older failure notice, whichever way it went.
          const tomado = { ...base, estado: r.valor, error: null };
          return r.valor.automatic ? { ...tomado, traspaso: null, espera: null } : tomado;
        });
        if (r.estado === "ok" && !r.valor.automatic) {
          ultimas.current.alTomar?.();
          // The waiting record now starts at the take.
          void leer(true);
        }
      };
      puerto.cambiar(id, automatic).then(
        (r) => {
          if (r.estado === "ok") {
            ultimas.current.alCambiar?.();
            // A failed cancellation keeps the change: the owner has the chat whatever the engine says.
            if (!r.valor.automatic) {
              void Promise.resolve()
                .then(() => ultimas.current.cancelarMotor(id, r.valor.seq))
                .catch(() => undefined);
            }
          }
          terminar(r);
        },
        () => {
          if (!vigente()) return;
          cambiando.current = false;
          setBanda((b) => ({ ...de(b), cambiando: false, error: "cambiar" }));
        },
      );
    },
    [puerto, id, leer, de],
  );

  const iaContesta = vista.estado !== null && vista.estado.automatic && vista.estado.iaGeneral !== false;
  return { ...vista, iaContesta, cambiar };
}
