// One message of the thread: author mark, forwarded line, quote, media, text, link preview, failure line, time
// with its delivery mark, the retry and uncertain-send decisions, the reasoning toggle and the reaction chips.

import { memo, useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { Mensaje } from "../../datos/mensajes";
import { Chips } from "../emoji/Reacciones";
import type { CacheArchivos } from "./cacheArchivos";
import { AlternarCerebro } from "./Cerebro";
import { contactosCompartidos } from "./contactoCompartido";
import { iconoEntrega, lineaFalla, tituloEntrega, type IconoEntrega } from "./fallas";
import {
  MedioAdjunto,
  Sticker,
  TarjetaDocumento,
  TarjetaUbicacion,
  TarjetaVistaPrevia,
  TarjetasContacto,
} from "./Medios";
import type { ColaOndas } from "./onda";
import { ConMarcas, TextoFormateado, type Abrir, type Resaltado } from "./Texto";
import { useAdjunto } from "./useAdjunto";
import { IconoClip, IconoPersona, IconoReenviado, IconoRobot } from "./Iconos";

export function autorDe(m: Pick<Mensaje, "direction" | "automatic" | "senderName">): {
  clave: string;
  texto?: string;
} {
  if (m.direction === "inbound") {
    return m.senderName?.trim()
      ? { clave: "", texto: m.senderName.trim() }
      : { clave: "inbox.transcripto.autor.contacto" };
  }
  return { clave: m.automatic ? "inbox.transcripto.autor.agenteIa" : "inbox.transcripto.autor.operador" };
}

export function esReenviable(m: Mensaje): boolean {
  if (m.messageType === "text") return (m.content ?? "").trim() !== "";
  return (m.messageType === "image" || m.messageType === "sticker") && m.adjunto !== null;
}

const ICONOS: Record<IconoEntrega, string> = {
  fallo: "!",
  duda: "?",
  reloj: "🕓",
  leido: "✓✓",
  entregado: "✓✓",
  salio: "✓",
};

export function MarcaEntrega({ mensaje }: { mensaje: Mensaje }) {
  const { t } = useTranslation();
  const entrada = { envio: mensaje.envio?.estado ?? null, entrega: mensaje.deliveryStatus };
  const icono = iconoEntrega(entrada);
  if (!icono) return null;
  const titulo = tituloEntrega(entrada, t, mensaje.envio?.lastError ?? null);
  return (
    <>
      {icono === "fallo" && <span className="hilo-error-entrega">{t("inbox.burbuja.noEntregado")}</span>}
      <span
        className={`hilo-marca-entrega hilo-marca-${icono}`}
        data-marca={icono}
        role="img"
        aria-label={titulo}
        title={titulo}
      >
        {ICONOS[icono]}
      </span>
    </>
  );
}

/** The quote block: its message from the loaded ones or read once by id. */
function Cita({
  citaId,
  buscar,
  cache,
  marcada,
  saltar,
}: {
  citaId: string;
  buscar: (id: string) => Mensaje | null | Promise<Mensaje | null>;
  cache: CacheArchivos | null;
  marcada: boolean;
  saltar: () => void;
}) {
  const { t } = useTranslation();
  const inmediato = buscar(citaId);
  const [leido, setLeido] = useState<Mensaje | null | undefined>(undefined);
  useEffect(() => {
    if (!(inmediato instanceof Promise)) return;
    let vivo = true;
    inmediato.then(
      (m) => vivo && setLeido(m),
      () => vivo && setLeido(null),
    );
    return () => {
      vivo = false;
    };
  }, [inmediato]);
  const citado = inmediato instanceof Promise ? leido : inmediato;
  const adjunto = citado?.adjunto ?? null;
  const miniatura = adjunto && !/^(audio|video)\//i.test(adjunto.mediaMime) ? adjunto : null;
  const { resultado } = useAdjunto(cache, miniatura);
  const texto = citado?.content?.trim();
  return (
    <div
      className={marcada ? "hilo-cita hilo-cita-marcada" : "hilo-cita"}
      role="button"
      tabIndex={0}
      onClick={(e) => {
        e.stopPropagation();
        saltar();
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          e.stopPropagation();
          saltar();
        }
      }}
    >
      {citado === undefined ? (
        <span className="hilo-cita-texto">…</span>
      ) : citado === null ? (
        <span className="hilo-cita-texto">{t("inbox.burbuja.citaNoDisponible")}</span>
      ) : (
        <>
          {resultado?.ok && <img className="hilo-cita-miniatura" src={resultado.url} alt="" />}
          {(adjunto && !miniatura) || (citado.messageType !== "text" && !miniatura) ? <IconoClip /> : null}
          <span className="hilo-cita-texto">
            {texto ||
              (citado.messageType === "image"
                ? t("inbox.burbuja.citaFoto")
                : adjunto
                  ? t("inbox.burbuja.citaAdjunto")
                  : "")}
          </span>
        </>
      )}
    </div>
  );
}

export interface AccionesBurbuja {
  readonly buscarCitado: (id: string) => Mensaje | null | Promise<Mensaje | null>;
  readonly saltarA: (id: string) => void;
  readonly abrir: Abrir;
  readonly abrirEnlace: (url: string) => void;
  readonly copiar: (texto: string) => void;
  readonly reintentar?: (m: Mensaje) => void;
  readonly resolverAmbiguo?: (m: Mensaje, decision: "reenviar" | "dar_por_no_enviado") => void;
  readonly guardarSticker?: (m: Mensaje) => Promise<void>;
  readonly abrirReacciones: (m: Mensaje) => void;
  readonly alternarCerebro: (id: string) => void;
}

export interface PropsBurbuja {
  readonly mensaje: Mensaje;
  readonly agrupado: boolean;
  readonly esGrupo: boolean;
  readonly resaltado: Resaltado | null;
  readonly cache: CacheArchivos | null;
  readonly ondas: ColaOndas;
  readonly acciones: AccionesBurbuja;
  readonly citada: boolean;
  readonly destello: boolean;
  readonly analisis: boolean;
  readonly cerebroAbierto: boolean;
  readonly zona: string;
  readonly hora: string | null;
  readonly horaEditado: string | null;
  readonly reenvio: { readonly seleccionado: boolean; readonly alternar: (id: string) => void } | null;
  readonly enfocable: boolean;
  readonly conMenu: boolean;
  readonly alMenu: (m: Mensaje, x: number, y: number) => void;
  readonly alEnfocar: (id: string) => void;
}

function cuerpoDe(p: PropsBurbuja): ReactNode {
  const m = p.mensaje;
  if (m.messageType === "document") {
    const pie = m.medios.documento?.pie;
    return (
      <>
        <TarjetaDocumento mensaje={m} cache={p.cache} />
        {pie && (
          <p className="hilo-parrafo">
            <ConMarcas texto={pie} resaltado={p.resaltado} />
          </p>
        )}
      </>
    );
  }
  if (m.medios.ubicacion) return <TarjetaUbicacion ubicacion={m.medios.ubicacion} abrir={p.acciones.abrirEnlace} />;
  if (m.adjunto && !(m.content ?? "").trim()) return null;
  const contactos = contactosCompartidos(m.messageType, m.content);
  if (contactos) return <TarjetasContacto contactos={contactos} copiar={p.acciones.copiar} />;
  if (m.messageType === "text") {
    return <TextoFormateado texto={m.content ?? ""} resaltado={p.resaltado} abrir={p.acciones.abrir} />;
  }
  const contenido = (m.content ?? "").trim();
  const texto = `[${m.messageType}]` + (contenido ? " " + contenido : "");
  return (
    <p className="hilo-parrafo">
      <ConMarcas texto={texto} resaltado={p.resaltado} />
    </p>
  );
}

function BurbujaSinMemo(p: PropsBurbuja) {
  const { t } = useTranslation();
  const m = p.mensaje;
  const autor = autorDe(m);
  const etiquetaAutor = autor.texto ?? t(autor.clave);
  const seleccion = p.reenvio;
  const esSticker = m.messageType === "sticker";
  const falla = lineaFalla(m);
  const lado = m.direction === "outbound" ? "saliente" : "entrante";
  const clases = ["hilo-burbuja", `hilo-${lado}`];
  if (p.agrupado) clases.push("hilo-agrupada");
  if (p.destello) clases.push("hilo-destello");
  if (p.resaltado?.actual) clases.push("hilo-resultado-actual");
  if (esSticker) clases.push("hilo-burbuja-sticker");
  return (
    <div className={`hilo-fila hilo-fila-${lado}`} data-mensaje-id={m.id}>
      {seleccion && (
        <input
          type="checkbox"
          className="hilo-seleccion"
          aria-label={t("inbox.reenvio.seleccionarMensaje")}
          checked={seleccion.seleccionado}
          disabled={!esReenviable(m)}
          onChange={() => seleccion.alternar(m.id)}
        />
      )}
      <div
        className={clases.join(" ")}
        data-burbuja={m.id}
        tabIndex={p.conMenu ? (p.enfocable ? 0 : -1) : undefined}
        onFocus={() => p.conMenu && p.alEnfocar(m.id)}
        onContextMenu={(e) => {
          if (!p.conMenu) return;
          e.preventDefault();
          p.alMenu(m, e.clientX, e.clientY);
        }}
        onClick={() => {
          if (seleccion && esReenviable(m)) seleccion.alternar(m.id);
        }}
      >
        {m.direction === "outbound" && !esSticker && !seleccion && (
          <span className="hilo-autor-marca" role="img" aria-label={etiquetaAutor} title={etiquetaAutor}>
            {m.automatic ? <IconoRobot /> : <IconoPersona />}
          </span>
        )}
        {p.esGrupo && m.direction === "inbound" && <h5 className="hilo-autor">{etiquetaAutor}</h5>}
        {m.reenviado && (
          <p className="hilo-reenviado">
            <IconoReenviado /> {t("inbox.reenvio.marca")}
          </p>
        )}
        {m.citaId && (
          <Cita
            citaId={m.citaId}
            buscar={p.acciones.buscarCitado}
            cache={p.cache}
            marcada={p.citada}
            saltar={() => p.acciones.saltarA(m.citaId!)}
          />
        )}
        {esSticker ? (
          <Sticker mensaje={m} cache={p.cache} guardar={p.acciones.guardarSticker ?? null} />
        ) : m.messageType !== "document" && m.adjunto ? (
          <MedioAdjunto mensaje={m} cache={p.cache} ondas={p.ondas} />
        ) : null}
        {(!m.adjunto || (m.content ?? "").trim() !== "" || m.messageType === "document") && !esSticker && cuerpoDe(p)}
        {m.medios.vistaPrevia && <TarjetaVistaPrevia vista={m.medios.vistaPrevia} abrir={p.acciones.abrir} />}
        {falla && (
          <p className="hilo-falla" role="alert">
            {t(falla.clave, falla.valores)}
          </p>
        )}
        <p className="hilo-pie">
          {m.editedAt && (
            <span title={t("inbox.transcripto.editadoTitulo", { hora: p.horaEditado ?? "", zona: p.zona })}>
              {t("inbox.transcripto.editado")}
            </span>
          )}
          <time title={t("inbox.transcripto.zonaUsuario", { zona: p.zona })}>
            {p.hora ?? t("inbox.transcripto.sinHora")}
          </time>
          {m.direction === "outbound" && <MarcaEntrega mensaje={m} />}
        </p>
        {m.envio?.estado === "failed" && p.acciones.reintentar && (
          <button
            type="button"
            className="hilo-accion"
            onClick={(e) => {
              e.stopPropagation();
              p.acciones.reintentar?.(m);
            }}
          >
            {t("inbox.transcripto.reintentar")}
          </button>
        )}
        {m.envio?.estado === "ambiguous" && p.acciones.resolverAmbiguo && (
          <div className="hilo-ambiguo">
            <p>{t("inbox.transcripto.ambiguoNota")}</p>
            <button type="button" className="hilo-accion" onClick={() => p.acciones.resolverAmbiguo?.(m, "reenviar")}>
              {t("inbox.transcripto.reenviar")}
            </button>
            <button
              type="button"
              className="hilo-accion"
              onClick={() => p.acciones.resolverAmbiguo?.(m, "dar_por_no_enviado")}
            >
              {t("inbox.transcripto.darPorNoEnviado")}
            </button>
          </div>
        )}
        {p.analisis && !seleccion && m.direction === "outbound" && m.automatic && m.cerebro && (
          <AlternarCerebro
            cerebro={m.cerebro}
            abierto={p.cerebroAbierto}
            alAlternar={() => p.acciones.alternarCerebro(m.id)}
          />
        )}
        {m.reacciones.length > 0 && <Chips reacciones={m.reacciones} alAbrir={() => p.acciones.abrirReacciones(m)} />}
      </div>
    </div>
  );
}

export const Burbuja = memo(BurbujaSinMemo);
