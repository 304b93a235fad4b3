// In place of the composer while messages are being chosen for forwarding.

import { useTranslation } from "react-i18next";

import type { Tally } from "../../datos/reenvio";
import { TOPE_MENSAJES, resumenDe } from "./textos";
import type { SeleccionReenvio } from "./useSeleccionReenvio";

import "./reenvio.css";

export function BarraReenvio({ seleccion }: { readonly seleccion: SeleccionReenvio }) {
  const { t } = useTranslation();
  const n = seleccion.seleccion.size;
  return (
    <div className="reenvio-barra" role="toolbar" aria-label={t("inbox.reenvio.accion")}>
      <div className="reenvio-barra-fila">
        <button type="button" onClick={seleccion.salir}>
          {t("inbox.reenvio.cancelar")}
        </button>
        <span className="reenvio-cuenta" aria-live="polite">
          {t("inbox.reenvio.seleccionados", { count: n })}
        </span>
        <button type="button" className="primario" disabled={n === 0} onClick={seleccion.abrirDialogo}>
          {t("inbox.reenvio.reenviar")}
        </button>
      </div>
      {seleccion.limite && (
        <p className="dialogo-error" role="alert">
          {t("inbox.reenvio.error.limiteMensajes", { n: TOPE_MENSAJES })}
        </p>
      )}
    </div>
  );
}

/** How the last forward of this conversation went, under the thread. */
export function ResumenReenvio({ resultado }: { readonly resultado: Tally }) {
  const { t } = useTranslation();
  const r = resumenDe(resultado);
  return (
    <p className="reenvio-resumen" data-estilo={r.estilo} role="status">
      {t(r.clave, r.valores)}
    </p>
  );
}
