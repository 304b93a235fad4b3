// The agent's LinkedIn pages: which connected pages it looks after and what it does on each, a post asked for now,
// and the posts that wait for the owner's approval. The engine does the work; this card only reads and asks.

import { useCallback, useEffect, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { codigoDe } from "../../../datos/linkedin/cliente";
import type { AjustesPagina, EstadoApi, Modo, PaginaApi } from "../../../datos/linkedin/normalizar";
import { modoDe } from "../../../datos/linkedin/normalizar";
import type { PuertoLinkedIn } from "../../../datos/linkedin/puerto";
import type { Publicacion } from "../../../datos/linkedin/registros";
import {
  AJUSTES_NUEVOS,
  ESPERAS_LECTURA_MS,
  FRECUENCIAS,
  PERMISOS,
  ajustesConModo,
  claveEstadoPost,
  claveFalloPost,
  fechaLegible,
  modoLibre,
  modoTomado,
  necesitaReconectar,
  tomadosPorOtros,
} from "./vistaLinkedIn";

import "./linkedin.css";

const K = "admin.linkedin.";
const MODOS: readonly Modo[] = ["comments", "posts", "both"];

export interface PropsSeccionLinkedIn {
  readonly agenteId: string;
  readonly puerto: PuertoLinkedIn;
  readonly irARedes?: () => void;
  readonly avisarSucio?: (sucio: boolean) => void;
  readonly esperar?: (ms: number, senal: AbortSignal) => Promise<void>;
}

function esperarReal(ms: number, senal: AbortSignal): Promise<void> {
  return new Promise((listo, falla) => {
    const t = setTimeout(listo, ms);
    senal.addEventListener("abort", () => {
      clearTimeout(t);
      falla(new Error("abortada"));
    });
  });
}

interface Datos {
  readonly estado: EstadoApi;
  readonly borradores: readonly Publicacion[] | null;
}

/** Only the latest reading counts: starting one stops the one before, and its waits with it. */
class Lectura {
  private control: AbortController | null = null;
  nueva(): AbortSignal {
    this.control?.abort();
    this.control = new AbortController();
    return this.control.signal;
  }
  parar(): void {
    this.control?.abort();
  }
}

/** Both reads together, tried again after 1, 2 and 4 s; null after the fourth failure or when stopped. */
async function leerConReintentos(
  puerto: PuertoLinkedIn,
  agenteId: string,
  esperar: (ms: number, senal: AbortSignal) => Promise<void>,
  senal: AbortSignal,
): Promise<Datos | null> {
  for (let intento = 0; ; intento++) {
    try {
      const [estado, borradores] = await Promise.all([puerto.leer(agenteId), puerto.borradores(agenteId)]);
      return { estado, borradores };
    } catch {
      const espera = ESPERAS_LECTURA_MS[intento];
      if (espera === undefined || senal.aborted) return null;
      try {
        await esperar(espera, senal);
      } catch {
        return null;
      }
    }
  }
}

export function SeccionLinkedIn(p: PropsSeccionLinkedIn) {
  const { t, i18n } = useTranslation();
  const esperar = p.esperar ?? esperarReal;
  const [datos, setDatos] = useState<Datos | null>(null);
  const [leyendo, setLeyendo] = useState(true);
  const [fallo, setFallo] = useState(false);
  const [ocupado, setOcupado] = useState(false);
  const [aviso, setAviso] = useState<{ pagina: string; clave: string; error: boolean } | null>(null);
  const [eleccion, setEleccion] = useState<{ pagina: string; ajustes: AjustesPagina } | null>(null);
  const [confirmar, setConfirmar] = useState<string | null>(null);
  const [temas, setTemas] = useState<Record<string, string>>({});
  const [dudosos, setDudosos] = useState<ReadonlySet<string>>(new Set());
  const [lectura] = useState(() => new Lectura());

  // State changes only when an answer arrives, and never for a reading that a newer one replaced.
  const cargar = useCallback(() => {
    const senal = lectura.nueva();
    return leerConReintentos(p.puerto, p.agenteId, esperar, senal).then((d) => {
      if (senal.aborted) return;
      if (d) setDatos(d);
      else setFallo(true);
      setLeyendo(false);
    });
  }, [p.puerto, p.agenteId, esperar, lectura]);

  useEffect(() => {
    void cargar();
    return () => lectura.parar();
  }, [cargar, lectura]);

  function leer() {
    setLeyendo(true);
    setFallo(false);
    return cargar();
  }

  const sucio = eleccion !== null || Object.values(temas).some((v) => v !== "");
  const { avisarSucio } = p;
  useEffect(() => avisarSucio?.(sucio), [sucio, avisarSucio]);

  const apagado = leyendo || fallo || ocupado || !datos?.estado.network.can_connect;

  async function accion<T>(fn: () => Promise<T>): Promise<T | undefined> {
    setOcupado(true);
    try {
      return await fn();
    } finally {
      setOcupado(false);
    }
  }

  async function guardar(pagina: PaginaApi, ajustes: AjustesPagina) {
    const tomados = tomadosPorOtros(pagina);
    const m = modoDe(ajustes);
    if (!m || modoTomado(m, tomados)) return;
    await accion(async () => {
      try {
        await p.puerto.guardar(p.agenteId, pagina.account_id, ajustes);
        setEleccion(null);
        setAviso({ pagina: pagina.account_id, clave: K + "saved", error: false });
        void leer();
      } catch (e) {
        const clave =
          codigoDe(e) === "nothing_selected" ? "linkedin_agent_nothing_selected" : "linkedin_agent_save_error";
        setAviso({ pagina: pagina.account_id, clave: K + clave, error: true });
        setFallo(true);
      }
    });
  }

  async function quitar(pagina: PaginaApi) {
    setConfirmar(null);
    await accion(async () => {
      try {
        await p.puerto.quitar(p.agenteId, pagina.account_id);
        setAviso({ pagina: pagina.account_id, clave: K + "unlinked", error: false });
        void leer();
      } catch {
        setAviso({ pagina: pagina.account_id, clave: K + "linkedin_agent_save_error", error: true });
        setFallo(true);
      }
    });
  }

  const conBorradores = datos?.borradores !== null;

  async function pedirPublicacion(pagina: PaginaApi) {
    const tema = (temas[pagina.account_id] ?? "").trim();
    await accion(async () => {
      try {
        const status = await p.puerto.publicar(p.agenteId, pagina.account_id, tema);
        const r = claveEstadoPost(status, conBorradores);
        setAviso({ pagina: pagina.account_id, clave: K + r.clave, error: r.error });
        if (r.error) {
          setFallo(true);
          return;
        }
        setTemas((v) => ({ ...v, [pagina.account_id]: "" }));
        void leer();
      } catch (e) {
        setAviso({ pagina: pagina.account_id, clave: K + claveFalloPost(codigoDe(e)), error: true });
      }
    });
  }

  async function aprobar(post: Publicacion) {
    await accion(async () => {
      let status: string | null;
      try {
        status = await p.puerto.aprobar(p.agenteId, post.id);
      } catch {
        status = null;
      }
      const clave =
        status === "published"
          ? "post_published"
          : status === "scheduled"
            ? "linkedin_agent_post_scheduled"
            : status === "pending_approval"
              ? "post_pending_local"
              : null;
      if (clave === null) {
        setDudosos((d) => new Set([...d, post.id]));
        setAviso({ pagina: post.account_id, clave: K + "approval_error", error: true });
        return;
      }
      setAviso({ pagina: post.account_id, clave: K + clave, error: false });
      void leer();
    });
  }

  const lista = new Intl.ListFormat(i18n.language, { type: "conjunction" });
  const escapar = (fn: () => void) => (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.stopPropagation();
      fn();
    }
  };

  function permisos(pagina: PaginaApi, a: AjustesPagina) {
    const tipos: ("comments" | "posts")[] = [];
    if (a.comments_enabled) tipos.push("comments");
    if (a.posts_enabled) tipos.push("posts");
    return tipos.map((tipo) => {
      const permiso = pagina.permissions[tipo];
      const rechazado = tipo === "comments" && permiso.ok && pagina.comments_status.problem === "permission";
      const texto = rechazado
        ? t(K + "linkedin_agent_perm_rejected_comments")
        : permiso.ok
          ? t(K + "linkedin_agent_perm_ok")
          : t(K + "linkedin_agent_perm_missing", {
              permisos: lista.format(
                permiso.missing.map((m) =>
                  t(
                    K +
                      ((PERMISOS as readonly string[]).includes(m)
                        ? `linkedin_agent_perm_${m}`
                        : "linkedin_agent_perm_other"),
                  ),
                ),
              ),
            });
      return (
        <li key={tipo}>
          {t(K + `linkedin_agent_mode_${tipo}`)}: {texto}
        </li>
      );
    });
  }

  function ajustesVista(pagina: PaginaApi, a: AjustesPagina, cambiar: (a: AjustesPagina) => void) {
    const tomados = tomadosPorOtros(pagina);
    const actual = modoDe(a);
    const nombre = `modo-${pagina.account_id}`;
    const frecuencias: number[] = [...FRECUENCIAS];
    if (!frecuencias.includes(a.posts_per_week)) frecuencias.push(a.posts_per_week);
    return (
      <>
        <fieldset disabled={apagado}>
          <legend>{t(K + "linkedin_agent_modes_title")}</legend>
          {MODOS.map((m) => {
            const tomado = m !== actual && modoTomado(m, tomados);
            return (
              <label key={m} title={tomado ? t(K + "linkedin_agent_option_taken") : undefined}>
                <input
                  type="radio"
                  name={nombre}
                  value={m}
                  checked={actual === m}
                  disabled={tomado}
                  onChange={() => cambiar(ajustesConModo(a, m))}
                />
                {t(K + `linkedin_agent_mode_${m}`)}
              </label>
            );
          })}
        </fieldset>
        {a.posts_enabled && (
          <>
            <label>
              <input
                type="checkbox"
                disabled={apagado}
                checked={!a.posts_need_approval}
                onChange={(e) => cambiar({ ...a, posts_need_approval: !e.target.checked })}
              />
              {t(K + "linkedin_agent_no_approval")}
            </label>
            <p className="linkedin-ayuda">
              {t(
                K +
                  (!a.posts_need_approval
                    ? "linkedin_agent_no_approval_on_hint"
                    : conBorradores
                      ? "approval_local_hint"
                      : "linkedin_agent_no_approval_off_hint"),
              )}
            </p>
            <label>
              {t(K + "linkedin_agent_frequency")}
              <select
                disabled={apagado}
                value={a.posts_per_week}
                onChange={(e) => cambiar({ ...a, posts_per_week: Number(e.target.value) })}
              >
                {frecuencias.map((n) => (
                  <option key={n} value={n}>
                    {(FRECUENCIAS as readonly number[]).includes(n)
                      ? t(K + `linkedin_agent_freq_${n}`)
                      : t(K + "linkedin_agent_freq_custom", { n })}
                  </option>
                ))}
              </select>
            </label>
          </>
        )}
        <ul>{permisos(pagina, a)}</ul>
      </>
    );
  }

  function paginaVista(pagina: PaginaApi) {
    const mia = pagina.mine;
    const tomados = tomadosPorOtros(pagina);
    const libre = modoLibre(tomados);
    const reconectar = necesitaReconectar(pagina);
    const sinPermiso = mia ? !pagina.permissions.comments.ok || !pagina.permissions.posts.ok : false;
    const enDuda = (datos?.borradores ?? []).some(
      (b) => b.account_id === pagina.account_id && (b.status === "uncertain" || dudosos.has(b.id)),
    );
    const tema = temas[pagina.account_id] ?? "";
    const problema = pagina.comments_status.problem;
    return (
      <li key={pagina.account_id} className="linkedin-pagina">
        <h4>{pagina.display_name}</h4>
        <span className="agente-insignia">{t(K + `linkedin_agent_state_${pagina.state}`)}</span>
        {pagina.handle && <span>{pagina.handle}</span>}
        {pagina.others.map((o, i) => (
          <p key={o.agent_id ?? i}>
            {t(K + "linkedin_agent_used_by", {
              agent: o.agent_name ?? t(K + "unnamed_agent"),
              what: t(
                K +
                  (o.comments_enabled && o.posts_enabled
                    ? "linkedin_agent_what_both"
                    : o.comments_enabled
                      ? "linkedin_agent_what_comments"
                      : "linkedin_agent_what_posts"),
              ),
            })}
          </p>
        ))}
        {mia ? (
          <>
            {ajustesVista(pagina, mia, (a) => void guardar(pagina, a))}
            {mia.comments_enabled && (
              <p>
                {problema === "limit" &&
                  t(K + "linkedin_agent_problem_limit", {
                    when:
                      fechaLegible(pagina.comments_status.paused_until, i18n.language) ||
                      t(K + "linkedin_agent_when_unknown"),
                  })}
                {problema === "unavailable" && t(K + "linkedin_agent_problem_unavailable")}{" "}
                {t(K + "linkedin_agent_check_every", { minutes: datos?.estado.comments_check_minutes })}{" "}
                {pagina.comments_status.last_check_at &&
                  t(K + "linkedin_agent_last_check", {
                    when: fechaLegible(pagina.comments_status.last_check_at, i18n.language),
                  })}
              </p>
            )}
            {(reconectar || sinPermiso) && (
              <div role="alert" className="agente-aviso">
                {reconectar && <p>{t(K + "linkedin_agent_reconnect")}</p>}
                {sinPermiso && <p>{t(K + "linkedin_agent_perm_fix")}</p>}
                {p.irARedes && (
                  <button type="button" onClick={p.irARedes}>
                    {t(K + "linkedin_agent_go_social")}
                  </button>
                )}
              </div>
            )}
            {mia.posts_enabled && (
              <div>
                <label>
                  {t(K + "linkedin_agent_topic")}
                  <input
                    type="text"
                    maxLength={500}
                    value={tema}
                    disabled={apagado}
                    onChange={(e) => setTemas((v) => ({ ...v, [pagina.account_id]: e.target.value }))}
                  />
                </label>
                <button
                  type="button"
                  disabled={apagado || enDuda || reconectar || !pagina.permissions.posts.ok}
                  onClick={() => void pedirPublicacion(pagina)}
                >
                  {t(K + (ocupado ? "requesting" : "linkedin_agent_request_post"))}
                </button>
              </div>
            )}
            {confirmar === pagina.account_id ? (
              <div
                role="group"
                aria-label={t(K + "confirm_unlink", { page: pagina.display_name })}
                onKeyDown={escapar(() => setConfirmar(null))}
              >
                <p>{t(K + "confirm_unlink", { page: pagina.display_name })}</p>
                <button type="button" autoFocus onClick={() => void quitar(pagina)}>
                  {t(K + "unlink")}
                </button>
                <button type="button" onClick={() => setConfirmar(null)}>
                  {t(K + "cancel")}
                </button>
              </div>
            ) : (
              <button type="button" disabled={apagado} onClick={() => setConfirmar(pagina.account_id)}>
                {t(K + "unlink")}
              </button>
            )}
          </>
        ) : eleccion?.pagina === pagina.account_id ? (
          <div role="group" onKeyDown={escapar(() => setEleccion(null))}>
            {ajustesVista(pagina, eleccion.ajustes, (a) => setEleccion({ pagina: pagina.account_id, ajustes: a }))}
            <button type="button" disabled={apagado} onClick={() => void guardar(pagina, eleccion.ajustes)}>
              {t(K + "link")}
            </button>
            <button type="button" onClick={() => setEleccion(null)}>
              {t(K + "cancel")}
            </button>
          </div>
        ) : (
          <button
            type="button"
            disabled={apagado || libre === null}
            title={libre === null ? t(K + "linkedin_agent_fully_taken") : undefined}
            onClick={() => libre && setEleccion({ pagina: pagina.account_id, ajustes: AJUSTES_NUEVOS(libre) })}
          >
            {t(K + "link")}
          </button>
        )}
        {aviso?.pagina === pagina.account_id && <p role={aviso.error ? "alert" : "status"}>{t(aviso.clave)}</p>}
      </li>
    );
  }

  const estado = datos?.estado;
  const paginas = estado ? [...estado.pages].sort((a, b) => Number(b.mine !== null) - Number(a.mine !== null)) : [];
  const porRevisar = (datos?.borradores ?? []).filter(
    (b) => b.status === "pending_approval" || b.status === "uncertain" || dudosos.has(b.id),
  );
  const nombreDe = (id: string) => estado?.pages.find((x) => x.account_id === id)?.display_name ?? id;

  return (
    <details className="agente-tarjeta" open>
      <summary>{t(K + "title")}</summary>
      {leyendo && <p role="status">{t(K + "loading")}</p>}
      {fallo && (
        <div role="alert" className="agente-error">
          <p>{t(K + "linkedin_agent_load_error")}</p>
          <button type="button" onClick={() => void leer()}>
            {t(K + "linkedin_agent_retry")}
          </button>
        </div>
      )}
      {estado && (
        <>
          <p className="linkedin-ayuda">{t(K + "linkedin_agent_hint")}</p>
          {estado.network.test_mode && <p>{t(K + "linkedin_agent_test_mode")}</p>}
          {!estado.network.can_connect &&
            (estado.network.availability === "review" ? (
              <p>
                {t(K + "linkedin_agent_network_review")}{" "}
                {estado.network.review_since &&
                  t(K + "linkedin_agent_network_review_since", {
                    date: fechaLegible(estado.network.review_since, i18n.language),
                  })}
              </p>
            ) : (
              <p>{t(K + "linkedin_agent_network_preparing")}</p>
            ))}
          {paginas.length === 0 ? (
            <div>
              <p>{t(K + "linkedin_agent_empty")}</p>
              {p.irARedes && (
                <button type="button" onClick={p.irARedes}>
                  {t(K + "linkedin_agent_go_social")}
                </button>
              )}
            </div>
          ) : (
            <ul className="linkedin-paginas">{paginas.map(paginaVista)}</ul>
          )}
          {porRevisar.length > 0 && (
            <section>
              <h4>{t(K + "drafts_title")}</h4>
              <ul>
                {porRevisar.map((b) => {
                  const duda = b.status === "uncertain" || dudosos.has(b.id);
                  return (
                    <li key={b.id}>
                      <p>{t(K + "draft_for_page", { page: nombreDe(b.account_id) })}</p>
                      <p>{b.texto}</p>
                      {duda ? (
                        <>
                          <p>{t(K + "post_waiting_check")}</p>
                          <button type="button" disabled={leyendo} onClick={() => void leer()}>
                            {t(K + "check_posts")}
                          </button>
                        </>
                      ) : (
                        <>
                          <p>{t(K + "post_pending_local")}</p>
                          <button type="button" disabled={apagado} onClick={() => void aprobar(b)}>
                            {t(K + (ocupado ? "approving" : "approve_publish"))}
                          </button>
                        </>
                      )}
                    </li>
                  );
                })}
              </ul>
            </section>
          )}
          <h4>{t(K + "linkedin_agent_help_title")}</h4>
          <p className="linkedin-ayuda">{t(K + "linkedin_agent_help_text")}</p>
          {estado.api_tier === "development" && (
            <p className="linkedin-ayuda">
              {t(K + "linkedin_agent_help_dev_tier", { minutes: estado.comments_check_minutes })}
            </p>
          )}
        </>
      )}
    </details>
  );
}
