// Our own slippy map: public tiles around the view's centre, a pin on the marked point, drag to move, a press to
// mark, the wheel and the keys to zoom. The view lives in the dialog; the map only reports what the owner does.

import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent as EventoRaton } from "react";
import { useTranslation } from "react-i18next";

import type { Punto } from "./coordenadas";
import {
  UMBRAL_ARRASTRE,
  ZOOM_MAXIMO,
  ZOOM_MINIMO,
  conZoom,
  moverVista,
  pixelEnCaja,
  puntoEnCaja,
  teselasVisibles,
} from "./mapa";
import type { VistaMapa } from "./vista";

export const ALTO_MAPA = 260;
// A box not laid out yet (or measured as nothing) still draws a map of a usual width.
const ANCHO_SIN_MEDIR = 480;
const PASO_TECLA = 80;
const PIN_ANCHO = 28;
const PIN_ALTO = 36;

export interface PropsMapa {
  readonly vista: VistaMapa;
  readonly punto: Punto | null;
  /** The tile service's base address; each tile is "<base>/<zoom>/<x>/<y>.png". */
  readonly teselas: string;
  readonly inactivo: boolean;
  /** The owner moved or zoomed the view. */
  readonly alMover: (v: VistaMapa) => void;
  /** A press without drag, or Enter/Space: the point under the pointer, or the centre. */
  readonly alMarcar: (p: Punto, conClic: boolean) => void;
  readonly abrirEnlace: (url: string) => void;
}

const CREDITO = "https://www.openstreetmap.org/copyright";

export function MapaTeselas({ vista, punto, teselas, inactivo, alMover, alMarcar, abrirEnlace }: PropsMapa) {
  const { t } = useTranslation();
  const caja = useRef<HTMLDivElement>(null);
  const [ancho, setAncho] = useState(ANCHO_SIN_MEDIR);

  useEffect(() => {
    const el = caja.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const medir = () => {
      if (el.clientWidth > 0) setAncho(el.clientWidth);
    };
    medir();
    const observador = new ResizeObserver(medir);
    observador.observe(el);
    return () => observador.disconnect();
  }, []);

  const posicion = (e: { clientX: number; clientY: number }) => {
    const r = caja.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  // The drag listens on the window, so a pointer that leaves the map while pressed still ends the drag.
  const alPresionar = (e: EventoRaton<HTMLDivElement>) => {
    if (inactivo || e.button !== 0) return;
    e.preventDefault();
    caja.current?.focus();
    const inicio = { x: e.clientX, y: e.clientY };
    const vistaInicio = vista;
    let arrastrando = false;
    const mover = (m: MouseEvent) => {
      const dx = m.clientX - inicio.x;
      const dy = m.clientY - inicio.y;
      if (!arrastrando && Math.abs(dx) + Math.abs(dy) < UMBRAL_ARRASTRE) return;
      arrastrando = true;
      alMover(moverVista(vistaInicio, dx, dy));
    };
    const soltar = (m: MouseEvent) => {
      window.removeEventListener("mousemove", mover);
      window.removeEventListener("mouseup", soltar);
      const dx = m.clientX - inicio.x;
      const dy = m.clientY - inicio.y;
      if (!arrastrando && Math.abs(dx) + Math.abs(dy) >= UMBRAL_ARRASTRE) arrastrando = true;
      if (arrastrando) {
        alMover(moverVista(vistaInicio, dx, dy));
        return;
      }
      const p = posicion({ clientX: inicio.x, clientY: inicio.y });
      alMarcar(puntoEnCaja(vistaInicio, ancho, ALTO_MAPA, p.x, p.y), true);
    };
    window.addEventListener("mousemove", mover);
    window.addEventListener("mouseup", soltar);
  };

  const alTeclear = (e: KeyboardEvent<HTMLDivElement>) => {
    if (inactivo) return;
    const mover: Record<string, [number, number]> = {
      ArrowLeft: [PASO_TECLA, 0],
      ArrowRight: [-PASO_TECLA, 0],
      ArrowUp: [0, PASO_TECLA],
      ArrowDown: [0, -PASO_TECLA],
    };
    const paso = mover[e.key];
    if (paso) alMover(moverVista(vista, paso[0], paso[1]));
    else if (e.key === "+" || e.key === "=") alMover(conZoom(vista, vista.zoom + 1));
    else if (e.key === "-" || e.key === "_") alMover(conZoom(vista, vista.zoom - 1));
    else if (e.key === "Enter" || e.key === " ") alMarcar(vista.centro, false);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const pin = punto ? pixelEnCaja(vista, ancho, ALTO_MAPA, punto) : null;
  return (
    <div className="ubicacion-mapa-marco">
      <div
        ref={caja}
        className="ubicacion-mapa"
        style={{ height: ALTO_MAPA }}
        role="application"
        aria-roledescription={t("inbox.ubicacion.mapa.rol")}
        aria-label={t("inbox.ubicacion.mapa.ayuda")}
        aria-disabled={inactivo || undefined}
        tabIndex={inactivo ? -1 : 0}
        data-zoom={vista.zoom}
        onMouseDown={alPresionar}
        onDoubleClick={() => {
          if (!inactivo) alMover(conZoom(vista, vista.zoom + 1));
        }}
        onWheel={(e) => {
          if (inactivo || Math.abs(e.deltaY) < 1) return;
          alMover(conZoom(vista, vista.zoom + (e.deltaY < 0 ? 1 : -1)));
        }}
        onKeyDown={alTeclear}
      >
        {teselasVisibles(vista, ancho, ALTO_MAPA).map((tesela) => (
          <img
            key={`${tesela.ruta}@${tesela.izquierda}`}
            className="ubicacion-tesela"
            src={`${teselas}/${tesela.ruta}`}
            alt=""
            draggable={false}
            style={{ left: tesela.izquierda, top: tesela.arriba }}
          />
        ))}
        {pin && (
          <svg
            className="ubicacion-pin"
            data-pin=""
            width={PIN_ANCHO}
            height={PIN_ALTO}
            viewBox="0 0 28 36"
            aria-hidden="true"
            style={{ left: pin.x - PIN_ANCHO / 2, top: pin.y - PIN_ALTO }}
          >
            <path d="M14 35C14 35 27 21 27 13A13 13 0 0 0 1 13C1 21 14 35 14 35Z" />
            <circle cx="14" cy="13" r="4.5" />
          </svg>
        )}
        <div className="ubicacion-zoom">
          <button
            type="button"
            aria-label={t("inbox.ubicacion.mapa.acercar")}
            title={t("inbox.ubicacion.mapa.acercar")}
            disabled={inactivo || vista.zoom >= ZOOM_MAXIMO}
            onMouseDown={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onClick={() => alMover(conZoom(vista, vista.zoom + 1))}
          >
            +
          </button>
          <button
            type="button"
            aria-label={t("inbox.ubicacion.mapa.alejar")}
            title={t("inbox.ubicacion.mapa.alejar")}
            disabled={inactivo || vista.zoom <= ZOOM_MINIMO}
            onMouseDown={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onClick={() => alMover(conZoom(vista, vista.zoom - 1))}
          >
            −
          </button>
        </div>
        <button
          type="button"
          className="ubicacion-credito"
          onMouseDown={(e) => e.stopPropagation()}
          onClick={() => abrirEnlace(CREDITO)}
        >
          {t("inbox.ubicacion.mapa.credito")}
        </button>
      </div>
      <p className="ubicacion-nota">{t("inbox.ubicacion.mapa.ayuda")}</p>
    </div>
  );
}
