// The emoji picker shared by the reactions, the composer and the new-conversation dialog: recents and eight
// categories as tabs over one scrolling body, and a search over the keywords.

import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { buscarEmojis, catalogo, type IdCategoria } from "./catalogo";
import { almacenLocal, conReciente, type AlmacenRecientes } from "./recientes";

import "./emoji.css";

type Pestana = IdCategoria | "recientes";

export interface PropsSelectorEmoji {
  readonly alElegir: (emoji: string) => void;
  readonly alCerrar?: () => void;
  readonly ancla?: RefObject<HTMLElement | null>;
  readonly recientes?: AlmacenRecientes;
  /** Drawn inside another panel. */
  readonly incrustado?: boolean;
}

export function SelectorEmoji({ alElegir, alCerrar, ancla, recientes, incrustado }: PropsSelectorEmoji) {
  const { t, i18n } = useTranslation();
  const almacen = useMemo(() => recientes ?? almacenLocal(), [recientes]);
  const [lista, setLista] = useState(() => almacen.leer());
  const categorias = useMemo(() => catalogo(i18n.language), [i18n.language]);
  const [pestana, setPestana] = useState<Pestana>(() => (lista.length > 0 ? "recientes" : "caras"));
  const [busqueda, setBusqueda] = useState("");
  const caja = useRef<HTMLDivElement>(null);
  const cuerpo = useRef<HTMLDivElement>(null);
  const secciones = useRef(new Map<Pestana, HTMLElement>());

  // The latest closer: a parent's new function on each render must not move where the focus goes back to.
  const cerrar = useRef(alCerrar);
  useEffect(() => {
    cerrar.current = alCerrar;
  });
  const cierra = alCerrar !== undefined;
  useEffect(() => {
    if (!cierra) return;
    const previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const tecla = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      cerrar.current?.();
      (previo?.isConnected ? previo : ancla?.current)?.focus();
    };
    const presion = (e: MouseEvent) => {
      const objetivo = e.target as Node;
      if (caja.current?.contains(objetivo) || ancla?.current?.contains(objetivo)) return;
      cerrar.current?.();
    };
    // Capture: Escape must not reach the dialogs around the picker.
    window.addEventListener("keydown", tecla, true);
    document.addEventListener("mousedown", presion, true);
    return () => {
      window.removeEventListener("keydown", tecla, true);
      document.removeEventListener("mousedown", presion, true);
    };
  }, [cierra, ancla]);

  function elegir(emoji: string) {
    const nueva = conReciente(lista, emoji);
    setLista(nueva);
    almacen.guardar(nueva);
    alElegir(emoji);
  }

  const boton = (emoji: string) => (
    <button
      key={emoji}
      type="button"
      className="emoji-boton"
      aria-label={emoji}
      // The text field keeps the focus while the owner picks.
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => elegir(emoji)}
    >
      {emoji}
    </button>
  );

  const buscando = busqueda.trim() !== "";
  const resultados = buscando ? buscarEmojis(categorias, busqueda) : [];
  const pestanas: { id: Pestana; icono: string }[] = [
    ...(lista.length > 0 ? [{ id: "recientes" as const, icono: "🕘" }] : []),
    ...categorias.map((c) => ({ id: c.id, icono: c.icono })),
  ];

  return (
    <div
      ref={caja}
      className={incrustado ? "emoji-selector emoji-incrustado" : "emoji-selector"}
      role="dialog"
      aria-label={t("inbox.escribir.emojis.titulo")}
    >
      <input
        type="search"
        className="emoji-buscar"
        placeholder={t("inbox.escribir.emojis.buscar")}
        aria-label={t("inbox.escribir.emojis.buscar")}
        value={busqueda}
        onChange={(e) => setBusqueda(e.target.value)}
      />
      <div className="emoji-pestanas" role="tablist">
        {pestanas.map((p) => {
          const nombre = t(`inbox.escribir.emojis.categorias.${p.id}`);
          return (
            <button
              key={p.id}
              type="button"
              role="tab"
              aria-selected={!buscando && pestana === p.id}
              aria-label={nombre}
              title={nombre}
              className="emoji-pestana"
              onClick={() => {
                setBusqueda("");
                setPestana(p.id);
                // After the sections are back in place of the results.
                requestAnimationFrame(() => {
                  const seccion = secciones.current.get(p.id);
                  if (seccion && cuerpo.current)
                    cuerpo.current.scrollTop = seccion.offsetTop - cuerpo.current.offsetTop;
                });
              }}
            >
              {p.icono}
            </button>
          );
        })}
      </div>
      <div ref={cuerpo} className="emoji-cuerpo">
        {buscando ? (
          <section>
            <h3 className="emoji-seccion">{t("inbox.escribir.emojis.resultados")}</h3>
            {resultados.length === 0 ? (
              <p className="emoji-vacio">{t("inbox.escribir.emojis.sinResultados")}</p>
            ) : (
              <div className="emoji-rejilla">{resultados.map(boton)}</div>
            )}
          </section>
        ) : (
          <>
            {lista.length > 0 && (
              <section ref={(el) => void (el && secciones.current.set("recientes", el))}>
                <h3 className="emoji-seccion">{t("inbox.escribir.emojis.categorias.recientes")}</h3>
                <div className="emoji-rejilla">{lista.map(boton)}</div>
              </section>
            )}
            {categorias.map((c) => (
              <section key={c.id} ref={(el) => void (el && secciones.current.set(c.id, el))}>
                <h3 className="emoji-seccion">{t(`inbox.escribir.emojis.categorias.${c.id}`)}</h3>
                <div className="emoji-rejilla">{c.emojis.map((e) => boton(e.emoji))}</div>
              </section>
            ))}
          </>
        )}
      </div>
    </div>
  );
}
