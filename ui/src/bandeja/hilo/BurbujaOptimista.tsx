// The local bubble of a send that is still being saved, or that failed to be saved: always on the business's side
// with the owner's mark, and, after a failure, the way to take the text back or drop it.

import { useTranslation } from "react-i18next";

import { IconoPersona } from "./Iconos";

export interface EntradaOptimista {
  readonly id: string;
  readonly texto: string;
  /** The attachment's media type, when the send carries one. */
  readonly mime?: string | null;
  readonly estado: "guardando" | "fallo";
  /** The failure as a key of the texts and its values, when it has one. */
  readonly detalle?: { readonly clave: string; readonly valores?: Record<string, string> } | null;
}

/** "JPG" for "image/jpeg": the media type's extension in capitals. */
export function formatoDe(mime: string): string {
  const sub = (mime.split("/")[1] ?? "").split(";")[0]!.split("+")[0]!.trim();
  return (sub === "jpeg" ? "jpg" : sub).toUpperCase();
}

export function BurbujaOptimista({
  entrada,
  recuperar,
  motivoRecuperar,
  descartar,
}: {
  entrada: EntradaOptimista;
  recuperar?: (e: EntradaOptimista) => void;
  /** Why the text cannot be taken back now (a key of the texts), or null. */
  motivoRecuperar?: (e: EntradaOptimista) => string | null;
  descartar?: (e: EntradaOptimista) => void;
}) {
  const { t } = useTranslation();
  const operador = t("inbox.transcripto.autor.operador");
  const motivo = motivoRecuperar?.(entrada) ?? null;
  const mime = entrada.mime ?? null;
  return (
    <div className="hilo-fila hilo-fila-saliente" data-optimista={entrada.id}>
      <div className="hilo-burbuja hilo-saliente hilo-optimista" data-estado={entrada.estado}>
        <span className="hilo-autor-marca" role="img" aria-label={operador} title={operador}>
          <IconoPersona />
        </span>
        {mime && (
          <p className="hilo-parrafo hilo-optimista-adjunto">
            {mime.toLowerCase().startsWith("audio/")
              ? t("inbox.transcripto.notaPendiente")
              : t("inbox.transcripto.adjuntoPendiente", { formato: formatoDe(mime) })}
          </p>
        )}
        {entrada.texto !== "" && <p className="hilo-parrafo">{entrada.texto}</p>}
        {entrada.estado === "guardando" ? (
          <p className="hilo-pie">{t("inbox.transcripto.guardandoOptimista")}</p>
        ) : (
          <>
            <p className="hilo-falla" role="alert">
              {entrada.detalle
                ? t("inbox.transcripto.noSeGuardoDetalle", {
                    detalle: t(entrada.detalle.clave, entrada.detalle.valores),
                  })
                : t("inbox.transcripto.noSeGuardo")}
            </p>
            {recuperar && (
              <button
                type="button"
                className="hilo-accion"
                title={t("inbox.transcripto.recuperarTitulo")}
                disabled={motivo !== null}
                onClick={() => recuperar(entrada)}
              >
                {t("inbox.transcripto.recuperarTexto")}
              </button>
            )}
            {descartar && (
              <button type="button" className="hilo-accion" onClick={() => descartar(entrada)}>
                {t("inbox.transcripto.descartar")}
              </button>
            )}
            {motivo && <p className="hilo-optimista-motivo">{t(motivo)}</p>}
          </>
        )}
      </div>
    </div>
  );
}
