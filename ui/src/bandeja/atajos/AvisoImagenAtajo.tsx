// What the composer shows while a shortcut's image is pending or could not be read, and the channel notice.

import { useTranslation } from "react-i18next";

import type { ImagenPendiente } from "./cargadorImagen";

export function AvisoImagenAtajo({
  pendiente,
  canalSinAdjuntos,
  puedeReintentar,
  alReintentar,
  alEnviarSinImagen,
  alDescartar,
}: {
  readonly pendiente: ImagenPendiente | null;
  readonly canalSinAdjuntos: boolean;
  readonly puedeReintentar: boolean;
  readonly alReintentar: () => void;
  readonly alEnviarSinImagen: () => void;
  readonly alDescartar: () => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      {canalSinAdjuntos && (
        <p className="compositor-nota" role="status">
          {t("inbox.atajos.imagen.canalSinAdjuntos")}
        </p>
      )}
      {pendiente?.estado === "cargando" && (
        <div className="atajos-pendiente" role="status" data-imagen-atajo="cargando">
          <p>{t("inbox.atajos.imagen.cargando", { nombre: pendiente.nombre })}</p>
        </div>
      )}
      {pendiente?.estado === "fallo" && (
        <div className="atajos-pendiente" role="alert" data-imagen-atajo="fallo">
          <p>{t("inbox.atajos.imagen.noCargo", { nombre: pendiente.nombre })}</p>
          {puedeReintentar && (
            <button type="button" onClick={alReintentar}>
              {t("inbox.atajos.imagen.reintentar")}
            </button>
          )}
          <button type="button" className="primario" onClick={alEnviarSinImagen}>
            {t("inbox.atajos.imagen.enviarSinImagen")}
          </button>
          <button type="button" onClick={alDescartar}>
            {t("inbox.atajos.imagen.descartar")}
          </button>
        </div>
      )}
    </>
  );
}
