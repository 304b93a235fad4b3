// The feedback area over the page's ports: the store for the account row, the shell for the browser.

import { useMemo } from "react";

import { abrirAfuera } from "../actualizacion/puertoActualizacion";
import { SITIO_DEL_FABRICANTE } from "../datos/agentes";
import { usePuertos } from "../datos/puertos";
import { ETIQUETA_VERSION } from "../marco/version";
import { ORIGENES } from "../nube/origenes";
import { enviarFeedback } from "./envio";
import { PanelFeedback, type PuertoFeedback } from "./PanelFeedback";

export const ABORTO_MS = 15_000;
export const GUARDIA_MS = 15_500;

export function AnfitrionFeedback() {
  const puertos = usePuertos();
  const puerto = useMemo<PuertoFeedback>(
    () => ({
      enviar: async (comentario) => {
        const base = puertos ? await puertos.baseMigrada().catch(() => null) : null;
        return enviarFeedback(base, comentario, {
          api: ORIGENES.api,
          version: ETIQUETA_VERSION,
          abortoMs: ABORTO_MS,
          guardiaMs: GUARDIA_MS,
          nuevoId: () => globalThis.crypto.randomUUID(),
        });
      },
      abrirEnNavegador: (url) => abrirAfuera(puertos?.invocar ?? null, url),
    }),
    [puertos],
  );
  return <PanelFeedback puerto={puerto} sitio={SITIO_DEL_FABRICANTE} />;
}
