// One conversation row of the list, and one message hit of the search: avatar with the channel mark, title,
// preview, pills and badges, and the row's own controls.

import { useState, type KeyboardEvent, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";

import type { ResultadoBusqueda } from "../../datos/conversacionesLista";
import type { EntradaCatalogo } from "../../datos/etiquetas";
import type { FilaConversacion as Fila } from "./estadoLista";
import {
  colorDeCanal,
  contadorCorto,
  duracion,
  inicialDe,
  marcaDeCanal,
  telefonoDe,
  tiempoRelativo,
  tipoDeVista,
  tituloDe,
} from "./filaVista";
import { familiaCanal } from "../../nube/unificada";
import { LogoCanal } from "../recepcion/LogoCanal";
import { Icono } from "./Icono";
import { moverFoco } from "./menuFlotante";

const MARCAS: Record<string, string> = {
  whatsapp: "W",
  facebook: "f",
  instagram: "IG",
  linkedin: "in",
  tiktok: "TT",
};

export function MarcaCanal({ canal }: { canal: string | null | undefined }) {
  const marca = marcaDeCanal(canal);
  return (
    <span className="lista-marca" data-marca={marca} aria-hidden="true">
      {MARCAS[marca] ?? <Icono nombre="burbuja" />}
    </span>
  );
}

/** A cloud row's corner mark: its network's logo (LinkedIn, which has none, keeps its letters). */
function MarcaNube({ canal }: { canal: string }) {
  const familia = familiaCanal(canal);
  return familia === "linkedin" ? <MarcaCanal canal={canal} /> : <LogoCanal canal={familia} />;
}

/** "hace 3 minutos", or the date for older times. */
export function useTextoTiempo() {
  const { t, i18n } = useTranslation();
  return (texto: string | null | undefined, ahora: number): string => {
    const r = tiempoRelativo(texto, ahora);
    switch (r.clave) {
      case "sinActividad":
        return t("inbox.lista.fila.sinActividad");
      case "crudo":
        return r.texto;
      case "fecha":
        return new Intl.DateTimeFormat(i18n.language, { day: "2-digit", month: "2-digit", year: "2-digit" }).format(
          r.ms,
        );
      case "momento":
        return t("inbox.cm.hora.momento");
      default:
        return t(`inbox.cm.hora.${r.clave}`, { n: r.n });
    }
  };
}

function Avatar({
  fila,
  titulo,
  foto,
  alFallarFoto,
  marcada,
  modoSeleccion,
}: {
  fila: { canal: string; origen?: string; seen?: boolean; manualNoLeida?: boolean };
  titulo: string | null;
  foto: string | null;
  alFallarFoto?: (() => void) | undefined;
  marcada?: boolean;
  modoSeleccion?: boolean;
}) {
  const { t } = useTranslation();
  // The address that failed to load; a new address gets its own chance.
  const [fallida, setFallida] = useState<string | null>(null);
  const esPost = ["facebook_comment", "instagram_comment", "linkedin_comment"].includes(fila.canal);
  return (
    <span
      className="lista-avatar"
      data-girada={modoSeleccion && marcada ? "" : undefined}
      style={{ background: colorDeCanal(fila.canal) }}
      title={esPost ? t("inbox.cm.afuera.miniaturaPost") : undefined}
    >
      {modoSeleccion && marcada ? (
        <span className="lista-avatar-check" aria-hidden="true">
          <Icono nombre="check" />
        </span>
      ) : esPost ? (
        <MarcaCanal canal={fila.canal} />
      ) : foto && foto !== fallida ? (
        <img
          src={foto}
          alt=""
          onError={() => {
            setFallida(foto);
            alFallarFoto?.();
          }}
        />
      ) : (
        <span aria-hidden="true">{inicialDe(titulo)}</span>
      )}
      {fila.origen === "nube" ? (
        <span className="lista-avatar-canal">
          <MarcaNube canal={fila.canal} />
        </span>
      ) : (
        !esPost && (
          <span className="lista-avatar-canal">
            <MarcaCanal canal={fila.canal} />
          </span>
        )
      )}
      {fila.seen === false && fila.manualNoLeida && <span className="lista-avatar-punto" aria-hidden="true" />}
    </span>
  );
}

function Vista({ fila, borrador }: { fila: Fila; borrador: string | null }) {
  const { t } = useTranslation();
  if (borrador) {
    return (
      <>
        <strong>{t("inbox.borradores.etiqueta")}</strong>: {borrador}
      </>
    );
  }
  const v = tipoDeVista(fila);
  switch (v.tipo) {
    case "vacia":
      return <em>{t("inbox.lista.fila.sinVista")}</em>;
    case "texto":
      return <>{v.texto}</>;
    case "imagen":
      return (
        <>
          <Icono nombre="imagen" /> {v.texto || t("inbox.lista.fila.imagen")}
        </>
      );
    case "video":
      return (
        <>
          <Icono nombre="video" /> {v.texto || t("inbox.lista.fila.video")}
        </>
      );
    case "audio":
      return (
        <>
          <Icono nombre="audio" /> {v.segundos !== null ? duracion(v.segundos) : t("inbox.lista.fila.audio")}
        </>
      );
    case "archivo":
      return (
        <>
          <Icono nombre="archivo" /> {v.nombre || t("inbox.lista.fila.archivo")}
        </>
      );
    case "ubicacion":
      return (
        <>
          <Icono nombre="ubicacion" /> {v.lugar || t("inbox.lista.fila.ubicacion")}
        </>
      );
  }
}

export interface PropsFila {
  readonly fila: Fila;
  readonly abierta: boolean;
  readonly enfocable: boolean;
  readonly modoSeleccion: boolean;
  readonly marcada: boolean;
  readonly borrador: string | null;
  readonly catalogo: ReadonlyMap<string, EntradaCatalogo>;
  readonly foto: string | null;
  /** The picture did not load: the page forgets its address. */
  readonly alFallarFoto?: () => void;
  readonly ahora: number;
  readonly alPulsar: (fila: Fila) => void;
  readonly alArchivar: (fila: Fila) => void;
  readonly alEstrella: (fila: Fila) => void;
  readonly alMenu: (fila: Fila, ancla: HTMLElement | { x: number; y: number }) => void;
}

export function FilaConversacion(p: PropsFila) {
  const { t } = useTranslation();
  const textoTiempo = useTextoTiempo();
  const { fila } = p;
  const titulo = tituloDe(fila);
  const telefono = fila.origen === "nube" ? null : telefonoDe(fila.telefono, fila.jid);
  const archivada = fila.archivedAt !== null;
  const humano = !fila.automatic && !(fila.canal === "tiktok_comment" && fila.tiktokControl == null);
  const tags = fila.tagIds.flatMap((id) => p.catalogo.get(id) ?? []);
  const resto = tags.slice(2);
  const ultimo = fila.ultimoMensaje ?? "";

  function teclasFila(e: KeyboardEvent<HTMLLIElement>) {
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    const controles = [...e.currentTarget.querySelectorAll<HTMLElement>("[data-control]")];
    if (moverFoco(controles, e.key, { vertical: false, envolver: false })) e.preventDefault();
  }

  function menuContextual(e: MouseEvent) {
    if (p.modoSeleccion) return;
    e.preventDefault();
    if (e.clientX === 0 && e.clientY === 0 && document.activeElement instanceof HTMLElement) {
      const r = document.activeElement.getBoundingClientRect();
      p.alMenu(fila, { x: r.left, y: r.bottom });
    } else {
      p.alMenu(fila, { x: e.clientX, y: e.clientY });
    }
  }

  return (
    <li
      className="lista-fila"
      data-fila={fila.id}
      data-abierta={p.abierta ? "" : undefined}
      data-marcada={p.marcada ? "" : undefined}
      data-no-leida={!fila.seen ? "" : undefined}
      onKeyDown={teclasFila}
      onContextMenu={menuContextual}
    >
      <button
        type="button"
        className="lista-fila-abrir"
        data-control=""
        data-foco-lista=""
        tabIndex={p.enfocable ? 0 : -1}
        aria-current={p.abierta ? "true" : undefined}
        aria-pressed={p.modoSeleccion ? p.marcada : undefined}
        onClick={() => p.alPulsar(fila)}
      >
        <Avatar
          fila={fila}
          titulo={titulo}
          foto={p.foto}
          alFallarFoto={p.alFallarFoto}
          marcada={p.marcada}
          modoSeleccion={p.modoSeleccion}
        />
        <span className="lista-fila-cuerpo">
          <span className="lista-fila-titulo">{titulo ?? t("inbox.contacto.sinNombre")}</span>
          {telefono && telefono !== titulo && <span className="lista-fila-telefono">{telefono}</span>}
          <span className="lista-fila-vista" title={p.borrador ?? ultimo}>
            {fila.ultimoConError && (
              <span className="lista-fila-error" role="img" aria-label={t("inbox.lista.fila.conError")}>
                <Icono nombre="error" />
              </span>
            )}
            <Vista fila={fila} borrador={p.borrador} />
          </span>
          <span className="lista-fila-pildoras">
            {archivada && <span className="lista-pildora">{t("inbox.lista.fila.archivada")}</span>}
            {humano && (
              <span className="lista-pildora" data-pildora="humano" title={t("inbox.cm.afuera.asignacion")}>
                {t("inbox.lista.fila.manual")}
              </span>
            )}
            {tags.slice(0, 2).map((tag) => (
              <span key={tag.id} className="lista-tag" data-color={tag.color ?? "gris"} title={tag.nombre}>
                {tag.nombre}
              </span>
            ))}
            {resto.length > 0 && (
              <span className="lista-tag" data-color="gris" title={resto.map((x) => x.nombre).join(", ")}>
                +{resto.length}
              </span>
            )}
            {fila.noLeidos > 0 && (
              <span
                className="lista-insignia"
                title={t("inbox.lista.fila.noLeidos")}
                aria-label={t("inbox.lista.fila.noLeidosCuenta", { n: fila.noLeidos })}
              >
                {contadorCorto(fila.noLeidos)}
              </span>
            )}
          </span>
        </span>
      </button>
      {!p.modoSeleccion && (
        <span className="lista-fila-controles">
          <time className="lista-fila-hora">
            {textoTiempo(fila.horaUltimoMensaje ?? fila.ultimaInteraccion, p.ahora)}
          </time>
          <span className="lista-fila-botones">
            <button
              type="button"
              className="lista-icono"
              data-control=""
              tabIndex={-1}
              aria-label={t(archivada ? "inbox.lista.fila.restaurar" : "inbox.lista.fila.archivar")}
              title={t(archivada ? "inbox.lista.fila.restaurar" : "inbox.lista.fila.archivar")}
              onClick={() => p.alArchivar(fila)}
            >
              <Icono nombre={archivada ? "restaurar" : "archivar"} />
            </button>
            {fila.origen !== "nube" && (
              <button
                type="button"
                className="lista-icono"
                data-control=""
                data-estrella={fila.destacada ? "" : undefined}
                tabIndex={-1}
                aria-pressed={fila.destacada}
                aria-label={t(fila.destacada ? "inbox.lista.fila.quitarEstrella" : "inbox.lista.fila.estrella")}
                title={t(fila.destacada ? "inbox.lista.fila.quitarEstrella" : "inbox.lista.fila.estrella")}
                onClick={() => p.alEstrella(fila)}
              >
                <Icono nombre="estrella" lleno={fila.destacada} />
              </button>
            )}
            <button
              type="button"
              className="lista-icono"
              data-control=""
              tabIndex={-1}
              aria-haspopup="menu"
              aria-label={t("inbox.acciones.mas")}
              title={t("inbox.acciones.mas")}
              onClick={(e) => p.alMenu(fila, e.currentTarget)}
            >
              <Icono nombre="mas" />
            </button>
          </span>
        </span>
      )}
    </li>
  );
}

/** The search words marked in a message hit's text, compared without case or diacritics. */
function Resaltado({ texto, palabras }: { texto: string; palabras: readonly string[] }) {
  const base = [...texto];
  const plano = base.map((c) => c.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase());
  const marcado = new Array<boolean>(base.length).fill(false);
  const unido = plano.join("");
  // Map every character of the folded text back to its position in the original.
  const origen: number[] = [];
  plano.forEach((c, i) => {
    for (let k = 0; k < c.length; k++) origen.push(i);
  });
  for (const w of palabras) {
    if (w === "") continue;
    for (let i = unido.indexOf(w); i >= 0; i = unido.indexOf(w, i + 1)) {
      for (let k = i; k < i + w.length; k++) marcado[origen[k]!] = true;
    }
  }
  const trozos: { t: string; m: boolean }[] = [];
  base.forEach((c, i) => {
    const ultimo = trozos[trozos.length - 1];
    if (ultimo && ultimo.m === marcado[i]) ultimo.t += c;
    else trozos.push({ t: c, m: marcado[i]! });
  });
  return <>{trozos.map((x, i) => (x.m ? <mark key={i}>{x.t}</mark> : <span key={i}>{x.t}</span>))}</>;
}

export function FilaMensaje({
  hit,
  palabras,
  foto,
  alFallarFoto,
  ahora,
  enfocable,
  alAbrir,
  alMenu,
}: {
  hit: ResultadoBusqueda;
  palabras: readonly string[];
  foto: string | null;
  alFallarFoto?: () => void;
  ahora: number;
  enfocable: boolean;
  alAbrir: () => void;
  alMenu: (ancla: HTMLElement) => void;
}) {
  const { t } = useTranslation();
  const textoTiempo = useTextoTiempo();
  const titulo = hit.nombre?.trim() || telefonoDe(null, hit.jid);
  return (
    <li className="lista-fila lista-hit" data-hit={hit.mensajeId}>
      <button
        type="button"
        className="lista-fila-abrir"
        data-foco-lista=""
        tabIndex={enfocable ? 0 : -1}
        onClick={alAbrir}
      >
        <Avatar fila={{ canal: hit.canal }} titulo={titulo} foto={foto} alFallarFoto={alFallarFoto} />
        <span className="lista-fila-cuerpo">
          <span className="lista-fila-titulo">{titulo ?? t("inbox.contacto.sinNombre")}</span>
          <span className="lista-fila-vista">
            <Resaltado texto={hit.mensaje} palabras={palabras} />
          </span>
          <span className="lista-fila-pildoras">
            {hit.archivedAt !== null && <span className="lista-pildora">{t("inbox.lista.fila.archivada")}</span>}
            {!hit.seen && <span className="lista-pildora">{t("inbox.busqueda.nuevo")}</span>}
            {!hit.automatic && <span className="lista-pildora">{t("inbox.lista.fila.manual")}</span>}
          </span>
        </span>
      </button>
      <span className="lista-fila-controles">
        <time className="lista-fila-hora">{textoTiempo(hit.horaVisible || hit.creadoEl, ahora)}</time>
        <button
          type="button"
          className="lista-icono"
          tabIndex={-1}
          aria-haspopup="menu"
          aria-label={t("inbox.acciones.mas")}
          onClick={(e) => alMenu(e.currentTarget)}
        >
          <Icono nombre="mas" />
        </button>
      </span>
    </li>
  );
}
