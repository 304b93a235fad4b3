// The Orvia area over the page's ports: the chat for the first live agent, and its reports list under it; "Conectar
// la IA" leads to the frame's engine step unless the caller gives another way.

import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import { usePuertos } from "../datos/puertos";
import { useMarco } from "../marco/contexto";
import { puertoAgenteDe } from "../datos/puertosAgente";
import { crearPuertoOrvia } from "./puertoOrvia";
import { PanelOrvia } from "./PanelOrvia";
import { AnfitrionReportes } from "./reportes/Anfitrion";

export function AnfitrionOrvia({ irAMotor }: { readonly irAMotor?: () => void }) {
  const puertos = usePuertos();
  const marco = useMarco();
  const { t, i18n } = useTranslation();
  const [agenteId, setAgenteId] = useState<string | null | undefined>(undefined);
  const puerto = useMemo(
    () =>
      puertos
        ? crearPuertoOrvia({ base: puertos.baseMigrada, invocar: puertos.invocar, ahora: () => new Date() })
        : null,
    [puertos],
  );

  useEffect(() => {
    if (!puertos) return;
    let vigente = true;
    puertoAgenteDe(puertos, () => i18n.t("activacion.agente.nombre.predeterminado"))
      .agente()
      .then(
        (a) => vigente && setAgenteId(a?.id ?? null),
        () => vigente && setAgenteId(null),
      );
    return () => {
      vigente = false;
    };
  }, [puertos, i18n]);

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
