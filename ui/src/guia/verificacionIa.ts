// The frame's automatic check of the active agent's chosen engine: once at once, every 5 minutes, and whenever the
// window comes back. One check at a time; an agent without a chosen engine is not checked.

import { useCallback, useEffect, useSyncExternalStore } from "react";

import type { PuertoAgente } from "../datos/agentes";
import type { LuzIa } from "../marco/bandeja";
import { luzDeIa, MOTORES } from "./motorIa";
import type { MotivoComprobacion, PuertoCli } from "./puertoCli";

export const PERIODO_VERIFICACION_MS = 300_000;

export function useVerificacionIa(servicios: { readonly agente: PuertoAgente; readonly cli: PuertoCli } | null): void {
  useEffect(() => {
    if (!servicios) return;
    const { agente, cli } = servicios;
    let vivo = true;
    let corriendo = false;
    const verificar = async (motivo: MotivoComprobacion): Promise<void> => {
      if (corriendo || !vivo) return;
      corriendo = true;
      try {
        const a = await agente.agente();
        const elegido = a ? await cli.leer(a.id) : null;
        // Without a chosen engine there is nothing to check yet.
        if (elegido !== null && vivo) await cli.comprobar(elegido, motivo);
      } catch {
        // The next round tries again.
      } finally {
        corriendo = false;
      }
    };
    cli.descubrimiento.iniciar();
    void verificar("foco");
    const reloj = setInterval(() => void verificar("automatico"), PERIODO_VERIFICACION_MS);
    const alVolver = (): void => {
      if (document.visibilityState === "visible") void verificar("foco");
    };
    window.addEventListener("focus", alVolver);
    document.addEventListener("visibilitychange", alVolver);
    return () => {
      vivo = false;
      clearInterval(reloj);
      window.removeEventListener("focus", alVolver);
      document.removeEventListener("visibilitychange", alVolver);
    };
  }, [servicios]);
}

/** The header's AI light, kept with the engine state the whole interface shares; searching without a core. */
export function useLuzIa(cli: PuertoCli | null): LuzIa {
  const suscribir = useCallback(
    (f: () => void) => {
      if (!cli) return () => undefined;
      const a = cli.estadoIa.suscribir(f);
      const b = cli.descubrimiento.suscribir(f);
      return () => {
        a();
        b();
      };
    },
    [cli],
  );
  const leer = useCallback(
    (): LuzIa =>
      cli
        ? luzDeIa(
            cli.estadoIa.leer(),
            MOTORES.map((m) => cli.descubrimiento.leer(m)),
          )
        : "buscando",
    [cli],
  );
  return useSyncExternalStore(suscribir, leer);
}
