// The TikTok post drafts of the agent's accounts: a form for a new draft (caption typed or proposed by the agent,
// an optional title and a video from this computer), the drafts saved in the cloud, and the review dialog of each.
// An uncertain save waits with its own id, so that trying again never makes a second post.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { CuentaTikTok } from "../../../datos/tiktok";
import {
  largoTexto,
  MAXIMO_TEXTO,
  MAXIMO_TITULO,
  MAXIMO_VIDEO,
  TIPOS_VIDEO,
  type Alcance,
  type Borrador,
  type BorradorNuevo,
  type ClienteBorradores,
  type CodigoBorrador,
} from "./borradores";
import { DialogoConsentimiento } from "./DialogoConsentimiento";
import type { ClientePublicacion, Referencia } from "./publicacion";

const K = "admin.tiktokBorradores.";

export interface PropsBorradoresTikTok {
  readonly institucion: string;
  readonly cuentas: readonly CuentaTikTok[];
  readonly requireApproval: boolean;
  readonly cliente: ClienteBorradores;
  readonly publicacion: ClientePublicacion;
  readonly preparar?: (pedido: string, solicitudId: string) => Promise<string>;
  readonly cancelar?: (solicitudId: string) => Promise<boolean>;
  readonly abrirEnlace?: (url: string) => void;
  readonly nuevoId?: () => string;
  readonly descargar?: (url: string) => Promise<string>;
}

const usable = (c: CuentaTikTok) =>
  c.capabilities.posts.available && (c.state === "connected" || c.state === "expiring");

interface Propuesta {
  readonly id: string;
  readonly ediciones: number;
}

/** A new scope (institution, accounts, approval) starts the section over. */
export function BorradoresTikTok(p: PropsBorradoresTikTok) {
  const ids = p.cuentas
    .filter(usable)
    .map((c) => c.id)
    .sort();
  return <Borradores key={JSON.stringify([p.institucion, ids, p.requireApproval])} {...p} />;
}

function Borradores(p: PropsBorradoresTikTok) {
  const { t } = useTranslation();
  const { cliente, cancelar, institucion, requireApproval } = p;
  const nuevoId = p.nuevoId ?? (() => crypto.randomUUID());
  const cuentas = p.cuentas.filter(usable);
  const [posts, setPosts] = useState<readonly Borrador[] | null>(null);
  const [leyendo, setLeyendo] = useState(cuentas.length > 0);
  const [cuenta, setCuenta] = useState("");
  const [titulo, setTitulo] = useState("");
  const [texto, setTexto] = useState("");
  const [archivo, setArchivo] = useState<File | null>(null);
  const [espera, setEspera] = useState<BorradorNuevo | null>(null);
  const [guardando, setGuardando] = useState(false);
  const [propuesta, setPropuesta] = useState<Propuesta | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [aviso, setAviso] = useState<string | null>(null);
  const [abierto, setAbierto] = useState<Referencia | null>(null);
  const lectura = useRef(0);
  const ediciones = useRef(0);
  const propuestaViva = useRef<Propuesta | null>(null);
  const archivoInput = useRef<HTMLInputElement>(null);

  // Fixed for this mount: another scope mounts the section anew.
  const [alcance] = useState<Alcance>(() => ({
    institutionId: institucion,
    accountIds: cuentas.map((c) => c.id).sort(),
    requireApproval,
  }));

  // State changes only when the answer arrives, and never for a read that a newer one replaced.
  const leer = useCallback(() => {
    const n = ++lectura.current;
    return cliente.listar(alcance).then((r) => {
      if (n !== lectura.current) return;
      setLeyendo(false);
      if (r.ok) setPosts(r.posts);
      else {
        setPosts([]);
        setError(`error.${r.code}`);
      }
    });
  }, [cliente, alcance]);

  const pararPropuesta = useCallback(() => {
    const viva = propuestaViva.current;
    if (!viva) return;
    propuestaViva.current = null;
    setPropuesta(null);
    void cancelar?.(viva.id).catch(() => undefined);
  }, [cancelar]);

  useEffect(() => {
    if (alcance.accountIds.length > 0) void leer();
    const l = lectura;
    return () => {
      l.current++;
      pararPropuesta();
    };
  }, [leer, pararPropuesta, alcance]);

  const vistaArchivo = useMemo(() => (archivo ? URL.createObjectURL(archivo) : null), [archivo]);
  useEffect(
    () => () => {
      if (vistaArchivo) URL.revokeObjectURL(vistaArchivo);
    },
    [vistaArchivo],
  );

  function releer() {
    setLeyendo(true);
    void leer();
  }

  const editar = () => {
    ediciones.current++;
    setAviso(null);
    setError(null);
    if (propuestaViva.current) pararPropuesta();
  };

  function elegirArchivo(f: File | null) {
    editar();
    if (f && (!TIPOS_VIDEO.includes(f.type) || f.size < 1 || f.size > MAXIMO_VIDEO)) {
      setError("error.video");
      if (archivoInput.current) archivoInput.current.value = "";
      return;
    }
    setArchivo(f);
  }

  async function proponer() {
    if (!p.preparar) return;
    const id = nuevoId();
    const viva: Propuesta = { id, ediciones: ediciones.current };
    propuestaViva.current = viva;
    setPropuesta(viva);
    setAviso(null);
    setError(null);
    let respuesta: string | null;
    try {
      respuesta = (await p.preparar(texto, id)).trim();
    } catch {
      respuesta = null;
    }
    // An edit (another account included) or a cancel stops the proposal; a new scope remounts the section. Either
    // way its answer is dropped.
    if (propuestaViva.current !== viva || viva.ediciones !== ediciones.current) return;
    propuestaViva.current = null;
    setPropuesta(null);
    if (!respuesta || largoTexto(respuesta) > MAXIMO_TEXTO) {
      setError("proposalError");
      return;
    }
    setTexto(respuesta);
    setAviso("proposed");
  }

  async function guardar() {
    const borrador: BorradorNuevo | null =
      espera ?? (archivo ? { id: nuevoId(), accountId: cuenta, title: titulo, caption: texto, file: archivo } : null);
    if (!borrador) return;
    setGuardando(true);
    setAviso(null);
    setError(null);
    const r = await cliente.crear(alcance, borrador);
    setGuardando(false);
    if (r.ok) {
      setEspera(null);
      setTitulo("");
      setTexto("");
      setArchivo(null);
      if (archivoInput.current) archivoInput.current.value = "";
      setAviso("saved");
      releer();
      return;
    }
    setError(`error.${r.code satisfies CodigoBorrador}`);
    setEspera(r.code === "incierto" ? borrador : null);
  }

  if (cuentas.length === 0) {
    return (
      <section className="tiktok-borradores" aria-label={t(K + "title")}>
        <h4>{t(K + "title")}</h4>
        <p>{t(K + "noAccounts")}</p>
      </section>
    );
  }

  const largo = largoTexto(texto.trim());
  const cuentaUsable = cuentas.some((c) => c.id === cuenta);
  const listo = cuentaUsable && largo >= 1 && largo <= MAXIMO_TEXTO && largoTexto(titulo) <= MAXIMO_TITULO && archivo;
  const puedeGuardar = !guardando && propuesta === null && (espera !== null || Boolean(listo));
  const nombreDe = (id: string) => {
    const c = p.cuentas.find((x) => x.id === id);
    return c ? c.display_name || c.handle || id : id;
  };

  return (
    <section className="tiktok-borradores" aria-label={t(K + "title")}>
      <h4>{t(K + "title")}</h4>
      <p>{t(K + "intro")}</p>
      <p>{t(K + (p.requireApproval ? "editorialRequired" : "editorialOff"))}</p>
      <div className="tiktok-formulario">
        <label>
          {t(K + "account")}
          <select
            value={cuenta}
            disabled={espera !== null}
            onChange={(e) => {
              editar();
              setCuenta(e.target.value);
            }}
          >
            <option value="">{t(K + "chooseAccount")}</option>
            {cuentas.map((c) => (
              <option key={c.id} value={c.id}>
                {c.display_name || c.handle || c.id}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t(K + "postTitle")}
          <input
            value={titulo}
            maxLength={MAXIMO_TITULO}
            disabled={espera !== null}
            onChange={(e) => {
              editar();
              setTitulo(e.target.value);
            }}
          />
        </label>
        <label>
          {t(K + "caption")}
          <textarea
            value={texto}
            disabled={espera !== null}
            onChange={(e) => {
              editar();
              setTexto(e.target.value);
            }}
          />
        </label>
        <p className="tiktok-ayuda" aria-live="polite">
          {t("tiktok.limiteComentario", { actual: largoTexto(texto), limite: MAXIMO_TEXTO })}
        </p>
        <label>
          {t(K + "video")}
          <input
            ref={archivoInput}
            type="file"
            accept="video/mp4,video/quicktime"
            disabled={espera !== null}
            onChange={(e) => elegirArchivo(e.target.files?.[0] ?? null)}
          />
        </label>
        <p className="tiktok-ayuda">{t(K + "videoHint")}</p>
        {vistaArchivo && <video src={vistaArchivo} controls className="tiktok-video-formulario" />}
        <div className="tiktok-acciones">
          {p.preparar && (
            <button
              type="button"
              disabled={propuesta !== null || guardando || !cuentaUsable || texto.trim() === "" || espera !== null}
              onClick={() => void proponer()}
            >
              {t(K + (propuesta ? "proposing" : "propose"))}
            </button>
          )}
          {propuesta && (
            <button type="button" onClick={pararPropuesta}>
              {t(K + "cancelProposal")}
            </button>
          )}
          <button type="button" disabled={!puedeGuardar} onClick={() => void guardar()}>
            {t(K + (guardando ? "saving" : espera ? "checkSave" : "save"))}
          </button>
        </div>
        {error && (
          <p role="alert" className="agente-error">
            {t(K + error)}
          </p>
        )}
        {aviso && <p role="status">{t(K + aviso)}</p>}
      </div>
      <div className="tiktok-lista">
        <button type="button" disabled={leyendo} onClick={releer}>
          {t(K + "reload")}
        </button>
        {leyendo && <p role="status">{t(K + "loading")}</p>}
        {posts !== null && posts.length === 0 && !leyendo && <p>{t(K + "empty")}</p>}
        <ul>
          {(posts ?? []).map((b) => (
            <li key={b.id} className="tiktok-borrador">
              <strong>{b.title || b.caption}</strong>
              <p className="tiktok-texto">{b.caption}</p>
              <p>{nombreDe(b.accountId)}</p>
              {b.approvalStatus !== "approved" && b.approvalStatus !== "not_required" && (
                <p>{t(K + "awaitingEditorial")}</p>
              )}
              <button
                type="button"
                onClick={() => setAbierto({ institutionId: p.institucion, accountId: b.accountId, postId: b.id })}
              >
                {t(K + "review")}
              </button>
            </li>
          ))}
        </ul>
      </div>
      {abierto && (
        <DialogoConsentimiento
          key={abierto.postId}
          referencia={abierto}
          alcance={alcance}
          cliente={p.cliente}
          publicacion={p.publicacion}
          aprobar={async (vista) => {
            const r = await cliente.aprobar(alcance, vista);
            if (!r.ok) setError(`error.${r.code}`);
            return r.ok;
          }}
          alCerrar={() => setAbierto(null)}
          alEncolado={() => setAviso("queued")}
          abrirEnlace={p.abrirEnlace}
          descargar={p.descargar}
        />
      )}
    </section>
  );
}
