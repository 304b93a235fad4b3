// The Meta window's page list, grouped by platform, with the choices of which page the agent serves and what it
// serves of it when the cloud lets the owner choose.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import type { EleccionPagina, PaginaMeta, PlataformaMeta } from "../../nube/meta";
import { claveSalud, elegidasActivas, modoEleccion, nombrePagina, puedeDesmarcar } from "./estadoMeta";

export const NOMBRE_PLATAFORMA: Readonly<Record<PlataformaMeta, string>> = {
  facebook: "Facebook",
  instagram: "Instagram",
};
const GRUPOS: readonly (PlataformaMeta | null)[] = ["facebook", "instagram", null];

export interface PropsListaPaginas {
  readonly paginas: readonly PaginaMeta[];
  readonly guardando: boolean;
  readonly fallo: boolean;
  readonly elegir: (e: EleccionPagina) => void;
}

type Abierta = { readonly pageId: string; readonly modo: "solo" | "vincular" } | null;

export function ListaPaginas({ paginas, guardando, fallo, elegir }: PropsListaPaginas) {
  const { t } = useTranslation();
  const [abierta, setAbierta] = useState<Abierta>(null);
  const [cajas, setCajas] = useState({ inbox: true, comentarios: true });
  if (paginas.length === 0) return null;
  const eligiendo = modoEleccion(paginas);

  function cajasDe(p: PaginaMeta, plataforma: PlataformaMeta) {
    const chosen = elegidasActivas(paginas, plataforma);
    const caja = (clave: "inbox" | "comentarios") => {
      const marcada = p[clave] !== false;
      const bloqueada = marcada && !puedeDesmarcar(p, clave);
      return (
        <label key={clave} className="meta-caja">
          <input
            type="checkbox"
            checked={marcada}
            disabled={guardando || bloqueada}
            title={bloqueada ? t("activacion.meta.paginas.alMenosUno") : undefined}
            onChange={() =>
              elegir({
                plataforma,
                pageId: p.pageId,
                inbox: clave === "inbox" ? !marcada : p.inbox !== false,
                comentarios: clave === "comentarios" ? !marcada : p.comentarios !== false,
              })
            }
          />
          {t(`activacion.meta.paginas.${clave}`)}
        </label>
      );
    };
    const ultima = p.inbox === false || p.comentarios === false;
    return (
      <div className="meta-que-atiende">
        <span>{t("activacion.meta.paginas.queAtiende")}</span>
        {caja("inbox")}
        {caja("comentarios")}
        {ultima && <small>{t("activacion.meta.paginas.alMenosUno")}</small>}
        {chosen.length > 1 &&
          (abierta?.pageId === p.pageId && abierta.modo === "solo" ? (
            <div className="meta-confirmar" role="group">
              <p>{t("activacion.meta.paginas.soloEstaPregunta", { count: chosen.length - 1 })}</p>
              <button
                type="button"
                className="guia-boton guia-primario"
                disabled={guardando}
                onClick={() => {
                  setAbierta(null);
                  elegir({
                    plataforma,
                    pageId: p.pageId,
                    inbox: p.inbox !== false,
                    comentarios: p.comentarios !== false,
                    soloEsta: true,
                  });
                }}
              >
                {t("activacion.meta.paginas.confirmar")}
              </button>
              <button type="button" className="guia-boton" disabled={guardando} onClick={() => setAbierta(null)}>
                {t("activacion.meta.paginas.cancelar")}
              </button>
            </div>
          ) : (
            <button
              type="button"
              className="guia-enlace"
              disabled={guardando}
              onClick={() => setAbierta({ pageId: p.pageId, modo: "solo" })}
            >
              {t("activacion.meta.paginas.soloEsta")}
            </button>
          ))}
      </div>
    );
  }

  function vincularDe(p: PaginaMeta, plataforma: PlataformaMeta) {
    const chosen = elegidasActivas(paginas, plataforma);
    if (abierta?.pageId !== p.pageId || abierta.modo !== "vincular") {
      return (
        <button
          type="button"
          className="guia-boton"
          disabled={guardando}
          onClick={() => {
            setCajas({ inbox: true, comentarios: true });
            setAbierta({ pageId: p.pageId, modo: "vincular" });
          }}
        >
          {t(chosen.length === 0 ? "activacion.meta.paginas.vincular" : "activacion.meta.paginas.usarEsta")}
        </button>
      );
    }
    const ninguna = !cajas.inbox && !cajas.comentarios;
    return (
      <div className="meta-confirmar" role="group">
        {(["inbox", "comentarios"] as const).map((clave) => (
          <label key={clave} className="meta-caja">
            <input
              type="checkbox"
              checked={cajas[clave]}
              disabled={guardando || (cajas[clave] && !(clave === "inbox" ? cajas.comentarios : cajas.inbox))}
              onChange={() => setCajas((c) => ({ ...c, [clave]: !c[clave] }))}
            />
            {t(`activacion.meta.paginas.${clave}`)}
          </label>
        ))}
        {chosen.length === 1 && (
          <p>{t("activacion.meta.paginas.consecuencia", { pagina: nombrePagina(chosen[0]!) })}</p>
        )}
        {chosen.length > 1 && <p>{t("activacion.meta.paginas.consecuenciaVarias", { count: chosen.length })}</p>}
        <button
          type="button"
          className="guia-boton guia-primario"
          disabled={guardando || ninguna}
          onClick={() => {
            setAbierta(null);
            elegir({ plataforma, pageId: p.pageId, ...cajas });
          }}
        >
          {t(guardando ? "activacion.meta.paginas.guardando" : "activacion.meta.paginas.vincular")}
        </button>
        <button type="button" className="guia-boton" disabled={guardando} onClick={() => setAbierta(null)}>
          {t("activacion.meta.paginas.cancelar")}
        </button>
      </div>
    );
  }

  return (
    <section className="meta-paginas" title={t("activacion.afuera.paginasMeta")}>
      <h3>{t("activacion.meta.paginas.titulo")}</h3>
      {GRUPOS.map((g) => {
        const delGrupo = paginas.filter((p) => p.plataforma === g);
        if (delGrupo.length === 0) return null;
        const vinculadas = delGrupo.filter((p) => p.activa && p.elegida !== false).length;
        const chosen = g ? elegidasActivas(paginas, g) : [];
        return (
          <div key={g ?? "ninguna"} className="meta-grupo" data-plataforma={g ?? ""}>
            <h4>
              {g ? NOMBRE_PLATAFORMA[g] : t("activacion.meta.paginas.sinPlataforma")}
              {vinculadas > 0 && <small> · {t("activacion.meta.paginas.vinculadas", { count: vinculadas })}</small>}
            </h4>
            {eligiendo && g && <p className="guia-nota">{t(`activacion.meta.paginas.unaSola.${g}`)}</p>}
            {eligiendo && chosen.length > 1 && (
              <p className="guia-advertencia">{t("activacion.meta.paginas.varias", { count: chosen.length })}</p>
            )}
            <ul>
              {delGrupo.map((p) => {
                const salud = claveSalud(p.salud);
                return (
                  <li key={p.pageId} data-pagina={p.pageId}>
                    <span className="meta-pagina">
                      <strong>{nombrePagina(p)}</strong> ·{" "}
                      {g ? NOMBRE_PLATAFORMA[g] : t("activacion.meta.paginas.sinPlataforma")} ·{" "}
                      {t(p.activa ? "activacion.meta.paginas.activa" : "activacion.meta.paginas.noActiva")}
                      {salud && <> · {t(salud)}</>}
                      {p.elegida === true && <> · {t("activacion.meta.paginas.atiende")}</>}
                    </span>
                    {g && p.activa && p.elegida === true && cajasDe(p, g)}
                    {g && p.activa && p.elegida === false && vincularDe(p, g)}
                  </li>
                );
              })}
            </ul>
          </div>
        );
      })}
      {paginas.some((p) => p.reconectar) && (
        <p className="guia-advertencia">{t("activacion.meta.paginas.reconectar")}</p>
      )}
      {fallo && (
        <p className="guia-error" role="alert">
          {t("activacion.meta.paginas.fallo")}
        </p>
      )}
    </section>
  );
}
