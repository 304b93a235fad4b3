// The "probar" area over the page's ports: the test bench in card layout for the first live agent.

import { useMemo } from "react";
import { useTranslation } from "react-i18next";

import { useAgenteDeLaPagina } from "../datos/agenteDeLaPagina";
import { esEnlaceSeguro } from "../datos/enlaceSeguro";
import { servicioProbarDe } from "../datos/probar";
import { usePuertos } from "../datos/puertos";
import { useMarco } from "../marco/contexto";
import { ayudasDelBanco } from "./ayudas";
import { PantallaProbar } from "./PantallaProbar";

export function AnfitrionProbar() {
  const puertos = usePuertos();
  const marco = useMarco();
  const { t } = useTranslation();
  const agente = useAgenteDeLaPagina("probar_agente");
  const servicio = useMemo(() => (puertos ? servicioProbarDe(puertos) : null), [puertos]);
  const ayudas = useMemo(() => (puertos ? ayudasDelBanco(puertos) : {}), [puertos]);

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
      {...ayudas}
    />
  );
}
