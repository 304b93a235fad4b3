// The way out of a conversation while a voice note is being recorded: it runs at once with no recording open, and
// otherwise pauses the recording and asks whether to discard it.

import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../marco/Dialogo";
import { grabacionAbierta, quitarGrabacion, type GrabacionRegistrada } from "./registro";

interface Pregunta {
  readonly navegar: () => void;
  readonly grabacion: GrabacionRegistrada;
  /** Settles when the guard's pause ends; true when the guard paused a running recording. */
  readonly pausa: Promise<boolean>;
}

export interface GuardiaVoz {
  pasar(navegar: () => void): void;
}

export function useGuardiaVoz(): { readonly guardia: GuardiaVoz; readonly dialogo: ReactNode } {
  const { t } = useTranslation();
  const [pregunta, setPregunta] = useState<Pregunta | null>(null);
  const [saliendo, setSaliendo] = useState(false);
  const actual = useRef<Pregunta | null>(null);

  const guardia = useMemo<GuardiaVoz>(
    () => ({
      pasar(navegar) {
        const grabacion = grabacionAbierta();
        if (!grabacion) {
          navegar();
          return;
        }
        const p = { navegar, grabacion, pausa: grabacion.pausar().catch(() => false) };
        actual.current = p;
        setSaliendo(false);
        setPregunta(p);
      },
    }),
    [],
  );

  const seguir = useCallback(() => {
    const p = actual.current;
    actual.current = null;
    setPregunta(null);
    if (!p) return;
    void p.pausa.then((pausada) => {
      if (pausada && grabacionAbierta()?.ticket === p.grabacion.ticket) void p.grabacion.seguir();
    });
  }, []);

  const descartar = useCallback(async (p: Pregunta) => {
    setSaliendo(true);
    await p.pausa;
    quitarGrabacion(p.grabacion.ticket);
    await p.grabacion.descartar().catch(() => undefined);
    if (actual.current !== p) return;
    actual.current = null;
    setPregunta(null);
    setSaliendo(false);
    p.navegar();
  }, []);

  const dialogo = pregunta ? (
    <Dialogo titulo={t("inbox.voz.salir.titulo")} alerta ocupado={saliendo} alCerrar={seguir}>
      <p>{t("inbox.voz.salir.mensaje")}</p>
      <div className="dialogo-botones">
        <button type="button" disabled={saliendo} onClick={() => void descartar(pregunta)}>
          {t("inbox.voz.salir.descartar")}
        </button>
        <button type="button" disabled={saliendo} onClick={seguir} data-foco-inicial="">
          {t("inbox.voz.salir.seguir")}
        </button>
      </div>
    </Dialogo>
  ) : null;

  return { guardia, dialogo };
}
