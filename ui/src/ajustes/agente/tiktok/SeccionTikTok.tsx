// The agent's TikTok channel: whether it is on, which connected accounts it serves and for what, and whether posts
// need an editorial approval; below, the post drafts. An account the cloud could not vouch for is never offered.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { GuardarCambios } from "../../../marco/guardia";
import {
  puedeServir,
  type ConfigCanalTikTok,
  type CuentaTikTok,
  type LecturaTikTok,
  type ModoTikTok,
  type PuertoTikTok,
} from "../../../datos/tiktok";
import { BorradoresTikTok } from "./BorradoresTikTok";
import type { ClienteBorradores } from "./borradores";
import type { ClientePublicacion } from "./publicacion";
import { cuentasParaBorradores, seleccionBloqueada } from "./vistaTikTok";

import "./tiktok.css";

const K = "tiktok.";
const MODOS: readonly ModoTikTok[] = ["comments", "posts", "both"];

/** The drafts' clients for one institution. */
export type ClientesTikTok = (institucion: string) => {
  readonly borradores: ClienteBorradores;
  readonly publicacion: ClientePublicacion;
};

export interface PropsSeccionTikTok {
  readonly agenteId: string;
  readonly puerto?: PuertoTikTok;
  readonly clientes?: ClientesTikTok;
  readonly avisarSucio?: (sucio: boolean, guardar?: GuardarCambios) => void;
  readonly abrirEnlace?: (url: string) => void;
  readonly descargar?: (url: string) => Promise<string>;
}

async function intento(puerto: PuertoTikTok, agenteId: string): Promise<LecturaTikTok | null> {
  try {
    return await puerto.leer(agenteId);
  } catch {
    return null;
  }
}

/** A read that could not verify the permissions is followed by exactly one more, whose answer counts. */
async function leerComprobando(puerto: PuertoTikTok, agenteId: string): Promise<LecturaTikTok | null> {
  const r = await intento(puerto, agenteId);
  return r?.permisosComprobados ? r : intento(puerto, agenteId);
}

export function SeccionTikTok(p: PropsSeccionTikTok) {
  const { t } = useTranslation();
  const { puerto, agenteId, avisarSucio } = p;
  const [lectura, setLectura] = useState<LecturaTikTok | null>(null);
  const [mostrada, setMostrada] = useState<ConfigCanalTikTok | null>(null);
  const [guardada, setGuardada] = useState<string | null>(null);
  const [permisos, setPermisos] = useState(false);
  const [leyendo, setLeyendo] = useState(Boolean(puerto));
  const [guardando, setGuardando] = useState(false);
  const [error, setError] = useState<string | null>(puerto ? null : "");
  const [guardado, setGuardado] = useState(false);
  const vuelta = useRef(0);

  // State changes only when the answers arrive, and never for a reading that a newer one replaced.
  const leer = useCallback(() => {
    if (!puerto) return Promise.resolve();
    const n = ++vuelta.current;
    return leerComprobando(puerto, agenteId).then((r) => {
      if (n !== vuelta.current) return;
      setLeyendo(false);
      if (!r) {
        setPermisos(false);
        setError("");
        return;
      }
      setLectura((previa) =>
        !r.permisosComprobados && previa && previa.institutionId === r.institutionId
          ? { ...r, accounts: previa.accounts }
          : r,
      );
      setMostrada(r.config);
      setGuardada(JSON.stringify(r.config));
      setPermisos(r.permisosComprobados);
      setError(null);
    });
  }, [puerto, agenteId]);

  useEffect(() => {
    void leer();
    const v = vuelta;
    return () => {
      v.current++;
    };
  }, [leer]);

  const cuentas = lectura?.accounts ?? [];
  const sucio = guardada !== null && mostrada !== null && guardada !== JSON.stringify(mostrada);
  const bloqueada = mostrada !== null && seleccionBloqueada(mostrada, cuentas, permisos);

  const guardar = useCallback(async (): Promise<boolean> => {
    if (!puerto || !mostrada || !sucio) return true;
    setGuardando(true);
    setGuardado(false);
    setError(null);
    try {
      await puerto.guardar(agenteId, mostrada);
      setGuardada(JSON.stringify(mostrada));
      setGuardado(true);
      return true;
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      return false;
    } finally {
      setGuardando(false);
    }
  }, [puerto, mostrada, sucio, agenteId]);

  useEffect(() => {
    avisarSucio?.(sucio, guardar);
  }, [avisarSucio, sucio, guardar]);
  useEffect(() => () => avisarSucio?.(false), [avisarSucio]);

  const cambiar = (c: Partial<ConfigCanalTikTok>) => {
    setGuardado(false);
    setError(null);
    setMostrada((m) => (m ? { ...m, ...c } : m));
  };

  const saved = useMemo(() => (guardada ? (JSON.parse(guardada) as ConfigCanalTikTok) : null), [guardada]);
  const fabrica = p.clientes;
  const institucion = lectura?.institutionId ?? null;
  const clientes = useMemo(() => (institucion && fabrica ? fabrica(institucion) : null), [institucion, fabrica]);

  const inactivo = guardando || mostrada === null;
  const cuentaVista = (c: CuentaTikTok) => {
    const elegida = mostrada?.account_ids.includes(c.id) ?? false;
    const sirve = mostrada !== null && puedeServir(c, mostrada.mode);
    const apagada = guardando || (!elegida && (!permisos || !sirve));
    const nombre = c.display_name || c.handle || t(K + "cuentaSinNombre");
    return (
      <li key={c.id} className="tiktok-cuenta">
        <label>
          <input
            type="checkbox"
            checked={elegida}
            disabled={apagada}
            onChange={(e) => {
              if (!mostrada) return;
              const ids = mostrada.account_ids.filter((x) => x !== c.id);
              cambiar({ account_ids: e.target.checked ? [...ids, c.id] : ids });
            }}
          />
          {nombre}
        </label>
        {permisos ? (
          <>
            <p>
              {t(K + "cuentaEstado." + c.state)} ·{" "}
              {c.provider === "business" ? "TikTok for Business" : "TikTok for Developers"}
            </p>
            {(["comments", "posts"] as const).map((tipo) => {
              const cap = c.capabilities[tipo];
              return (
                <p key={tipo}>
                  {t(K + "modo." + tipo)}: {t(K + (cap.available ? "capacidad." + tipo : "capacidad.noDisponible"))}
                  {cap.reason !== undefined && <> {t(K + "motivo." + (cap.reason || "general"))}</>}
                  {tipo === "posts" && cap.can_publish === false && <> {t(K + "publicacionPendiente")}</>}
                  {tipo === "posts" && cap.private_until_review && cap.can_publish && (
                    <> {t("tiktokConsent.private")}</>
                  )}
                </p>
              );
            })}
          </>
        ) : (
          <p>{t(K + "motivo.permissions_unverified")}</p>
        )}
      </li>
    );
  };

  return (
    <details className="agente-tarjeta" open>
      <summary>{t(K + "titulo")}</summary>
      <p>{t(K + "intro")}</p>
      {leyendo && <p role="status">{t(K + "leyendo")}</p>}
      <p>{t(K + "estado." + (lectura?.estado?.disponibilidad ?? "desconocido"))}</p>
      {/* A failed read shows as unverified permissions; a failed save always says why. */}
      {error !== null && (permisos || !puerto || error !== "") && (
        <div role="alert" className="agente-error">
          <p>{t(K + "error")}</p>
          {error && <p>{error}</p>}
        </div>
      )}
      <label>
        <input
          type="checkbox"
          checked={mostrada?.enabled ?? false}
          disabled={inactivo}
          onChange={(e) => cambiar({ enabled: e.target.checked })}
        />
        {t(K + "activar")}
      </label>
      <label>
        {t(K + "tareas")}
        <select
          value={mostrada?.mode ?? "comments"}
          disabled={inactivo}
          onChange={(e) => cambiar({ mode: e.target.value as ModoTikTok })}
        >
          {MODOS.map((m) => (
            <option key={m} value={m}>
              {t(K + "modo." + m)}
            </option>
          ))}
        </select>
      </label>
      <fieldset>
        <legend>{t(K + "cuentas")}</legend>
        {!permisos && !leyendo && puerto && <p role="alert">{t(K + "sinComprobar")}</p>}
        {permisos && cuentas.length === 0 && <p>{t(K + "sinCuentas")}</p>}
        <ul className="tiktok-cuentas">{cuentas.map(cuentaVista)}</ul>
      </fieldset>
      <label>
        <input
          type="checkbox"
          checked={mostrada?.require_approval ?? true}
          disabled={inactivo}
          onChange={(e) => cambiar({ require_approval: e.target.checked })}
        />
        {t(K + "aprobacion")}
      </label>
      <p className="tiktok-ayuda">{t(K + "borradores")}</p>
      {mostrada && !mostrada.require_approval && <p className="tiktok-ayuda">{t(K + "sinAprobacion")}</p>}
      {bloqueada && <p role="alert">{t(K + "seleccionBloqueada")}</p>}
      <div className="tiktok-acciones">
        <button type="button" disabled={guardando || !sucio || bloqueada} onClick={() => void guardar()}>
          {t(K + (guardando ? "guardando" : "guardar"))}
        </button>
        <button
          type="button"
          disabled={guardando || sucio}
          onClick={() => {
            setLeyendo(true);
            void leer();
          }}
        >
          {t(K + "comprobar")}
        </button>
      </div>
      {guardado && <p role="status">{t(K + "guardado")}</p>}
      {lectura?.institutionId && clientes && (
        <BorradoresTikTok
          institucion={lectura.institutionId}
          cuentas={cuentasParaBorradores(saved, cuentas, permisos)}
          requireApproval={saved?.require_approval ?? true}
          cliente={clientes.borradores}
          publicacion={clientes.publicacion}
          preparar={puerto ? (pedido, id) => puerto.preparar(agenteId, pedido, id) : undefined}
          cancelar={puerto ? (id) => puerto.cancelar(id) : undefined}
          abrirEnlace={p.abrirEnlace}
          descargar={p.descargar}
        />
      )}
    </details>
  );
}
