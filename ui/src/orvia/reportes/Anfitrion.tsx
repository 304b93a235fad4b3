// The reports list over the page's ports, for the first live agent; used under the Orvia chat and in the settings.

import { useCallback, useMemo } from "react";
import { useTranslation } from "react-i18next";

import { useAgenteDeLaPagina } from "../../datos/agenteDeLaPagina";
import { usePuertos } from "../../datos/puertos";
import { crearPuertoReportes } from "../../datos/reportes";
import { crearPuertoCorreo } from "../../ajustes/correo/puerto";
import { ListaReportes } from "./ListaReportes";
import { useWhatsappVinculado } from "./whatsappVivo";

export function AnfitrionReportes({ irACorreo }: { readonly irACorreo?: () => void }) {
  const puertos = usePuertos();
  const { t } = useTranslation();
  const agente = useAgenteDeLaPagina();
  const agenteId = agente === undefined ? undefined : (agente?.id ?? null);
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

  const correoListo = useCallback(async () => {
    if (!puertos) return false;
    const l = await crearPuertoCorreo(puertos.invocar, puertos.baseMigrada).leer();
    return l.cuenta !== null && l.tieneContrasena;
  }, [puertos]);
  const whatsappVinculado = useWhatsappVinculado(puertos?.invocar ?? null);

  if (!puerto || agenteId === undefined) return <p>{t("orvia.reportes.cargando")}</p>;
  if (agenteId === null) return <p>{t("admin.marco.sinAgentes")}</p>;
  return (
    <ListaReportes
      agenteId={agenteId}
      puerto={puerto}
      correoListo={correoListo}
      whatsappVinculado={whatsappVinculado}
      irACorreo={irACorreo}
    />
  );
}
