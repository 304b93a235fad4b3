// The media of a cloud message. Images and stickers load from their address, as the page's image policy allows; the
// other media are fetched into the shared file cache and played from there, so a host the page may not reach ends
// as a failed read instead of a silent broken player.

import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Adjunto } from "../../datos/mensajes";
import { seMuestraDesdeLaDireccion, traerMedioNube, type MedioNube } from "../../nube/mediosNube";
import { Audio } from "../hilo/Audio";
import { crearCacheArchivos, type CacheArchivos } from "../hilo/cacheArchivos";
import { crearColaOndas, decodificadorVentana, type ColaOndas } from "../hilo/onda";
import { useAdjunto } from "../hilo/useAdjunto";

export interface MediosNube {
  readonly cache: CacheArchivos;
  readonly ondas: ColaOndas;
}

/** One file cache and waveform queue per cloud panel: a medium shown twice is fetched once. */
export function useMediosNube(): MediosNube {
  return useMemo(
    () => ({
      cache: crearCacheArchivos((a) => traerMedioNube({ url: a.mediaPath, mime: a.mediaMime || null })),
      ondas: crearColaOndas(decodificadorVentana()),
    }),
    [],
  );
}

export function MedioMensajeNube({ medio, medios }: { readonly medio: MedioNube; readonly medios: MediosNube }) {
  return seMuestraDesdeLaDireccion(medio) ? (
    <ImagenNube medio={medio} />
  ) : (
    <MedioTraido medio={medio} medios={medios} />
  );
}

function NoDisponible({ fallo }: { readonly fallo?: string }) {
  const { t } = useTranslation();
  return (
    <p className="nube-medio-estado" role="alert" data-fallo={fallo}>
      {t("inbox.nube.adjuntoNoDisponible")}
    </p>
  );
}

function ImagenNube({ medio }: { readonly medio: MedioNube }) {
  const [fallida, setFallida] = useState<string | null>(null);
  if (fallida === medio.url) return <NoDisponible />;
  return (
    <img
      className="nube-imagen"
      data-tipo={medio.tipo}
      src={medio.url}
      alt={medio.nombre}
      onError={() => setFallida(medio.url)}
    />
  );
}

function MedioTraido({ medio, medios }: { readonly medio: MedioNube; readonly medios: MediosNube }) {
  const { t } = useTranslation();
  const adjunto = useMemo<Adjunto>(
    () => ({ mediaPath: medio.url, mediaMime: medio.mime ?? "", mediaSize: 0, mediaSha256: "", esGif: false }),
    [medio.url, medio.mime],
  );
  const { resultado } = useAdjunto(medios.cache, adjunto);
  const [sinSoporte, setSinSoporte] = useState(false);
  if (!resultado) {
    return (
      <p className="nube-medio-estado" role="status">
        {t("inbox.transcripto.adjuntoCargando")}
      </p>
    );
  }
  if (!resultado.ok) return <NoDisponible fallo={resultado.fallo} />;
  switch (medio.tipo) {
    case "audio":
      return <Audio resultado={resultado} ondas={medios.ondas} escuchado={false} />;
    case "gif":
      return <video className="nube-imagen" src={resultado.url} muted autoPlay loop playsInline />;
    case "video":
      return (
        <div className="nube-video">
          {sinSoporte ? (
            <p className="nube-medio-estado">{t("inbox.transcripto.videoSinSoporte")}</p>
          ) : (
            <video
              className="nube-imagen"
              src={resultado.url}
              controls
              preload="metadata"
              playsInline
              onError={() => setSinSoporte(true)}
            />
          )}
          <a href={resultado.url} download={medio.nombre}>
            {t("inbox.transcripto.descargarVideo")}
          </a>
        </div>
      );
    default:
      return (
        <a
          className="nube-adjunto"
          href={resultado.url}
          download={medio.nombre}
          aria-label={`${t("inbox.medios.documento.bajar")}: ${medio.nombre}`}
        >
          {medio.nombre}
        </a>
      );
  }
}
