// What a message carries besides its text: the stored file (image, GIF, video, voice note, document, sticker) read
// through the shared cache, and the facts of its metadata (location, link preview, shared contacts).

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Mensaje } from "../../datos/mensajes";
import type { Ubicacion, VistaPrevia } from "../../datos/mensajesModelo";
import { Audio } from "./Audio";
import type { CacheArchivos } from "./cacheArchivos";
import { useCerca } from "./cerca";
import { IconoDescargar, IconoDocumento } from "./Iconos";
import type { ContactoCompartido } from "./contactoCompartido";
import { esEnlaceValido, nombraOtroSitio } from "./formato";
import type { ColaOndas } from "./onda";
import type { Abrir } from "./Texto";
import { useAdjunto } from "./useAdjunto";

export type ClaseAdjunto = "audio" | "gif" | "video" | "imagen";

export function claseAdjunto(mime: string, esGif: boolean): ClaseAdjunto {
  const m = mime.toLowerCase();
  if (m.startsWith("audio/")) return "audio";
  if (m.startsWith("video/")) return esGif ? "gif" : "video";
  return "imagen";
}

const FALLO_IMAGEN = {
  ausente: "inbox.transcripto.adjuntoAusente",
  corrupto: "inbox.transcripto.adjuntoCorrupto",
  ilegible: "inbox.transcripto.adjuntoIlegible",
} as const;

export function MedioAdjunto({
  mensaje,
  cache,
  ondas,
}: {
  mensaje: Mensaje;
  cache: CacheArchivos | null;
  ondas: ColaOndas;
}) {
  const adjunto = mensaje.adjunto;
  if (!adjunto) return null;
  if (claseAdjunto(adjunto.mediaMime, adjunto.esGif) === "audio") {
    return <AudioAdjunto mensaje={mensaje} cache={cache} ondas={ondas} />;
  }
  return <Visual mensaje={mensaje} cache={cache} />;
}

function AudioAdjunto({ mensaje, cache, ondas }: { mensaje: Mensaje; cache: CacheArchivos | null; ondas: ColaOndas }) {
  const { resultado } = useAdjunto(cache, mensaje.adjunto);
  return (
    <Audio
      resultado={resultado}
      ondas={ondas}
      escuchado={mensaje.direction === "outbound" && mensaje.medios.escuchado}
    />
  );
}

// Images are kept for about two screens around the visible area; further away their place holds their size.
const MARGEN_VISUAL = "1200px 0px";

function Visual({ mensaje, cache }: { mensaje: Mensaje; cache: CacheArchivos | null }) {
  const { t } = useTranslation();
  const adjunto = mensaje.adjunto!;
  const caja = useRef<HTMLDivElement>(null);
  const cerca = useCerca(caja, MARGEN_VISUAL);
  const [alto, setAlto] = useState<number | null>(null);
  const { resultado, cargando } = useAdjunto(cache, cerca ? adjunto : null);
  return (
    <div
      ref={caja}
      className="hilo-visual"
      // Until its size is known an image keeps a box of its own, so the thread does not jump as files arrive.
      style={
        alto === null
          ? resultado?.ok === false
            ? undefined
            : { minHeight: "12rem" }
          : !cerca
            ? { height: alto }
            : undefined
      }
    >
      {cerca && (
        <Cuadro
          mensaje={mensaje}
          resultado={resultado}
          cargando={cargando || !resultado}
          t={t}
          alCargar={(alto) => setAlto(alto)}
        />
      )}
    </div>
  );
}

function Cuadro({
  mensaje,
  resultado,
  cargando,
  t,
  alCargar,
}: {
  mensaje: Mensaje;
  resultado: ReturnType<typeof useAdjunto>["resultado"];
  cargando: boolean;
  t: (clave: string) => string;
  alCargar: (alto: number) => void;
}) {
  const [sinSoporte, setSinSoporte] = useState(false);
  const adjunto = mensaje.adjunto!;
  const clase = claseAdjunto(adjunto.mediaMime, adjunto.esGif);
  if (cargando || !resultado) {
    return (
      <p className="hilo-medio-estado" role="status">
        {t("inbox.transcripto.adjuntoCargando")}
      </p>
    );
  }
  if (!resultado.ok) {
    return (
      <p className="hilo-medio-estado hilo-aviso" role="alert">
        {t(FALLO_IMAGEN[resultado.fallo])}
      </p>
    );
  }
  if (clase === "gif") {
    return (
      <video
        className="hilo-imagen"
        src={resultado.url}
        muted
        autoPlay
        loop
        playsInline
        onLoadedData={(e) => alCargar(e.currentTarget.offsetHeight)}
      />
    );
  }
  if (clase === "video") {
    return (
      <div className="hilo-video">
        {sinSoporte ? (
          <p className="hilo-medio-estado">{t("inbox.transcripto.videoSinSoporte")}</p>
        ) : (
          <video
            className="hilo-imagen"
            src={resultado.url}
            controls
            preload="metadata"
            playsInline
            onLoadedMetadata={(e) => alCargar(e.currentTarget.offsetHeight)}
            onError={() => setSinSoporte(true)}
          />
        )}
        <a href={resultado.url} download className="hilo-descargar">
          {t("inbox.transcripto.descargarVideo")}
        </a>
      </div>
    );
  }
  return (
    <img
      onLoad={(e) => alCargar(e.currentTarget.offsetHeight)}
      className="hilo-imagen"
      src={resultado.url}
      alt={mensaje.content?.trim() || t("inbox.transcripto.adjuntoAlt")}
      title={t("inbox.cm.afuera.descripcion")}
    />
  );
}

export function TarjetaDocumento({ mensaje, cache }: { mensaje: Mensaje; cache: CacheArchivos | null }) {
  const { t } = useTranslation();
  const { resultado } = useAdjunto(cache, mensaje.adjunto);
  const doc = mensaje.medios.documento;
  const nombre = doc?.nombre ?? t("inbox.medios.documento.sinNombre");
  const url = resultado?.ok ? resultado.url : null;
  const noDisponible = !mensaje.adjunto || (resultado !== null && !resultado.ok);
  const etiqueta = `${t("inbox.medios.documento.bajar")}: ${nombre}`;
  return (
    <div className="hilo-documento" data-disponible={noDisponible ? "no" : "si"}>
      <span className="hilo-documento-icono" aria-hidden="true">
        <IconoDocumento />
      </span>
      <span className="hilo-documento-datos">
        <span className="hilo-documento-nombre">{nombre}</span>
        {doc?.tipo ? <span className="hilo-documento-tipo">{doc.tipo}</span> : null}
        {noDisponible && <span className="hilo-aviso">{t("inbox.medios.documento.noDisponible")}</span>}
      </span>
      {url ? (
        <a
          className="hilo-documento-bajar"
          href={url}
          download={nombre}
          title={t("inbox.medios.documento.bajar")}
          aria-label={etiqueta}
        >
          <IconoDescargar />
        </a>
      ) : (
        <button
          type="button"
          className="hilo-documento-bajar"
          disabled
          title={t("inbox.medios.documento.bajar")}
          aria-label={etiqueta}
        >
          <IconoDescargar />
        </button>
      )}
    </div>
  );
}

export function TarjetaUbicacion({ ubicacion, abrir }: { ubicacion: Ubicacion; abrir: (url: string) => void }) {
  const { t } = useTranslation();
  const linea = ubicacion.direccion ?? ubicacion.nombre;
  return (
    <div className="hilo-ubicacion">
      <span className="hilo-ubicacion-clase">
        {t(ubicacion.enVivo ? "inbox.medios.ubicacion.enVivo" : "inbox.medios.ubicacion.compartida")}
      </span>
      {ubicacion.nombre && ubicacion.direccion && <strong>{ubicacion.nombre}</strong>}
      <span>{linea ?? t("inbox.medios.ubicacion.sinDireccion")}</span>
      <span className="hilo-ubicacion-coordenadas">{ubicacion.coordenadas}</span>
      <button type="button" className="hilo-boton-enlace" onClick={() => abrir(ubicacion.enlace)}>
        {t("inbox.medios.ubicacion.abrirMapa")}
      </button>
    </div>
  );
}

/** The site's initial: its first character in capitals when a letter A to Z or a digit, else "·". */
export function inicialSitio(sitio: string | null): string {
  const c = (sitio ?? "").charAt(0).toUpperCase();
  return /^[A-Z0-9]$/.test(c) ? c : "·";
}

/**
 * A link's preview card. Its title and description come from the sender, not from the site: when they name another
 * site, or hold a direction control, opening asks first, like a link whose text names another place.
 */
export function TarjetaVistaPrevia({ vista, abrir }: { vista: VistaPrevia; abrir: Abrir }) {
  const { t } = useTranslation();
  const contenido = (
    <>
      <span className="hilo-previa-barra" aria-hidden="true" />
      <span className="hilo-previa-cuerpo">
        {vista.titulo && (
          <strong className="hilo-previa-titulo">
            <bdi>{vista.titulo}</bdi>
          </strong>
        )}
        {vista.descripcion && (
          <span className="hilo-previa-descripcion">
            <bdi>{vista.descripcion}</bdi>
          </span>
        )}
        <span className="hilo-previa-pie">
          <span className="hilo-previa-inicial" aria-hidden="true">
            {inicialSitio(vista.sitio)}
          </span>
          {vista.sitio}
        </span>
      </span>
      {vista.miniatura && <img className="hilo-previa-miniatura" src={vista.miniatura} alt="" />}
    </>
  );
  const enlace = vista.enlace;
  if (enlace && esEnlaceValido(enlace)) {
    return (
      <button
        type="button"
        className="hilo-previa hilo-previa-activa"
        title={t("inbox.medios.vistaPrevia.abrir")}
        onClick={(e) => {
          e.stopPropagation();
          const dicho = [vista.titulo, vista.descripcion].filter((t) => t !== null).join(" — ");
          abrir(enlace, vista.titulo ?? enlace, enlace, nombraOtroSitio(dicho, enlace));
        }}
      >
        {contenido}
      </button>
    );
  }
  return <div className="hilo-previa">{contenido}</div>;
}

export function Sticker({
  mensaje,
  cache,
  guardar,
}: {
  mensaje: Mensaje;
  cache: CacheArchivos | null;
  guardar: ((m: Mensaje) => Promise<void>) | null;
}) {
  const { t } = useTranslation();
  const { resultado, cargando } = useAdjunto(cache, mensaje.adjunto);
  const [estado, setEstado] = useState<"listo" | "guardando" | "guardado" | "fallo">("listo");
  useEffect(() => {
    if (estado !== "fallo") return;
    const reloj = setTimeout(() => setEstado("listo"), 2_500);
    return () => clearTimeout(reloj);
  }, [estado]);
  return (
    <div className="hilo-sticker">
      {cargando ? (
        <span className="hilo-girando" role="status" aria-label={t("inbox.transcripto.adjuntoCargando")} />
      ) : resultado?.ok ? (
        <img src={resultado.url} alt={t("inbox.burbuja.stickerAlt")} />
      ) : (
        <span className="hilo-aviso">{t("inbox.burbuja.stickerNoDisponible")}</span>
      )}
      {guardar && mensaje.direction === "inbound" && (
        <button
          type="button"
          className="hilo-sticker-guardar"
          disabled={estado === "guardando" || estado === "guardado"}
          title={t(
            estado === "guardado"
              ? "inbox.burbuja.stickerGuardado"
              : estado === "fallo"
                ? "inbox.burbuja.stickerNoSeGuardo"
                : "inbox.burbuja.stickerGuardar",
          )}
          onClick={(e) => {
            e.stopPropagation();
            // Told "added" only once it is in the library: a picker opened before then would not show it yet.
            setEstado("guardando");
            guardar(mensaje).then(
              () => setEstado("guardado"),
              () => setEstado("fallo"),
            );
          }}
        >
          {estado === "guardado" ? "✓" : "+"}
        </button>
      )}
    </div>
  );
}

export function TarjetasContacto({
  contactos,
  copiar,
}: {
  contactos: readonly ContactoCompartido[];
  copiar: (texto: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="hilo-contactos">
      {contactos.map((c, i) => (
        <div key={i} className="hilo-contacto">
          <span className="hilo-contacto-clase">{t("inbox.transcripto.contactoCompartido")}</span>
          <strong>{c.nombre ?? t("inbox.transcripto.contactoSinNombre")}</strong>
          {c.telefonos.length === 0 ? (
            <span>{t("inbox.transcripto.contactoSinTelefono")}</span>
          ) : (
            c.telefonos.map((tel) => (
              <span key={tel} className="hilo-contacto-telefono">
                {tel}
                <button
                  type="button"
                  onClick={(e) => {
                    e.stopPropagation();
                    copiar(tel);
                  }}
                >
                  {t("inbox.transcripto.contactoCopiar")}
                </button>
              </span>
            ))
          )}
        </div>
      ))}
    </div>
  );
}
