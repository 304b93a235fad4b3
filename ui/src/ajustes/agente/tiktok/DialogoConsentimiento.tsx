// The owner's review of one TikTok post before it goes to the publication queue: the video played from this
// computer, the privacy chosen without a default, the interaction and commercial-content choices, the editorial
// approval and the explicit consent. An uncertain consent is never sent again from here: the outcome stays
// unknown until a status read says otherwise.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../../marco/Dialogo";
import type { Alcance, ClienteBorradores } from "./borradores";
import {
  direccionMedioValida,
  sinDescargas,
  type ClientePublicacion,
  type Referencia,
  type ResultadoEstado,
  type VistaPrevia,
} from "./publicacion";
import {
  aprobadaEnNube,
  claveError,
  ELECCIONES_INICIALES,
  excedeDuracion,
  privacidadesOfrecidas,
  puedeEnviar,
  recordarResultado,
  resultadoDeEstado,
  resultadoRecordado,
  type EleccionesDialogo,
  type Resultado,
} from "./vistaTikTok";

const K = "tiktokConsent.";
export const TECHO_DESCARGA_MS = 60_000;
export const POLITICA_MUSICA = "https://www.tiktok.com/legal/page/global/music-usage-confirmation/en";
export const POLITICA_MARCA = "https://www.tiktok.com/legal/page/global/bc-policy/en";

const NOMBRE_PRIVACIDAD: Readonly<Record<string, string>> = {
  PUBLIC_TO_EVERYONE: "privacyPublic",
  MUTUAL_FOLLOW_FRIENDS: "privacyFriends",
  FOLLOWER_OF_CREATOR: "privacyFollowers",
  SELF_ONLY: "privacySelf",
};

/** Downloads a video into a local object address; throws on any failure. */
export async function descargarVideo(url: string): Promise<string> {
  const control = new AbortController();
  const reloj = setTimeout(() => control.abort(), TECHO_DESCARGA_MS);
  try {
    const r = await fetch(url, { credentials: "omit", redirect: "error", signal: control.signal });
    if (!r.ok) throw new Error(String(r.status));
    return URL.createObjectURL(await r.blob());
  } finally {
    clearTimeout(reloj);
  }
}

export interface PropsDialogoConsentimiento {
  readonly referencia: Referencia;
  readonly alcance: Alcance;
  readonly cliente: Pick<ClienteBorradores, "preview">;
  readonly publicacion: Pick<ClientePublicacion, "consentirPublicacion" | "leerEstadoPublicacion">;
  /** The section's editorial approval of a pending post; true when approved. */
  readonly aprobar?: (vista: VistaPrevia) => Promise<boolean>;
  readonly alCerrar: () => void;
  readonly alEncolado: () => void;
  readonly abrirEnlace?: (url: string) => void;
  readonly descargar?: (url: string) => Promise<string>;
}

interface Video {
  readonly url: string;
  readonly visto: boolean;
}

const mismaVista = (a: VistaPrevia, b: VistaPrevia) =>
  JSON.stringify(sinDescargas(a)) === JSON.stringify(sinDescargas(b));

export function DialogoConsentimiento(p: PropsDialogoConsentimiento) {
  const { t } = useTranslation();
  const { referencia: ref, alcance, cliente, publicacion } = p;
  const descargar = p.descargar ?? descargarVideo;
  const [vista, setVista] = useState<VistaPrevia | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [estadoLeido, setEstadoLeido] = useState(false);
  const [resultado, setResultado] = useState<Resultado>(
    () => resultadoRecordado(ref.institutionId, ref.accountId, ref.postId) ?? "prepared",
  );
  const [elecciones, setElecciones] = useState<EleccionesDialogo>(ELECCIONES_INICIALES);
  const [aprobadaLocal, setAprobadaLocal] = useState(false);
  const [videos, setVideos] = useState<Video[]>([]);
  const [fallaVideo, setFallaVideo] = useState(false);
  const [cargando, setCargando] = useState(true);
  const [enviando, setEnviando] = useState(false);
  const vuelta = useRef(0);
  const direcciones = useRef<string[]>([]);
  const botonEstado = useRef<HTMLButtonElement>(null);
  const trasEnvio = useRef(false);

  // The pressed button is disabled while a request runs; the focus comes back inside, so Escape still closes.
  useEffect(() => {
    if (enviando) {
      trasEnvio.current = true;
      return;
    }
    if (!trasEnvio.current) return;
    trasEnvio.current = false;
    const b = botonEstado.current;
    if (b && !b.closest("[role='dialog']")?.contains(document.activeElement)) b.focus();
  }, [enviando]);

  const soltarVideos = useCallback(() => {
    for (const u of direcciones.current) URL.revokeObjectURL(u);
    direcciones.current = [];
    setVideos([]);
  }, []);

  const fijarResultado = useCallback(
    (r: Resultado) => {
      recordarResultado(ref.institutionId, ref.accountId, ref.postId, r);
      setResultado(r);
    },
    [ref],
  );

  const mostrarVideos = useCallback(
    async (v: VistaPrevia, n: number) => {
      soltarVideos();
      setFallaVideo(false);
      const fuentes = v.media.filter((m) => m.type === "video" && direccionMedioValida(m.durable_url));
      try {
        const urls: string[] = [];
        for (const m of fuentes) {
          const u = await descargar(m.durable_url as string);
          urls.push(u);
          direcciones.current.push(u);
        }
        if (n !== vuelta.current) return;
        setVideos(urls.map((url) => ({ url, visto: false })));
      } catch {
        if (n !== vuelta.current) return;
        soltarVideos();
        setFallaVideo(true);
      }
    },
    [descargar, soltarVideos],
  );

  const aplicarEstado = useCallback(
    (s: ResultadoEstado) => {
      if (!s.ok) {
        setAviso("statusFailed");
        return;
      }
      setEstadoLeido(true);
      const previo = resultadoRecordado(ref.institutionId, ref.accountId, ref.postId);
      fijarResultado(resultadoDeEstado(s.status.state, previo));
    },
    [ref, fijarResultado],
  );

  // State changes only after the answers; the buttons that load again mark the loading themselves.
  const cargar = useCallback(() => {
    const n = ++vuelta.current;
    return Promise.all([cliente.preview(alcance, ref), publicacion.leerEstadoPublicacion(ref)]).then(([v, s]) => {
      if (n !== vuelta.current) return;
      setError(null);
      setAviso(null);
      aplicarEstado(s);
      if (!v.ok || v.preview.post_id !== ref.postId || v.preview.account_id !== ref.accountId) {
        setVista(null);
        setError(!v.ok && "codigo" in v ? claveError(v.codigo) : "error");
        setCargando(false);
        return;
      }
      setVista(v.preview);
      return mostrarVideos(v.preview, n).then(() => {
        if (n === vuelta.current) setCargando(false);
      });
    });
  }, [cliente, publicacion, alcance, ref, aplicarEstado, mostrarVideos]);

  useEffect(() => {
    void cargar();
    const v = vuelta;
    return () => {
      v.current++;
      for (const u of direcciones.current) URL.revokeObjectURL(u);
      direcciones.current = [];
    };
  }, [cargar]);

  function recargar() {
    setCargando(true);
    setError(null);
    setAviso(null);
    void cargar();
  }

  const cambiar = (c: Partial<EleccionesDialogo>) => {
    setElecciones((e) => ({ ...e, ...c, accepted: c.accepted ?? false }));
    if (c.accepted === undefined) setAprobadaLocal(false);
  };

  const reiniciarElecciones = () => {
    setElecciones(ELECCIONES_INICIALES);
    setAprobadaLocal(false);
  };

  const puertaEditorial = vista !== null && aprobadaEnNube(vista) && (!alcance.requireApproval || aprobadaLocal);
  const pendienteNube = vista?.approval_status === "pending";
  const botonEditorial =
    vista !== null &&
    !puertaEditorial &&
    ((pendienteNube && p.aprobar !== undefined) || (aprobadaEnNube(vista) && alcance.requireApproval));
  const ocupado = cargando || enviando;
  const videosVistos = vista !== null && videos.length > 0 && videos.every((x) => x.visto) && !fallaVideo;
  const habilitado = puedeEnviar({
    vista,
    puertaEditorial,
    estadoLeido,
    resultado,
    videosVistos,
    elecciones,
    ocupado,
  });

  async function aprobarEditorial() {
    if (!vista) return;
    setEnviando(true);
    setAviso(null);
    try {
      const r = await cliente.preview(alcance, ref);
      if (!r.ok || !mismaVista(r.preview, vista)) {
        if (r.ok) setVista(r.preview);
        reiniciarElecciones();
        setAviso("changed");
        return;
      }
      if (pendienteNube && p.aprobar) {
        if (await p.aprobar(vista)) {
          setEnviando(false);
          recargar();
        } else setAviso("editorial");
        return;
      }
      setAprobadaLocal(true);
      setAviso("editorialApprovedLocally");
    } finally {
      setEnviando(false);
    }
  }

  async function enviar() {
    if (!vista) return;
    setEnviando(true);
    setAviso(null);
    let enviado = false;
    try {
      const r = await cliente.preview(alcance, ref);
      if (!r.ok) {
        setAviso("codigo" in r ? claveError(r.codigo) : "error");
        return;
      }
      if (r.preview.post_id !== ref.postId || r.preview.account_id !== ref.accountId) {
        setAviso("account");
        return;
      }
      if (!mismaVista(r.preview, vista)) {
        setVista(r.preview);
        reiniciarElecciones();
        setAviso("changed");
        return;
      }
      recordarResultado(ref.institutionId, ref.accountId, ref.postId, "unknown");
      const c = vista.creator;
      enviado = true;
      const e = elecciones;
      const s = await publicacion.consentirPublicacion(ref, vista, {
        account_id: ref.accountId,
        revision: vista.revision,
        privacy_level: e.privacy_level,
        accepted: e.accepted,
        allow_comments: e.allow_comments && !c.comments_disabled,
        allow_duet: e.allow_duet && !c.duet_disabled,
        allow_stitch: e.allow_stitch && !c.stitch_disabled,
        is_brand_organic: e.is_brand_organic,
        is_branded_content: e.is_branded_content,
      });
      if (s.ok) {
        fijarResultado("queued");
        p.alEncolado();
        return;
      }
      if (s.clase === "rechazado" && s.codigo) {
        fijarResultado("prepared");
        setAviso(claveError(s.codigo));
        if (s.codigo === "content_changed" || s.codigo === "privacy_unavailable") {
          setVista(null);
          soltarVideos();
          reiniciarElecciones();
        }
        return;
      }
      fijarResultado("unknown");
      setAviso("unknown");
    } catch {
      if (enviado) fijarResultado("unknown");
      setAviso(enviado ? "unknown" : "error");
    } finally {
      setEnviando(false);
    }
  }

  const enlace = (texto: string, url: string) => (
    <button type="button" className="tiktok-enlace" onClick={() => p.abrirEnlace?.(url)}>
      {texto}
    </button>
  );

  const c = vista?.creator;
  const marca = elecciones.is_brand_organic || elecciones.is_branded_content;
  return (
    <Dialogo titulo={t(K + "title")} anidado ocupado={ocupado} alCerrar={p.alCerrar} className="tiktok-dialogo">
      {cargando && <p role="status">{t("admin.tiktokBorradores.loading")}</p>}
      {error && (
        <p role="alert" className="agente-error">
          {t(K + error)}
        </p>
      )}
      {vista && c && (
        <div className="tiktok-consentimiento">
          <p>
            <strong>{c.name}</strong>
          </p>
          {vista.scheduled_at && <p>{t(K + "scheduled", { when: new Date(vista.scheduled_at).toLocaleString() })}</p>}
          <h4>{vista.title || t(K + "content")}</h4>
          <p className="tiktok-texto">{vista.caption}</p>
          {videos.map((v, i) => (
            <video
              key={v.url}
              src={v.url}
              controls
              className="tiktok-video"
              data-visto={v.visto ? "si" : "no"}
              onLoadedMetadata={() => setVideos((l) => l.map((x, j) => (j === i ? { ...x, visto: true } : x)))}
              onError={() => {
                setVideos((l) => l.map((x, j) => (j === i ? { ...x, visto: false } : x)));
                setFallaVideo(true);
              }}
            />
          ))}
          {fallaVideo && <p role="alert">{t(K + "mediaPreview")}</p>}
          {c.max_duration !== null && <p>{t(K + "duration", { seconds: c.max_duration })}</p>}
          {excedeDuracion(vista) && <p role="alert">{t(K + "media")}</p>}
          {vista.private_until_review && vista.can_publish && <p>{t(K + "private")}</p>}
          {!vista.can_publish && (
            <p role="alert">{vista.reason ? t("tiktok.motivo." + vista.reason) : t(K + "error")}</p>
          )}
          <label>
            {t(K + "privacy")}
            <select
              value={elecciones.privacy_level}
              disabled={ocupado}
              onChange={(e) => cambiar({ privacy_level: e.target.value })}
            >
              <option value="">{t(K + "choosePrivacy")}</option>
              {privacidadesOfrecidas(vista).map((x) => (
                <option key={x} value={x}>
                  {t(K + (NOMBRE_PRIVACIDAD[x] ?? "privacy"))}
                </option>
              ))}
            </select>
          </label>
          <fieldset>
            {(
              [
                ["allow_comments", "comments", c.comments_disabled],
                ["allow_duet", "duet", c.duet_disabled],
                ["allow_stitch", "stitch", c.stitch_disabled],
              ] as const
            ).map(([campo, clave, apagado]) => (
              <label key={campo}>
                <input
                  type="checkbox"
                  checked={elecciones[campo] && !apagado}
                  disabled={apagado || ocupado}
                  onChange={(e) => cambiar({ [campo]: e.target.checked })}
                />
                {t(K + clave)}
              </label>
            ))}
            <p className="tiktok-ayuda">{t(K + "limits")}</p>
          </fieldset>
          <fieldset>
            <legend>{t(K + "commercial")}</legend>
            <label>
              <input
                type="checkbox"
                checked={elecciones.is_brand_organic}
                disabled={ocupado}
                onChange={(e) => cambiar({ is_brand_organic: e.target.checked })}
              />
              {t(K + "ownBrand")}
            </label>
            <label>
              <input
                type="checkbox"
                checked={elecciones.is_branded_content}
                disabled={ocupado}
                onChange={(e) => cambiar({ is_branded_content: e.target.checked })}
              />
              {t(K + "paidBrand")}
            </label>
            {elecciones.is_branded_content && elecciones.privacy_level === "SELF_ONLY" && (
              <p role="alert">{t(K + "brandedPrivate")}</p>
            )}
          </fieldset>
          <p className="tiktok-ayuda">
            {t(K + "musicAgreement")} {enlace(t(K + "musicPolicy"), POLITICA_MUSICA)}
          </p>
          {marca && (
            <p className="tiktok-ayuda">
              {t(K + "brandedAgreement")} {enlace(t(K + "brandedPolicy"), POLITICA_MARCA)}
            </p>
          )}
          <label>
            <input
              type="checkbox"
              checked={elecciones.accepted}
              disabled={ocupado}
              onChange={(e) => cambiar({ accepted: e.target.checked })}
            />
            {t(K + "accept")}
          </label>
          <p className="tiktok-ayuda">{t(K + "queueHint")}</p>
          {!puertaEditorial && <p role="status">{t(K + "editorial")}</p>}
          {botonEditorial && (
            <button type="button" disabled={ocupado} onClick={() => void aprobarEditorial()}>
              {t(K + "approveEditorial")}
            </button>
          )}
        </div>
      )}
      {aviso && <p role="alert">{t(K + aviso)}</p>}
      {resultado !== "prepared" && <p role="status">{t(K + resultado)}</p>}
      <div className="tiktok-acciones">
        <button type="button" disabled={!habilitado} onClick={() => void enviar()}>
          {t(K + (enviando ? "sending" : "submit"))}
        </button>
        <button
          ref={botonEstado}
          type="button"
          disabled={ocupado}
          onClick={() => void publicacion.leerEstadoPublicacion(ref).then(aplicarEstado)}
        >
          {t(K + "checkStatus")}
        </button>
        {resultado === "prepared" && (
          <button type="button" disabled={ocupado} onClick={recargar}>
            {t(K + "reload")}
          </button>
        )}
        <button type="button" disabled={ocupado} onClick={p.alCerrar}>
          {t(K + "close")}
        </button>
      </div>
    </Dialogo>
  );
}
