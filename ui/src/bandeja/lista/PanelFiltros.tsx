// The filter panel of the list: channels, agents, tags and the "no answer" state. It starts from the list's current
// filters and follows later changes of a section until the owner touches that section.

import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import type { EntradaCatalogo } from "../../datos/etiquetas";
import type { Agente } from "./estadoLista";
import { MarcaCanal } from "./FilaConversacion";
import { Icono } from "./Icono";
import { posicionFiltros, useCierreFuera } from "./menuFlotante";

export const CANALES = [
  "whatsapp",
  "facebook",
  "facebook_comment",
  "instagram",
  "instagram_comment",
  "linkedin_comment",
  "tiktok_comment",
  "web",
  "pruebas",
] as const;

export interface FiltrosAplicados {
  readonly canalIds: readonly string[] | null;
  readonly agenteIds: readonly string[] | null;
  readonly tagIds: readonly string[] | null;
  readonly soloSinRespuesta: boolean;
}

/** What "Aceptar" sends: null where every choice is taken (or no agent exists). */
export function filtrosDeEleccion(
  canales: readonly string[],
  agentes: readonly string[],
  todosAgentes: readonly Agente[],
  tags: readonly string[],
  soloSinRespuesta: boolean,
): FiltrosAplicados {
  const todosCanales = CANALES.every((c) => canales.includes(c));
  const todos = todosAgentes.length === 0 || todosAgentes.every((a) => agentes.includes(a.id));
  return {
    canalIds: todosCanales ? null : [...canales],
    agenteIds: todos ? null : [...agentes],
    tagIds: tags.length === 0 ? null : [...tags],
    soloSinRespuesta,
  };
}

function Resumen({ elegidos, total, ninguna }: { elegidos: number; total: number; ninguna?: boolean }) {
  const { t } = useTranslation();
  const texto =
    ninguna && elegidos === 0
      ? t("inbox.filtros.ninguna")
      : elegidos === total
        ? t("inbox.filtros.todos")
        : t("inbox.filtros.cuenta", { count: elegidos, total });
  return <span className="lista-filtros-resumen">{texto}</span>;
}

export function PanelFiltros({
  boton,
  actuales,
  agentes,
  etiquetas,
  alAplicar,
  alCerrar,
}: {
  boton: RefObject<HTMLElement | null>;
  actuales: FiltrosAplicados;
  agentes: readonly Agente[];
  etiquetas: readonly EntradaCatalogo[];
  alAplicar: (f: FiltrosAplicados) => void;
  alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const caja = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number; width: number } | null>(null);
  // A section the owner has not touched yet shows the list's current filters, also when they change meanwhile.
  const [editados, setEditados] = useState<{
    canales?: string[];
    agentes?: string[];
    tags?: string[];
    sinRespuesta?: boolean;
  }>({});
  const canales = editados.canales ?? (actuales.canalIds ? [...actuales.canalIds] : [...CANALES]);
  const elegidosAgentes = editados.agentes ?? (actuales.agenteIds ? [...actuales.agenteIds] : agentes.map((a) => a.id));
  const tags = editados.tags ?? (actuales.tagIds ? [...actuales.tagIds] : []);
  const sinRespuesta = editados.sinRespuesta ?? actuales.soloSinRespuesta;
  const setCanales = (v: string[]) => setEditados((e) => ({ ...e, canales: v }));
  const setAgentes = (v: string[]) => setEditados((e) => ({ ...e, agentes: v }));
  const setTags = (v: string[]) => setEditados((e) => ({ ...e, tags: v }));
  const setSinRespuesta = (v: boolean) => setEditados((e) => ({ ...e, sinRespuesta: v }));
  const [buscarAgente, setBuscarAgente] = useState("");

  useLayoutEffect(() => {
    const colocar = () => {
      const r = boton.current?.getBoundingClientRect();
      if (r) setPos(posicionFiltros(r, window.innerWidth));
    };
    colocar();
    window.addEventListener("resize", colocar);
    return () => window.removeEventListener("resize", colocar);
  }, [boton]);

  useCierreFuera(true, caja, alCerrar, { tambien: boton });

  const alternar = (lista: string[], id: string) =>
    lista.includes(id) ? lista.filter((x) => x !== id) : [...lista, id];
  const agentesVisibles =
    agentes.length > 6
      ? agentes.filter((a) => a.name.toLowerCase().includes(buscarAgente.trim().toLowerCase()))
      : agentes;
  const porDefecto =
    canales.length === CANALES.length &&
    agentes.every((a) => elegidosAgentes.includes(a.id)) &&
    tags.length === 0 &&
    !sinRespuesta;

  return (
    <div
      ref={caja}
      className="lista-filtros"
      role="dialog"
      aria-label={t("inbox.filtros.titulo")}
      style={pos ? { top: pos.top, left: pos.left, width: pos.width } : { visibility: "hidden" }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          alCerrar();
        }
      }}
    >
      <h2 className="lista-filtros-titulo">{t("inbox.filtros.titulo")}</h2>
      <section>
        <header>
          <h3>{t("inbox.filtros.canales")}</h3>
          <Resumen elegidos={canales.length} total={CANALES.length} />
          <button
            type="button"
            className="lista-enlace"
            onClick={() => {
              setCanales(canales.length === CANALES.length ? [] : [...CANALES]);
            }}
          >
            {t(
              canales.length === CANALES.length ? "inbox.filtros.deseleccionarTodos" : "inbox.filtros.seleccionarTodos",
            )}
          </button>
        </header>
        <div className="lista-filtros-tarjetas">
          {CANALES.map((c) => (
            <label key={c} className="lista-filtros-tarjeta">
              <input
                type="checkbox"
                checked={canales.includes(c)}
                onChange={() => {
                  setCanales(alternar(canales, c));
                }}
              />
              <MarcaCanal canal={c} />
              {t(`inbox.filtros.canal.${c}`)}
            </label>
          ))}
        </div>
      </section>
      <section>
        <header>
          <h3 title={t("inbox.cm.afuera.sinAgentes")}>{t("inbox.filtros.agentes")}</h3>
          <Resumen elegidos={elegidosAgentes.length} total={agentes.length} ninguna />
          {agentes.length > 0 && (
            <button
              type="button"
              className="lista-enlace"
              onClick={() => {
                const todos = agentes.every((a) => elegidosAgentes.includes(a.id));
                setAgentes(todos ? [] : agentes.map((a) => a.id));
              }}
            >
              {t(
                agentes.every((a) => elegidosAgentes.includes(a.id))
                  ? "inbox.filtros.deseleccionarTodos"
                  : "inbox.filtros.seleccionarTodos",
              )}
            </button>
          )}
        </header>
        {agentes.length > 6 && (
          <input
            type="search"
            className="lista-campo"
            placeholder={t("inbox.filtros.buscarAgente")}
            aria-label={t("inbox.filtros.buscarAgente")}
            value={buscarAgente}
            onChange={(e) => setBuscarAgente(e.target.value)}
          />
        )}
        {agentes.length === 0 ? (
          <p className="lista-nota">{t("inbox.filtros.sinAgentes")}</p>
        ) : (
          agentesVisibles.map((a) => (
            <label key={a.id} className="lista-filtros-opcion">
              <input
                type="checkbox"
                checked={elegidosAgentes.includes(a.id)}
                onChange={() => {
                  setAgentes(alternar(elegidosAgentes, a.id));
                }}
              />
              <Icono nombre="agente" /> {a.name}
            </label>
          ))
        )}
      </section>
      <section>
        <header>
          <h3>{t("inbox.filtros.etiquetas")}</h3>
          <Resumen elegidos={tags.length} total={etiquetas.length} ninguna />
          {tags.length > 0 && (
            <button
              type="button"
              className="lista-enlace"
              onClick={() => {
                setTags([]);
              }}
            >
              {t("inbox.filtros.limpiarEtiquetas")}
            </button>
          )}
        </header>
        {etiquetas.length === 0 ? (
          <p className="lista-nota">{t("inbox.filtros.sinEtiquetas")}</p>
        ) : (
          <div className="lista-chips">
            {etiquetas.map((e) => (
              <button
                key={e.id}
                type="button"
                className="lista-tag"
                data-color={e.color ?? "gris"}
                aria-pressed={tags.includes(e.id)}
                onClick={() => {
                  setTags(alternar(tags, e.id));
                }}
              >
                {e.nombre}
              </button>
            ))}
          </div>
        )}
      </section>
      <section>
        <header>
          <h3>{t("inbox.filtros.estado")}</h3>
        </header>
        <label className="lista-filtros-opcion">
          <input
            type="checkbox"
            checked={sinRespuesta}
            onChange={(e) => {
              setSinRespuesta(e.target.checked);
            }}
          />
          {t("inbox.filtros.soloSinRespuesta")}
        </label>
      </section>
      <footer className="lista-filtros-pie">
        <button
          type="button"
          className="lista-enlace"
          disabled={porDefecto}
          onClick={() => {
            setEditados({ canales: [...CANALES], agentes: agentes.map((a) => a.id), tags: [], sinRespuesta: false });
          }}
        >
          {t("inbox.filtros.limpiarTodo")}
        </button>
        <button type="button" className="lista-boton" onClick={alCerrar}>
          {t("comun.cancelar")}
        </button>
        <button
          type="button"
          className="primario"
          onClick={() => {
            alAplicar(filtrosDeEleccion(canales, elegidosAgentes, agentes, tags, sinRespuesta));
            alCerrar();
          }}
        >
          {t("inbox.filtros.aceptar")}
        </button>
      </footer>
    </div>
  );
}
