// The list of shortcuts above the composer while the owner types "/", with a polite status for screen readers.

import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { IconoImagen } from "../iconos";
import { rotuloAnunciado } from "./sugerencias";
import type { SugerenciasAtajos as Estado } from "./useSugerenciasAtajos";

import "./atajos.css";

// Long enough for the highlight to settle while an arrow key repeats, short enough to follow it.
const ESPERA_ANUNCIO_MS = 100;

export function SugerenciasAtajos({ estado, id }: { readonly estado: Estado; readonly id: string }) {
  const { t } = useTranslation();
  const lista = useRef<HTMLDivElement>(null);
  const [anuncio, setAnuncio] = useState("");
  const { filas, resaltado } = estado;
  const visible = filas.length > 0;
  const elegido = filas[resaltado];
  const texto = elegido ? t("inbox.atajos.anuncio", { n: filas.length, atajo: rotuloAnunciado(elegido) }) : "";

  useEffect(() => {
    const espera = setTimeout(() => setAnuncio(texto), ESPERA_ANUNCIO_MS);
    return () => clearTimeout(espera);
  }, [texto]);

  useEffect(() => {
    if (!visible) return;
    const fuera = (e: MouseEvent) => {
      if (!lista.current?.contains(e.target as Node)) estado.cerrar();
    };
    document.addEventListener("mousedown", fuera);
    return () => document.removeEventListener("mousedown", fuera);
  }, [visible, estado]);

  return (
    <>
      <div className="atajos-anuncio" role="status" aria-live="polite">
        {anuncio}
      </div>
      {visible && (
        <div className="atajos-sugerencias" ref={lista} data-sugerencias-atajos="">
          <div className="atajos-sugerencias-cabecera">
            <span>{t("inbox.atajos.sugerencias.titulo")}</span>
            <span className="atajos-pistas">
              <kbd>{t("inbox.atajos.sugerencias.navegar")}</kbd> <kbd>{t("inbox.atajos.sugerencias.elegir")}</kbd>
            </span>
          </div>
          <ul role="listbox" id={id} aria-label={t("inbox.atajos.sugerencias.titulo")}>
            {filas.map((a, i) => (
              <li
                key={a.id}
                id={`${id}-${i}`}
                role="option"
                aria-selected={i === resaltado}
                data-resaltado={i === resaltado ? "" : undefined}
                // A press, not a click: the box must not lose its cursor before the text is pasted.
                onMouseDown={(e) => {
                  e.preventDefault();
                  estado.elegir(i);
                }}
              >
                {a.imagenPath !== null && (
                  <span className="atajos-marca-imagen" title={t("inbox.atajos.sugerencias.conImagen")}>
                    <IconoImagen />
                  </span>
                )}
                <span className="atajos-textos">
                  {a.nombre && <span className="atajos-nombre">{a.nombre}</span>}
                  <span className="atajos-cuerpo">{a.cuerpo}</span>
                </span>
                <span className="atajos-pildora">/{a.atajo}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}
