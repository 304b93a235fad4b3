// The "probar" area over the page's ports: the test bench in card layout for the first live agent.

import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Agente } from "../datos/agentes";
import { esEnlaceSeguro } from "../datos/enlaceSeguro";
import { servicioProbarDe } from "../datos/probar";
import { usePuertos } from "../datos/puertos";
import { puertoAgenteDe } from "../datos/puertosAgente";
import { useMarco } from "../marco/contexto";
import { PantallaProbar } from "./PantallaProbar";

export function AnfitrionProbar() {
  const puertos = usePuertos();
  const marco = useMarco();
  const { t, i18n } = useTranslation();
  const [agente, setAgente] = useState<Agente | null | undefined>(undefined);
  const servicio = useMemo(() => (puertos ? servicioProbarDe(puertos) : null), [puertos]);

  useEffect(() => {
    if (!puertos) return;
    let vigente = true;
    puertoAgenteDe(puertos, () => i18n.t("activacion.agente.nombre.predeterminado"))
      .agente()
      .then(
        (a) => vigente && setAgente(a),
        (fallo: unknown) => {
          puertos.registrarFallo("probar_agente", fallo);
          if (vigente) setAgente(null);
        },
      );
    return () => {
      vigente = false;
    };
  }, [puertos, i18n]);

  if (!puertos || !servicio || agente === undefined) return <p className="marco-cargando">{t("probar.cargando")}</p>;
  return (
    <PantallaProbar
      agenteId={agente?.id ?? null}
      agenteNombre={agente?.name ?? ""}
      servicio={servicio}
      disposicion="tarjeta"
      abrirEnlace={(url) => {
        if (esEnlaceSeguro(url)) puertos.invocar("dulvo_abrir_enlace", { url }).catch(() => undefined);
      }}
      irAMotor={marco?.irAMotor}
      puertoCli={marco?.puertoCli}
    />
  );
}
