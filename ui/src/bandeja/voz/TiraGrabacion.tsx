// The composer's foot while a voice note is recorded: discard, the pulsing dot, the clock, the level bars, pause or
// resume, and send. Keys anywhere in the page act on the recording unless something else already took them.

import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

import { textoReloj } from "./grabacion";
import type { EstadoVoz } from "./useNotaDeVoz";

import "./voz.css";

export function TiraGrabacion({ voz }: { readonly voz: EstadoVoz }) {
  const { t } = useTranslation();
  const tira = useRef<HTMLDivElement>(null);
  const { estado, ms, niveles, ocupado, enviar, descartar, pausarOSeguir } = voz;

  useEffect(() => {
    tira.current?.focus();
  }, []);

  useEffect(() => {
    const alTeclear = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing) return;
      const foco = document.activeElement;
      const dentro = tira.current !== null && foco !== null && tira.current.contains(foco);
      if (!dentro && foco !== null && foco !== document.body) return;
      if (e.key === "Escape") {
        e.preventDefault();
        void descartar();
      } else if (e.key === "Enter" && !e.shiftKey) {
        // The strip's own buttons act by themselves.
        if (foco instanceof HTMLButtonElement && dentro) return;
        e.preventDefault();
        void enviar();
      }
    };
    document.addEventListener("keydown", alTeclear);
    return () => document.removeEventListener("keydown", alTeclear);
  }, [enviar, descartar]);

  return (
    <div
      ref={tira}
      className="voz-tira"
      role="group"
      tabIndex={-1}
      aria-label={t("inbox.voz.grabando")}
      data-estado={estado}
    >
      <button type="button" onClick={() => void descartar()}>
        {t("inbox.voz.cancelar")}
      </button>
      <span className={estado === "grabando" ? "voz-punto voz-punto-vivo" : "voz-punto"} aria-hidden="true" />
      <span className="voz-reloj" role="timer">
        {textoReloj(ms)}
      </span>
      <span className="voz-niveles" aria-hidden="true">
        {niveles.map((n, i) => (
          <span
            key={i}
            style={{
              height: `${Math.max(2, n * 80)}%`,
              opacity: niveles.length > 1 ? 0.2 + (0.8 * i) / (niveles.length - 1) : 1,
            }}
          />
        ))}
      </span>
      <button type="button" onClick={() => void pausarOSeguir()}>
        {t(estado === "pausado" ? "inbox.voz.seguir" : "inbox.voz.pausar")}
      </button>
      <button type="button" className="primario" disabled={ocupado} onClick={() => void enviar()}>
        {t("inbox.voz.enviar")}
      </button>
    </div>
  );
}
