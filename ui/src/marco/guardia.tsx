// The unsaved-changes guard: a section that edits something reports whether it holds unsaved changes and how to
// save them; any way out of it passes the guard, which runs the way out at once when nothing is unsaved and asks
// first otherwise.

import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "./Dialogo";

/** Saves the section's changes; false or a failure means nothing was saved and the owner stays. */
export type GuardarCambios = () => Promise<boolean>;

export interface Guardia {
  /** The section's report: whether it holds unsaved changes, and its save function when it has one. */
  informar(sucio: boolean, guardar?: GuardarCambios): void;
  /** Runs `accion` now while nothing is unsaved; otherwise holds it and asks. */
  pasar(accion: () => void): void;
}

interface Pregunta {
  readonly accion: () => void;
  readonly guardar: GuardarCambios | undefined;
}

/** The guard and the dialog it asks with, to be rendered by the owner of the guarded sections. */
export function useGuardia(): { readonly guardia: Guardia; readonly dialogo: ReactNode } {
  const { t } = useTranslation();
  const informe = useRef<{ sucio: boolean; guardar: GuardarCambios | undefined }>({ sucio: false, guardar: undefined });
  const [pregunta, setPregunta] = useState<Pregunta | null>(null);
  const [guardando, setGuardando] = useState(false);
  const [noGuardo, setNoGuardo] = useState(false);
  // Each question and each choice take a new number, so a save that ends after the owner chose otherwise is ignored.
  const vuelta = useRef(0);

  const cerrar = useCallback(() => {
    vuelta.current++;
    setPregunta(null);
    setGuardando(false);
    setNoGuardo(false);
  }, []);

  const guardia = useMemo<Guardia>(
    () => ({
      informar(sucio, guardar) {
        informe.current = { sucio, guardar: sucio ? guardar : undefined };
      },
      pasar(accion) {
        if (!informe.current.sucio) {
          accion();
          return;
        }
        vuelta.current++;
        setNoGuardo(false);
        setGuardando(false);
        setPregunta({ accion, guardar: informe.current.guardar });
      },
    }),
    [],
  );

  function descartar(p: Pregunta) {
    informe.current = { sucio: false, guardar: undefined };
    cerrar();
    p.accion();
  }

  async function guardarYSeguir(p: Pregunta) {
    if (!p.guardar) return;
    const mia = ++vuelta.current;
    setGuardando(true);
    setNoGuardo(false);
    let guardo: boolean;
    try {
      guardo = (await p.guardar()) === true;
    } catch {
      guardo = false;
    }
    if (mia !== vuelta.current) return;
    if (!guardo) {
      setGuardando(false);
      setNoGuardo(true);
      return;
    }
    informe.current = { sucio: false, guardar: undefined };
    cerrar();
    p.accion();
  }

  const dialogo = pregunta ? (
    <Dialogo titulo={t("comun.guarda.titulo")} alerta ocupado={guardando} alCerrar={cerrar}>
      <p>{t(pregunta.guardar ? "comun.guarda.mensaje" : "comun.guarda.mensajeSinGuardar")}</p>
      {noGuardo && (
        <p role="alert" className="dialogo-error">
          {t("comun.guarda.noGuardo")}
        </p>
      )}
      <div className="dialogo-botones">
        <button type="button" disabled={guardando} onClick={() => descartar(pregunta)}>
          {t("comun.guarda.descartar")}
        </button>
        <button
          type="button"
          disabled={guardando}
          onClick={cerrar}
          data-foco-inicial={pregunta.guardar ? undefined : ""}
        >
          {t("comun.guarda.seguir")}
        </button>
        {pregunta.guardar && (
          <button type="button" disabled={guardando} onClick={() => void guardarYSeguir(pregunta)} data-foco-inicial="">
            {guardando ? t("comun.guarda.guardando") : t("comun.guarda.guardar")}
          </button>
        )}
      </div>
    </Dialogo>
  ) : null;

  return { guardia, dialogo };
}
