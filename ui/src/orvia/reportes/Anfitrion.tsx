// The reports list over the page's ports, for the first live agent; used under the Orvia chat and in the settings.

import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import { usePuertos } from "../../datos/puertos";
import { puertoAgenteDe } from "../../datos/puertosAgente";
import { crearPuertoReportes } from "../../datos/reportes";
import { ListaReportes } from "./ListaReportes";

export function AnfitrionReportes() {
  const puertos = usePuertos();
  const { t, i18n } = useTranslation();
  const [agenteId, setAgenteId] = useState<string | null | undefined>(undefined);
  const puerto = useMemo(
    () =>
      puertos
        ? crearPuertoReportes({
            base: puertos.baseMigrada,
            invocar: puertos.invocar,
            ahora: () => new Date().toISOString(),
            nuevoId: () => globalThis.crypto.randomUUID(),
          })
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

  if (!puerto || agenteId === undefined) return <p>{t("orvia.reportes.cargando")}</p>;
  if (agenteId === null) return <p>{t("admin.marco.sinAgentes")}</p>;
  return <ListaReportes agenteId={agenteId} puerto={puerto} />;
}
