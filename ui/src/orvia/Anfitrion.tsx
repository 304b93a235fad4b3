// The Orvia area over the page's ports: the chat for the first live agent, and its reports list under it; "Conectar
// la IA" leads to the frame's engine step unless the caller gives another way.

import { useMemo } from "react";
import { useTranslation } from "react-i18next";

import { useAgenteDeLaPagina } from "../datos/agenteDeLaPagina";
import { usePuertos } from "../datos/puertos";
import { useMarco } from "../marco/contexto";
import { crearPuertoOrvia } from "./puertoOrvia";
import { PanelOrvia } from "./PanelOrvia";
import { AnfitrionReportes } from "./reportes/Anfitrion";

export function AnfitrionOrvia({ irAMotor }: { readonly irAMotor?: () => void }) {
  const puertos = usePuertos();
  const marco = useMarco();
  const { t } = useTranslation();
  const agente = useAgenteDeLaPagina();
  const agenteId = agente === undefined ? undefined : (agente?.id ?? null);
  const puerto = useMemo(
    () =>
      puertos
        ? crearPuertoOrvia({ base: puertos.baseMigrada, invocar: puertos.invocar, ahora: () => new Date() })
        : null,
    [puertos],
  );

  if (!puerto || agenteId === undefined) return <p className="marco-cargando">{t("orvia.cargando")}</p>;
  return (
    <div className="orvia-area">
      <PanelOrvia
        agenteId={agenteId}
        puerto={puerto}
        irAMotor={irAMotor ?? marco?.irAMotor}
        nuevoId={() => globalThis.crypto.randomUUID()}
      />
      {agenteId && <AnfitrionReportes irACorreo={marco?.irACorreo} />}
    </div>
  );
}
