// The settings window: a modal with the rail of sections on the left and the chosen section on the right. Every
// way out of a section that edits something passes the unsaved-changes guard, except moving between the parts of
// the one agent form.

import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../marco/Dialogo";
import { useGuardia, type Guardia } from "../marco/guardia";
import { mismoFormulario, seccion, SECCIONES, type ClaveSeccion } from "./secciones";

import "./ajustes.css";

/** A section's screen, given the guard it reports its unsaved changes to and the way to another section. */
export type PantallaSeccion = (contexto: {
  readonly guardia: Guardia;
  readonly ir: (s: ClaveSeccion) => void;
}) => ReactNode;

export interface PropsVentanaAjustes {
  readonly seccionInicial?: ClaveSeccion;
  /** Stacked over another dialog. */
  readonly apilada?: boolean;
  readonly alCerrar: () => void;
  /**
   * The screens this build has; while there are none yet the window shows its loading text, and then a section
   * without one says that it is not available in this version.
   */
  readonly pantallas: Partial<Record<ClaveSeccion, PantallaSeccion>>;
  /** Whether the first-steps guide is ready and not yet read: the window then shows it by itself, once. */
  readonly primerosSinLeer?: () => Promise<boolean>;
}

export function VentanaAjustes({ seccionInicial, apilada, alCerrar, pantallas, primerosSinLeer }: PropsVentanaAjustes) {
  const { t } = useTranslation();
  // `elegida`: the owner already chose a section, which keeps the guide from opening by itself.
  const [vista, setVista] = useState({ actual: seccionInicial ?? "general", elegida: seccionInicial !== undefined });
  // Until the owner chooses, the window shows a section that has its screen.
  const primera = SECCIONES.find((s) => pantallas[s.clave])?.clave;
  const actual: ClaveSeccion = vista.elegida || pantallas[vista.actual] || !primera ? vista.actual : primera;
  const { guardia, dialogo } = useGuardia();

  useEffect(() => {
    if (!primerosSinLeer) return;
    let vigente = true;
    primerosSinLeer().then(
      (sinLeer) => {
        if (vigente && sinLeer) setVista((v) => (v.elegida ? v : { actual: "primeros", elegida: true }));
      },
      () => undefined,
    );
    return () => {
      vigente = false;
    };
  }, [primerosSinLeer]);

  function ir(clave: ClaveSeccion) {
    setVista((v) => (v.elegida ? v : { ...v, elegida: true }));
    if (clave === actual) return;
    const a = () => setVista({ actual: clave, elegida: true });
    if (mismoFormulario(actual, clave)) a();
    else guardia.pasar(a);
  }

  const pantalla = pantallas[actual];
  return (
    <>
      <Dialogo
        titulo={t("config.titulo")}
        anidado={apilada}
        alCerrar={() => guardia.pasar(alCerrar)}
        className="ajustes"
      >
        <button type="button" className="ajustes-cerrar" onClick={() => guardia.pasar(alCerrar)}>
          {t("config.cerrar")}
        </button>
        <div className="ajustes-cuerpo">
          <nav className="ajustes-riel" aria-label={t("config.titulo")} title={t("config.afuera.unMenu")}>
            {SECCIONES.map((s) => (
              <button
                key={s.clave}
                type="button"
                data-seccion={s.clave}
                aria-current={s.clave === actual ? "page" : undefined}
                title={s.soloApp ? t("config.afuera.soloApp") : undefined}
                onClick={() => ir(s.clave)}
              >
                {t(s.rotulo)}
              </button>
            ))}
          </nav>
          <div className="ajustes-seccion" data-seccion={seccion(actual).clave}>
            {pantalla ? (
              pantalla({ guardia, ir })
            ) : (
              <p className="ajustes-no-disponible">{t(primera ? "config.noDisponible" : "config.cargando")}</p>
            )}
          </div>
        </div>
      </Dialogo>
      {dialogo}
    </>
  );
}
