// Whether WhatsApp is linked, kept current while the reports are shown: the editor's note about queued WhatsApp
// deliveries must go away as soon as the owner links the channel in the guide, without reopening the area.

import { useEffect, useState } from "react";

import { lecturaWhatsapp } from "../../guia/canales/lectura";
import { vigilarCanal } from "../../marco/canal";

/**
 * False until a read says linked; a read that fails or takes too long keeps the last known value, so that one slow
 * answer does not make the note blink. Reads again every `PERIODO_CANAL_MS` and when the window comes back.
 */
export function useWhatsappVinculado(invocar: ((comando: string) => Promise<unknown>) | null): boolean {
  const [vinculado, setVinculado] = useState(false);
  useEffect(() => {
    if (!invocar) return;
    return vigilarCanal(invocar, (respuesta) => {
      if (respuesta !== null) setVinculado(lecturaWhatsapp(respuesta) === "vinculado");
    });
  }, [invocar]);
  return vinculado;
}
