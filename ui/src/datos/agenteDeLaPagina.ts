// The page's agent, as the areas that work for the first live agent read it.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Agente } from "./agentes";
import { usePuertos } from "./puertos";
import { puertoAgenteDe } from "./puertosAgente";

/**
 * Undefined while it is read, null when there is none or the read failed; a failure is reported under `evento` when
 * one is given. A read that ends after the caller is gone is dropped.
 */
export function useAgenteDeLaPagina(evento?: string): Agente | null | undefined {
  const puertos = usePuertos();
  const { i18n } = useTranslation();
  const [agente, setAgente] = useState<Agente | null | undefined>(undefined);
  useEffect(() => {
    if (!puertos) return;
    let vigente = true;
    puertoAgenteDe(puertos, () => i18n.t("activacion.agente.nombre.predeterminado"))
      .agente()
      .then(
        (a) => vigente && setAgente(a),
        (fallo: unknown) => {
          if (evento) puertos.registrarFallo(evento, fallo);
          if (vigente) setAgente(null);
        },
      );
    return () => {
      vigente = false;
    };
  }, [puertos, i18n, evento]);
  return agente;
}
