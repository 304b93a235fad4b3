// The owner's sends that the store does not hold yet: "Guardando…" while the save runs; a rejected one keeps its
// text until the owner takes it back into the composer or discards it.

import { useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";

import { formatoDe, type TextoFallo } from "./envioManual";
import type { AlmacenOptimista, Optimista } from "./optimista";

export function BurbujasOptimistas({
  optimista,
  conversacionId,
  recuperar,
}: {
  readonly optimista: AlmacenOptimista;
  readonly conversacionId: string;
  readonly recuperar: (entrada: Optimista) => TextoFallo | null;
}) {
  const { t } = useTranslation();
  const entradas = useSyncExternalStore(optimista.suscribir, () => optimista.de(conversacionId));
  const [motivos, setMotivos] = useState<Record<string, TextoFallo>>({});
  if (entradas.length === 0) return null;
  return (
    <ol className="optimistas" aria-live="polite">
      {entradas.map((e) => {
        const motivo = motivos[e.localId];
        return (
          <li key={e.localId} className="optimista" data-optimista={e.estado}>
            <span className="optimista-autor">{t("inbox.transcripto.operador")}</span>
            {e.adjuntoMime && (
              <span className="optimista-adjunto">
                {e.adjuntoMime.startsWith("audio/")
                  ? t("inbox.transcripto.notaDeVoz")
                  : t("inbox.transcripto.adjuntoPendiente", { formato: formatoDe(e.adjuntoMime) })}
              </span>
            )}
            {e.texto !== "" && <p className="optimista-texto">{e.texto}</p>}
            {e.estado === "escribiendo" ? (
              <span className="optimista-estado">{t("inbox.transcripto.guardando")}</span>
            ) : (
              <div className="optimista-rechazo" role="alert">
                <span>
                  {e.error
                    ? t("inbox.transcripto.noSeGuardoDetalle", { detalle: t(e.error.clave, e.error.valores) })
                    : t("inbox.transcripto.noSeGuardo")}
                </span>
                <div className="optimista-botones">
                  <button
                    type="button"
                    title={t("inbox.transcripto.recuperarAyuda")}
                    onClick={() => {
                      const m = recuperar(e);
                      if (m) setMotivos((ms) => ({ ...ms, [e.localId]: m }));
                      else optimista.quitar(e.localId);
                    }}
                  >
                    {t("inbox.transcripto.recuperar")}
                  </button>
                  <button type="button" onClick={() => optimista.quitar(e.localId)}>
                    {t("inbox.transcripto.descartar")}
                  </button>
                </div>
                {motivo && <span className="optimista-motivo">{t(motivo.clave, motivo.valores)}</span>}
              </div>
            )}
          </li>
        );
      })}
    </ol>
  );
}
