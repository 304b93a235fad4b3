// The update gate around the frame: while it is shown the frame cannot be used, and the only keys that pass are
// those of the gate itself and of the quit confirmation.

import { useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { contenido, porcentaje, type ControladorPuerta } from "./puerta";

import "./actualizacion.css";

const MARCA_SALIDA = "[data-salida]";
const MARCA_PUERTA = "[data-puerta-actualizacion]";

/** Pulls the focus back into the gate when it is shown and the focus is elsewhere (the quit dialog's refocus hook). */
export function enfocarPuerta(): void {
  const puerta = document.querySelector<HTMLElement>(MARCA_PUERTA);
  if (!puerta || puerta.contains(document.activeElement)) return;
  (puerta.querySelector<HTMLElement>("[data-primario]:not([disabled])") ?? puerta).focus();
}

export interface PropsPuerta {
  readonly controlador: ControladorPuerta;
  readonly abrirInstalador: () => void;
  readonly children?: ReactNode;
}

export function PuertaActualizacion({ controlador, abrirInstalador, children }: PropsPuerta) {
  const { t } = useTranslation();
  const e = useSyncExternalStore(controlador.suscribir, controlador.estado);
  const caja = useRef<HTMLDivElement>(null);
  const visible = !e.liberada;

  useEffect(() => {
    void controlador.iniciar();
    const alCambiar = () => controlador.cambiarVisibilidad(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", alCambiar);
    return () => document.removeEventListener("visibilitychange", alCambiar);
  }, [controlador]);

  useEffect(() => {
    if (!visible) return;
    const teclas = (ev: KeyboardEvent) => {
      const destino = ev.target instanceof Element ? ev.target : null;
      if (destino?.closest(MARCA_SALIDA)) return;
      const dentro = destino !== null && caja.current?.contains(destino) === true;
      if (!dentro || ev.key === "Escape") {
        ev.stopPropagation();
        ev.preventDefault();
      }
    };
    window.addEventListener("keydown", teclas, true);
    return () => window.removeEventListener("keydown", teclas, true);
  }, [visible]);

  const fase = e.fase;
  const masTarde = e.masTarde;
  useEffect(() => {
    if (!visible || document.querySelector(MARCA_SALIDA)) return;
    if (masTarde) caja.current?.focus();
    else caja.current?.querySelector<HTMLElement>("[data-primario]:not([disabled])")?.focus();
  }, [visible, fase, masTarde]);

  const c = contenido(e);
  const pct = porcentaje(e);
  const ocupado = fase === "checking" || fase === "downloading" || fase === "installing";
  return (
    <>
      {children}
      {visible && (
        <div className="puerta-fondo">
          <div
            ref={caja}
            className="puerta"
            role="dialog"
            aria-modal="true"
            aria-labelledby="puerta-titulo"
            data-puerta-actualizacion=""
            data-fase={fase}
            tabIndex={-1}
          >
            <span className={`puerta-icono puerta-icono-${c.icono}`} aria-hidden="true" />
            <h2 id="puerta-titulo">{t(c.titulo)}</h2>
            <p>{t(c.cuerpo)}</p>
            {c.progreso && (
              <div className="puerta-progreso">
                {pct === null ? <progress /> : <progress value={pct} max={100} />}
                <span>
                  {fase === "installing"
                    ? t("updater.instalando")
                    : pct === null
                      ? t("updater.descargando")
                      : `${t("updater.descargando")} ${pct}%`}
                </span>
              </div>
            )}
            {fase !== "checking" && e.update && (
              <p className="puerta-version">
                {t("updater.version")} {e.update.version}
              </p>
            )}
            <div className="puerta-botones">
              {c.botones.map((b) =>
                b === "masTarde" ? (
                  <button key={b} type="button" onClick={() => controlador.masTarde()}>
                    {t("updater.masTarde")}
                  </button>
                ) : b === "manual" ? (
                  <button
                    key={b}
                    type="button"
                    data-primario={c.botones.includes("reintentar") ? undefined : ""}
                    onClick={abrirInstalador}
                  >
                    {t("updater.manual")}
                  </button>
                ) : (
                  <button
                    key={b}
                    type="button"
                    className="primario"
                    data-primario=""
                    disabled={ocupado}
                    onClick={() => void controlador.instalar()}
                  >
                    {t(b === "reintentar" ? "updater.reintentar" : "updater.instalar")}
                  </button>
                ),
              )}
            </div>
          </div>
        </div>
      )}
    </>
  );
}
