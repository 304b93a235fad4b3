// The open conversation's tags, from its header: a search over the agent's catalogue and one toggle per tag. The
// tags are read each time the panel opens, so a tag renamed or deleted meanwhile never shows under its old name.

import { useCallback, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { moverFoco, useCierreFuera } from "../lista/menuFlotante";
import { Icono } from "../lista/Icono";
import { IconoEtiqueta } from "./IconoEtiqueta";
import { ChipEtiqueta, formaDeBusqueda } from "./Chip";
import { useEtiquetasConversacion, type PuertoTagsConversacion } from "./useEtiquetasConversacion";

import "./etiquetas.css";

interface PropsSelector {
  readonly puerto: PuertoTagsConversacion;
  readonly conversacionId: string;
  readonly alCambiar?: () => void;
  readonly registrarFallo: (detalle: unknown) => void;
}

export function SelectorEtiquetas(props: PropsSelector) {
  const { t } = useTranslation();
  const [abierto, setAbierto] = useState(false);
  const boton = useRef<HTMLButtonElement>(null);
  const cerrar = useCallback((devolverFoco: boolean) => {
    setAbierto(false);
    if (devolverFoco) boton.current?.focus();
  }, []);
  return (
    <span className="selector-tags-ancla">
      <button
        ref={boton}
        type="button"
        className="conv-lapiz"
        aria-haspopup="dialog"
        aria-expanded={abierto}
        aria-label={t("inbox.tags.selector.titulo")}
        title={t("inbox.tags.selector.titulo")}
        onClick={() => setAbierto(!abierto)}
      >
        <IconoEtiqueta />
      </button>
      {abierto && <PanelSelector {...props} boton={boton} alCerrar={cerrar} />}
    </span>
  );
}

function PanelSelector({
  puerto,
  conversacionId,
  alCambiar,
  registrarFallo,
  boton,
  alCerrar,
}: PropsSelector & {
  readonly boton: RefObject<HTMLButtonElement | null>;
  readonly alCerrar: (devolverFoco: boolean) => void;
}) {
  const { t } = useTranslation();
  const tags = useEtiquetasConversacion({ puerto, conversacionId, alCambiar, registrarFallo });
  const [busqueda, setBusqueda] = useState("");
  const caja = useRef<HTMLDivElement>(null);
  const fuera = useCallback(() => alCerrar(false), [alCerrar]);
  useCierreFuera(true, caja, fuera, { tambien: boton });

  const catalogo = tags.estado?.catalogo ?? [];
  const aplicados = new Set(tags.estado?.aplicados.map((a) => a.id) ?? []);
  const buscada = formaDeBusqueda(busqueda);
  const visibles = catalogo.filter((e) => formaDeBusqueda(e.nombre).includes(buscada));
  const falla = tags.error !== null || tags.rechazo !== null;

  return (
    <div
      ref={caja}
      className="selector-tags"
      role="dialog"
      aria-label={t("inbox.tags.selector.titulo")}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          alCerrar(true);
          return;
        }
        const items = [...e.currentTarget.querySelectorAll<HTMLElement>("input, [role=menuitemcheckbox]")];
        if (moverFoco(items, e.key)) e.preventDefault();
      }}
    >
      <strong>{t("inbox.tags.selector.titulo")}</strong>
      <input
        type="search"
        autoFocus
        aria-label={t("inbox.tags.selector.buscar")}
        placeholder={t("inbox.tags.selector.buscar")}
        value={busqueda}
        onChange={(e) => setBusqueda(e.target.value)}
      />
      {falla && (
        <p className="selector-tags-error" role="alert">
          {t(tags.error === "leer" ? "inbox.tags.errorLeer" : "inbox.tags.errorGuardar", {
            detalle: t("inbox.tags.errorDetalle"),
          })}
        </p>
      )}
      {tags.cargando ? (
        <p className="selector-tags-vacio">{t("inbox.tags.cargando")}</p>
      ) : tags.ausente ? null : catalogo.length === 0 ? (
        <p className="selector-tags-vacio">{t("inbox.tags.selector.vacio")}</p>
      ) : visibles.length === 0 ? (
        <p className="selector-tags-vacio">{t("inbox.tags.selector.sinResultados")}</p>
      ) : (
        <div className="selector-tags-lista" role="menu">
          {visibles.map((e) => (
            <button
              key={e.id}
              type="button"
              role="menuitemcheckbox"
              aria-checked={aplicados.has(e.id)}
              className="selector-tags-item"
              // Marked, not disabled: a disabled button drops the focus to the page, where neither the arrows nor
              // Escape reach the panel any more.
              aria-disabled={tags.guardando !== null}
              onClick={() => {
                if (tags.guardando === null) tags.alternar(e.id);
              }}
            >
              <ChipEtiqueta nombre={e.nombre} color={e.color} />
              {aplicados.has(e.id) && <Icono nombre="check" />}
            </button>
          ))}
        </div>
      )}
      {tags.quitarTodas && aplicados.size > 0 && (
        <button type="button" disabled={tags.guardando !== null} onClick={tags.quitarTodas}>
          {t("inbox.tags.quitarTodas", { count: aplicados.size })}
        </button>
      )}
    </div>
  );
}
