// The contact card beside the open conversation: photo, addresses, the sales profile the core keeps and the
// owner's observation, in the owner's order of sections.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Ficha, ResultadoFoto } from "../../datos/contactos";
import { IconoCamara } from "../iconos";
import { inerte } from "../inerte";
import { inicialDe, nombreVisible, telefonoDe } from "./nombres";
import { esOrdenOriginal, guardarOrden, mover, ordenGuardado, SECCIONES, type Seccion } from "./ordenFicha";

const TOPE_VISTA = 140;
const TIPOS_FOTO = "image/jpeg,image/png,image/webp";

export type EstadoFicha =
  | { readonly fase: "sin-conversacion" }
  | { readonly fase: "leyendo" }
  | { readonly fase: "lista"; readonly ficha: Ficha | null; readonly fallo: boolean };

export interface AccionesFicha {
  readonly observar: (texto: string) => Promise<boolean>;
  readonly cargarFoto?: (foto: { mime: string; bytes: Uint8Array }) => Promise<ResultadoFoto | null>;
  readonly leerFoto?: (ficha: Ficha) => Promise<Uint8Array | null>;
  /** The customer's WhatsApp profile picture, shown when no photo is stored, and what to do when it fails to load. */
  readonly fotoPerfil?: string | null;
  readonly alFallarFotoPerfil?: () => void;
}

/** The first `n` user-perceived characters, so an emoji or an accent is never cut in half. */
function recortar(texto: string, n: number): string | null {
  const partes = [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(texto)];
  return partes.length > n
    ? partes
        .slice(0, n)
        .map((p) => p.segment)
        .join("")
        .trimEnd() + "…"
    : null;
}

const TITULOS: Record<Exclude<Seccion, "contacto" | "seguimiento" | "observaciones">, [string, keyof Ficha]> = {
  intereses: ["inbox.ficha.intereses", "interesesCompra"],
  urgencia: ["inbox.ficha.urgencia", "urgenciaCompra"],
  cierre: ["inbox.ficha.cierre", "estadoCierre"],
  personalidad: ["inbox.ficha.personalidad", "personalidad"],
};

export function FichaContacto({
  estado,
  abierta,
  acciones,
  errorGuardar,
}: {
  readonly estado: EstadoFicha;
  readonly abierta: boolean;
  readonly acciones: AccionesFicha;
  readonly errorGuardar: boolean;
}) {
  const { t } = useTranslation();
  return (
    <aside className="ficha" data-ficha={abierta ? "abierta" : "cerrada"} aria-hidden={!abierta} {...inerte(!abierta)}>
      {estado.fase === "sin-conversacion" ? (
        <p className="ficha-nota">{t("inbox.ficha.seleccionaConversacion")}</p>
      ) : estado.fase === "leyendo" ? (
        <p className="ficha-nota">
          <span className="girador" aria-hidden="true" /> {t("inbox.ficha.cargandoDatos")}
        </p>
      ) : !estado.ficha ? (
        <p
          className="ficha-nota"
          title={estado.fallo ? t("inbox.ficha.noSeLeyo", { detalle: t("comun.errorDetalleSeguro") }) : undefined}
        >
          {t("inbox.ficha.sinDatosFicha")}
        </p>
      ) : (
        <Contenido ficha={estado.ficha} acciones={acciones} errorGuardar={errorGuardar} />
      )}
    </aside>
  );
}

function Contenido({
  ficha,
  acciones,
  errorGuardar,
}: {
  readonly ficha: Ficha;
  readonly acciones: AccionesFicha;
  readonly errorGuardar: boolean;
}) {
  const { t } = useTranslation();
  const [orden, setOrden] = useState<Seccion[]>(ordenGuardado);
  const [arrastrada, setArrastrada] = useState<Seccion | null>(null);
  const [editando, setEditando] = useState(false);
  const telefono = telefonoDe(ficha.telefono ?? ficha.whatsapp, ficha.jid);
  const nombre = nombreVisible(ficha.nombre, ficha.jid, ficha.telefono ?? ficha.whatsapp);

  const ordenar = (nuevo: Seccion[]) => {
    setOrden(nuevo);
    guardarOrden(nuevo);
  };

  const fila = (etiqueta: string, valor: string | null, vacio = "—") => (
    <p className="ficha-fila">
      <span className="ficha-etiqueta">{etiqueta}</span>
      <span>{valor && valor.trim() !== "" ? valor : vacio}</span>
    </p>
  );

  const cuerpo = (s: Seccion) => {
    if (s === "contacto")
      return (
        <>
          <h3>{t("inbox.ficha.contacto")}</h3>
          {fila(t("inbox.ficha.email"), ficha.email, t("inbox.ficha.noDisponible"))}
          {fila(t("inbox.ficha.telefono"), telefono, t("inbox.ficha.noDisponible"))}
        </>
      );
    if (s === "seguimiento")
      return (
        <>
          <h3>{t("inbox.ficha.seguimiento")}</h3>
          <p>{t(ficha.seguimiento ? "inbox.ficha.si" : "inbox.ficha.no")}</p>
        </>
      );
    if (s === "observaciones")
      return <Observacion ficha={ficha} observar={acciones.observar} editando={editando} setEditando={setEditando} />;
    const [titulo, campo] = TITULOS[s];
    return (
      <>
        <h3>{t(titulo)}</h3>
        <p>{(ficha[campo] as string | null)?.trim() || "—"}</p>
      </>
    );
  };

  return (
    <div className="ficha-contenido">
      {errorGuardar && (
        <p className="ficha-error" role="alert">
          {t("inbox.ficha.errorGuardar", { detalle: t("comun.errorDetalleSeguro") })}
        </p>
      )}
      <div className="ficha-identidad">
        <Foto ficha={ficha} nombre={nombre} acciones={acciones} />
        <p className="ficha-nombre">{ficha.nombre?.trim() || t("inbox.ficha.sinDato")}</p>
        {telefono && <p className="ficha-telefono">{telefono}</p>}
      </div>
      {orden.map((s) => (
        <section
          key={s}
          className="ficha-seccion"
          data-seccion={s}
          data-arrastrada={arrastrada === s ? "" : undefined}
          onDragOver={(e) => {
            if (arrastrada && !editando) e.preventDefault();
          }}
          onDrop={(e) => {
            e.preventDefault();
            if (arrastrada && arrastrada !== s && !editando) ordenar(mover(orden, arrastrada, s));
            setArrastrada(null);
          }}
        >
          <button
            type="button"
            className="ficha-asa"
            draggable={!editando}
            aria-label={t("inbox.ficha.arrastrar")}
            title={t("inbox.ficha.arrastrar")}
            onDragStart={(e) => {
              e.dataTransfer.setData("text/plain", s);
              setArrastrada(s);
            }}
            onDragEnd={() => setArrastrada(null)}
            onKeyDown={(e) => {
              const i = orden.indexOf(s);
              const j = e.key === "ArrowUp" ? i - 1 : e.key === "ArrowDown" ? i + 1 : -1;
              if (j < 0 || j >= orden.length || editando) return;
              e.preventDefault();
              ordenar(mover(orden, s, orden[j]!));
              requestAnimationFrame(() => e.currentTarget?.focus());
            }}
          >
            ⠿
          </button>
          <div className="ficha-cuerpo">{cuerpo(s)}</div>
        </section>
      ))}
      {!esOrdenOriginal(orden) && (
        <button type="button" className="ficha-restablecer" onClick={() => ordenar([...SECCIONES])}>
          {t("inbox.ficha.restablecerOrden")}
        </button>
      )}
    </div>
  );
}

function Foto({
  ficha,
  nombre,
  acciones,
}: {
  readonly ficha: Ficha;
  readonly nombre: string | null;
  readonly acciones: AccionesFicha;
}) {
  const { t } = useTranslation();
  const [foto, setFoto] = useState<{ de: Ficha; url: string } | null>(null);
  const guardada = foto?.de === ficha ? foto.url : null;
  const url = guardada ?? acciones.fotoPerfil ?? null;
  const [subiendo, setSubiendo] = useState(false);
  const [rechazo, setRechazo] = useState<string | null>(null);
  const elegir = useRef<HTMLInputElement>(null);
  const { leerFoto, cargarFoto } = acciones;

  useEffect(() => {
    if (!ficha.fotoPath || !ficha.fotoMime || !leerFoto) return;
    let vigente = true;
    let hecha: string | null = null;
    void leerFoto(ficha).then((bytes) => {
      if (!vigente || !bytes) return;
      hecha = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: ficha.fotoMime ?? "" }));
      setFoto({ de: ficha, url: hecha });
    });
    return () => {
      vigente = false;
      if (hecha) URL.revokeObjectURL(hecha);
    };
  }, [ficha, leerFoto]);

  const subir = async (archivo: File) => {
    if (!cargarFoto) return;
    setSubiendo(true);
    setRechazo(null);
    try {
      const r = await cargarFoto({ mime: archivo.type, bytes: new Uint8Array(await archivo.arrayBuffer()) });
      if (!r || !r.ok) {
        const motivo = r && !r.ok ? r.motivo : null;
        setRechazo(
          motivo === "tipo"
            ? t("inbox.ficha.fotoFormato", { tipo: archivo.type || "?" })
            : motivo === "vacio"
              ? t("inbox.ficha.fotoVacia")
              : motivo === "tamano"
                ? t("inbox.ficha.fotoGrande")
                : t("inbox.ficha.fotoFallo"),
        );
      }
    } catch {
      setRechazo(t("inbox.ficha.fotoFallo"));
    } finally {
      setSubiendo(false);
    }
  };

  return (
    <div className="ficha-foto">
      {url ? (
        <img src={url} alt="" onError={url === guardada ? undefined : acciones.alFallarFotoPerfil} />
      ) : (
        <span className="ficha-inicial">{inicialDe(nombre)}</span>
      )}
      {cargarFoto && (
        <>
          <button
            type="button"
            className="ficha-camara"
            aria-label={t("inbox.ficha.cargarFoto")}
            title={t("inbox.ficha.cargarFoto")}
            disabled={subiendo}
            onClick={() => elegir.current?.click()}
          >
            {subiendo ? <span className="girador" aria-hidden="true" /> : <IconoCamara />}
          </button>
          <input
            ref={elegir}
            type="file"
            hidden
            accept={TIPOS_FOTO}
            onChange={(e) => {
              const archivo = e.target.files?.[0];
              e.target.value = "";
              if (archivo) void subir(archivo);
            }}
          />
        </>
      )}
      {rechazo && (
        <p className="ficha-error" role="alert">
          {rechazo}
        </p>
      )}
    </div>
  );
}

function Observacion({
  ficha,
  observar,
  editando,
  setEditando,
}: {
  readonly ficha: Ficha;
  readonly observar: (texto: string) => Promise<boolean>;
  readonly editando: boolean;
  readonly setEditando: (v: boolean) => void;
}) {
  const { t, i18n } = useTranslation();
  const [texto, setTexto] = useState("");
  const [guardando, setGuardando] = useState(false);
  const [completa, setCompleta] = useState(false);
  const actual = ficha.observacion ?? "";
  const corta = recortar(actual, TOPE_VISTA);

  if (editando) {
    return (
      <>
        <h3>{t("inbox.ficha.observaciones")}</h3>
        <textarea
          rows={3}
          className="ficha-editor"
          aria-label={t("inbox.ficha.observacionesCampo")}
          value={texto}
          autoFocus
          onChange={(e) => setTexto(e.target.value)}
        />
        <div className="ficha-botones">
          <button
            type="button"
            className="primario"
            disabled={guardando}
            onClick={() => {
              setGuardando(true);
              void observar(texto).then((ok) => {
                setGuardando(false);
                if (ok) setEditando(false);
              });
            }}
          >
            {guardando ? t("inbox.ficha.guardando") : t("inbox.ficha.guardar")}
          </button>
          <button type="button" disabled={guardando} onClick={() => setEditando(false)}>
            {t("comun.cancelar")}
          </button>
        </div>
      </>
    );
  }
  const abrir = () => {
    setTexto(actual);
    setEditando(true);
  };
  return (
    <>
      <h3>{t("inbox.ficha.observaciones")}</h3>
      <p
        className="ficha-observacion"
        role="button"
        tabIndex={0}
        onClick={abrir}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            abrir();
          }
        }}
      >
        {actual.trim() === "" ? t("inbox.ficha.clicParaObservar") : corta && !completa ? corta : actual}
      </p>
      {corta && (
        <button type="button" className="ficha-mas" onClick={() => setCompleta(!completa)}>
          {t(completa ? "inbox.ficha.verMenos" : "inbox.ficha.verMas")}
        </button>
      )}
      {ficha.observacionEditada && (
        <p className="ficha-editada">
          {t("inbox.ficha.ultimaEdicion")} · {new Date(ficha.observacionEditada).toLocaleString(i18n.language)}
        </p>
      )}
    </>
  );
}
