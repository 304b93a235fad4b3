// Whether WhatsApp is linked, kept current while the reports are shown: the editor's note about queued WhatsApp
// deliveries must go away as soon as the owner links the channel in the guide, without reopening the area.

import { useEffect, useState } from "react";

import { conLimite, LIMITE_ESTADO_CANAL_MS } from "../../datos/limite";
import { lecturaWhatsapp } from "../../guia/canales/lectura";
import { PERIODO_CANAL_MS } from "../../marco/canal";

/**
 * False until a read says linked; a read that fails or takes too long keeps the last known value, so that one slow
 * answer does not make the note blink. Reads again every `PERIODO_CANAL_MS` and when the window comes back.
 */
export function useWhatsappVinculado(invocar: ((comando: string) => Promise<unknown>) | null): boolean {
  const [vinculado, setVinculado] = useState(false);
  useEffect(() => {
    if (!invocar) return;
    let vigente = true;
    let leyendo = false;
    const leer = async (): Promise<void> => {
      if (leyendo) return;
      leyendo = true;
      const respuesta = await conLimite(invocar("dulvo_transporte_estado"), LIMITE_ESTADO_CANAL_MS);
      leyendo = false;
      if (vigente && respuesta !== null) setVinculado(lecturaWhatsapp(respuesta) === "vinculado");
    };
    void leer();
    const reloj = setInterval(() => void leer(), PERIODO_CANAL_MS);
    const alVolver = (): void => {
      if (document.visibilityState === "visible") void leer();
    };
    window.addEventListener("focus", alVolver);
    document.addEventListener("visibilitychange", alVolver);
    return () => {
      vigente = false;
      clearInterval(reloj);
      window.removeEventListener("focus", alVolver);
      document.removeEventListener("visibilitychange", alVolver);
    };
  }, [invocar]);
  return vinculado;
}
