// The search row of the list: the buttons ("Nuevo Chat", "Keyword", "Etiqueta"), the keyword field, and the tag
// chips that become the tag filter.

import { useCallback, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { Icono } from "./Icono";
import { useCierreFuera } from "./menuFlotante";
import type { EstadoListaPanel } from "./useListaConversaciones";

export type ModoBusqueda = "botones" | "palabra" | "etiqueta";

export function FilaBusqueda({
  L,
  modo,
  setModo,
  alNuevo,
  botonNuevo,
  campoBusqueda,
}: {
  L: EstadoListaPanel;
  modo: ModoBusqueda;
  setModo: (modo: ModoBusqueda) => void;
  alNuevo: () => void;
  botonNuevo: RefObject<HTMLButtonElement>;
  campoBusqueda: RefObject<HTMLInputElement>;
}) {
  const { t } = useTranslation();
  const [tagsElegidos, setTagsElegidos] = useState<string[]>([]);
  const botonPalabra = useRef<HTMLButtonElement>(null);
  const filaBusqueda = useRef<HTMLDivElement>(null);

  // A press outside the search row goes back to the keyword mode when there is a search, else to the buttons.
  const volverDeBusqueda = useCallback(
    () => setModo(L.searchTerm !== "" ? "palabra" : "botones"),
    [L.searchTerm, setModo],
  );
  useCierreFuera(modo !== "botones", filaBusqueda, volverDeBusqueda);

  return (
    <div className="lista-busqueda" ref={filaBusqueda} data-modo={modo}>
      {modo === "palabra" ? (
        <div className="lista-busqueda-campo">
          <input
            ref={campoBusqueda}
            type="search"
            autoFocus
            className="lista-campo"
            aria-label={t("inbox.cm.keywordPlaceholder")}
            placeholder={t("inbox.cm.keywordPlaceholder")}
            value={L.searchTerm}
            onChange={(e) => L.setSearchTerm(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              e.preventDefault();
              L.setSearchTerm("");
              setModo("botones");
              requestAnimationFrame(() => botonPalabra.current?.focus());
            }}
          />
          {L.searchTerm !== "" && (
            <button
              type="button"
              className="lista-icono"
              aria-label={t("inbox.cm.limpiarBusqueda")}
              title={t("inbox.cm.limpiarBusqueda")}
              onClick={() => {
                L.setSearchTerm("");
                campoBusqueda.current?.focus();
              }}
            >
              <Icono nombre="cerrar" />
            </button>
          )}
        </div>
      ) : (
        <div className="lista-busqueda-botones">
          <button ref={botonNuevo} type="button" className="lista-boton" onClick={alNuevo}>
            {t("inbox.nuevo.titulo")}
          </button>
          <button
            ref={botonPalabra}
            type="button"
            className="lista-boton"
            title={t("inbox.cm.keywordPlaceholder")}
            data-activo={L.searchTerm !== "" ? "" : undefined}
            onClick={() => setModo("palabra")}
          >
            {t("inbox.cm.keyword")}
          </button>
          <button
            type="button"
            className="lista-boton"
            aria-expanded={modo === "etiqueta"}
            data-activo={L.selectedTagIds !== null ? "" : undefined}
            onClick={() => {
              if (modo === "etiqueta") {
                setModo("botones");
                return;
              }
              setTagsElegidos(L.selectedTagIds ? [...L.selectedTagIds] : []);
              setModo("etiqueta");
            }}
          >
            {t("inbox.cm.etiqueta")}
            {L.selectedTagIds !== null && <span className="lista-insignia">{L.selectedTagIds.length}</span>}
          </button>
        </div>
      )}
      {modo === "etiqueta" && (
        <div className="lista-busqueda-tags">
          {L.tags.length === 0 ? (
            <p className="lista-nota">{t("inbox.cm.etiquetasVacias")}</p>
          ) : (
            <div className="lista-chips">
              {L.tags.map((e) => {
                const elegido = tagsElegidos.includes(e.id);
                return (
                  <button
                    key={e.id}
                    type="button"
                    className="lista-tag"
                    data-color={e.color ?? "gris"}
                    aria-pressed={elegido}
                    onClick={() =>
                      setTagsElegidos(elegido ? tagsElegidos.filter((x) => x !== e.id) : [...tagsElegidos, e.id])
                    }
                  >
                    {e.nombre}
                    {elegido && " ✓"}
                  </button>
                );
              })}
            </div>
          )}
          <div className="lista-busqueda-tags-pie">
            {(tagsElegidos.length > 0 || L.selectedTagIds !== null) && (
              <button
                type="button"
                className="lista-enlace"
                onClick={() => {
                  L.filtrarPorTag(null);
                  setModo("botones");
                }}
              >
                {t("inbox.cm.quitarFiltro")}
              </button>
            )}
            <button
              type="button"
              className="primario"
              onClick={() => {
                L.filtrarPorTag(tagsElegidos.length > 0 ? tagsElegidos : null);
                setModo("botones");
              }}
            >
              {t("inbox.cm.buscarEtiquetas")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
