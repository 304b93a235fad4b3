// The reactions of a message: the chips under its bubble, the quick bar opened from its menu and the dialog that
// lists who reacted with what. The owner's reaction is only recorded; the core sends it and reports its state.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Reaccion } from "../../datos/mensajesModelo";
import { Dialogo } from "../../marco/Dialogo";
import { textoFalla } from "../hilo/fallas";
import { moverFoco, useFlotante } from "../hilo/flotante";
import { SelectorEmoji } from "./SelectorEmoji";

import "./emoji.css";

export const RAPIDAS = ["👍", "❤️", "😂", "😮", "😢", "🙏"] as const;

export interface Chip {
  readonly emoji: string;
  readonly cuenta: number;
  readonly propia: Reaccion | null;
}

/** One chip per emoji in order of first appearance, carrying the owner's reaction when it is among them. */
export function chipsDe(reacciones: readonly Reaccion[]): Chip[] {
  const chips: { emoji: string; cuenta: number; propia: Reaccion | null }[] = [];
  for (const r of reacciones) {
    let chip = chips.find((c) => c.emoji === r.emoji);
    if (!chip) chips.push((chip = { emoji: r.emoji, cuenta: 0, propia: null }));
    chip.cuenta++;
    if (r.propia) chip.propia = r;
  }
  return chips;
}

type T = (clave: string, valores?: Record<string, string>) => string;

export function tituloChip(chip: Chip, t: T): string {
  const estado = chip.propia?.estado ?? "puesta";
  let titulo = t(`inbox.reacciones.estado.${estado}`);
  if (estado === "fallida") {
    const falla = textoFalla(chip.propia?.motivo, "reaccion");
    if (falla) titulo += ": " + t(falla.clave, falla.valores);
  }
  return titulo;
}

export function Chips({ reacciones, alAbrir }: { reacciones: readonly Reaccion[]; alAbrir: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="reacciones-chips">
      {chipsDe(reacciones).map((chip) => {
        const titulo = tituloChip(chip, t);
        return (
          <button
            key={chip.emoji}
            type="button"
            className="reaccion-chip"
            data-estado={chip.propia?.estado ?? "contacto"}
            title={titulo}
            aria-label={titulo}
            onClick={(e) => {
              e.stopPropagation();
              alAbrir();
            }}
          >
            <span aria-hidden="true">{chip.emoji}</span>
            {chip.cuenta > 1 && <span className="reaccion-cuenta">{chip.cuenta}</span>}
          </button>
        );
      })}
    </div>
  );
}

/** What pressing an emoji of the bar writes: the empty emoji removes the owner's active one. */
export function emojiAEscribir(elegido: string, propia: Reaccion | undefined): string {
  return propia && propia.estado === "puesta" && propia.emoji === elegido ? "" : elegido;
}

const MARGEN = 8;

export function BarraReacciones({
  x,
  y,
  propia,
  alElegir,
  alCerrar,
}: {
  x: number;
  y: number;
  propia: Reaccion | undefined;
  alElegir: (emoji: string) => void;
  alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const caja = useRef<HTMLDivElement>(null);
  const [mas, setMas] = useState(false);
  const [pos, setPos] = useState({ left: x, top: y });

  useEffect(() => {
    const el = caja.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(MARGEN, Math.min(x, window.innerWidth - r.width - MARGEN)),
      top: Math.max(MARGEN, Math.min(y, window.innerHeight - r.height - MARGEN)),
    });
  }, [x, y, mas]);

  useFlotante(caja, alCerrar);

  const etiqueta = (emoji: string) => {
    if (propia?.emoji === emoji && propia.estado === "puesta") return t("inbox.reacciones.quitarCon", { emoji });
    if (propia?.emoji === emoji && propia.estado === "fallida") return t("inbox.reacciones.reintentarCon", { emoji });
    return t("inbox.reacciones.reaccionarCon", { emoji });
  };

  return (
    <div
      ref={caja}
      className="reacciones-barra"
      role="toolbar"
      aria-label={t("inbox.reacciones.barra")}
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          alCerrar();
          return;
        }
        if (mas) return;
        const botones = [...(caja.current?.querySelectorAll<HTMLButtonElement>(".reacciones-fila > button") ?? [])];
        if (moverFoco(botones, e.key, "ArrowRight", "ArrowLeft")) e.preventDefault();
      }}
    >
      <div className="reacciones-fila">
        {RAPIDAS.map((emoji) => (
          <button
            key={emoji}
            type="button"
            className="reaccion-rapida"
            aria-pressed={propia?.emoji === emoji && propia.estado === "puesta"}
            aria-label={etiqueta(emoji)}
            title={etiqueta(emoji)}
            onClick={() => alElegir(emojiAEscribir(emoji, propia))}
          >
            {emoji}
          </button>
        ))}
        <span className="reacciones-separador" aria-hidden="true" />
        <button
          type="button"
          className="reaccion-rapida"
          aria-label={t("inbox.reacciones.mas")}
          title={t("inbox.reacciones.mas")}
          aria-expanded={mas}
          onClick={() => setMas((v) => !v)}
        >
          +
        </button>
      </div>
      {mas && <SelectorEmoji incrustado alElegir={(emoji) => alElegir(emojiAEscribir(emoji, propia))} />}
    </div>
  );
}

export interface Reaccionante {
  readonly reaccion: Reaccion;
  readonly nombre: string;
}

export function inicialDe(nombre: string): string {
  const c = [...nombre].find((ch) => /[\p{L}\p{N}]/u.test(ch));
  return c ? c.toLocaleUpperCase() : "?";
}

export function DetalleReacciones({
  reacciones,
  nombreContacto,
  alQuitar,
  alCerrar,
}: {
  reacciones: readonly Reaccion[];
  nombreContacto: string | null;
  alQuitar: () => void;
  alCerrar: () => void;
}) {
  const { t } = useTranslation();
  const [filtro, setFiltro] = useState<string | null>(null);
  const chips = chipsDe(reacciones);
  const filas = reacciones.filter((r) => filtro === null || r.emoji === filtro);
  return (
    <Dialogo
      titulo={t("inbox.menu.reaccionesCuenta", { count: reacciones.length })}
      alCerrar={alCerrar}
      className="reacciones-detalle"
    >
      <button type="button" className="dialogo-cerrar" aria-label={t("inbox.menu.cerrar")} onClick={alCerrar}>
        ×
      </button>
      <div className="reacciones-filtros" role="tablist">
        <button type="button" role="tab" aria-selected={filtro === null} onClick={() => setFiltro(null)}>
          {t("inbox.menu.todas")} {reacciones.length}
        </button>
        {chips.map((c) => (
          <button
            key={c.emoji}
            type="button"
            role="tab"
            aria-selected={filtro === c.emoji}
            onClick={() => setFiltro(c.emoji)}
          >
            {c.emoji} {c.cuenta}
          </button>
        ))}
      </div>
      <ul className="reacciones-filas">
        {filas.map((r, i) => {
          const nombre = r.propia ? t("inbox.menu.vos") : (nombreContacto ?? t("inbox.transcripto.autor.contacto"));
          const contenido = (
            <>
              <span className="reaccion-inicial" aria-hidden="true">
                {inicialDe(nombre)}
              </span>
              <span className="reaccion-nombre">{nombre}</span>
              <span className="reaccion-emoji">{r.emoji}</span>
            </>
          );
          return (
            <li key={i}>
              {r.propia && r.estado === "puesta" ? (
                <button
                  type="button"
                  className="reaccion-fila"
                  title={t("inbox.menu.quitarla")}
                  onClick={() => {
                    alCerrar();
                    alQuitar();
                  }}
                >
                  {contenido}
                  <span className="reaccion-pista">{t("inbox.menu.quitarla")}</span>
                </button>
              ) : (
                <div className="reaccion-fila">{contenido}</div>
              )}
            </li>
          );
        })}
      </ul>
    </Dialogo>
  );
}
