// Giving many conversations back to the AI at once: all of them, or only those quiet since before a cutoff. The
// dropdown hangs under the list's actions button; the count of what changed shows in a dialog of its own.

import { useCallback, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../../marco/Dialogo";
import { useCierreFuera } from "../lista/menuFlotante";
import { corteDevolucion, fechaAyer, type EleccionDevolucion } from "./textos";

import "./automatico.css";

const ELECCIONES: readonly EleccionDevolucion[] = ["all", "yesterday_back", "48h_back", "72h_back"];

export interface PropsDevolucionLote {
  /** Gives back every conversation of the agent whose last interaction is before the cutoff (all with none). */
  readonly devolver: (corte: string | null) => Promise<{ readonly cantidad: number }>;
  /** The dropdown goes away; `devolverFoco` when the focus belongs back on the button that opened it. */
  readonly alCerrar: (devolverFoco: boolean) => void;
  readonly alFallar: () => void;
  /** The button that opened it: a press on it is not a press outside. */
  readonly boton?: RefObject<HTMLElement | null>;
}

export function DevolucionLote({ devolver, alCerrar, alFallar, boton }: PropsDevolucionLote) {
  const { t, i18n } = useTranslation();
  const [eleccion, setEleccion] = useState<EleccionDevolucion>("all");
  const [aplicando, setAplicando] = useState(false);
  const [devueltas, setDevueltas] = useState<number | null>(null);
  const caja = useRef<HTMLDivElement>(null);
  const fuera = useCallback(() => {
    if (!aplicando) alCerrar(false);
  }, [aplicando, alCerrar]);
  useCierreFuera(devueltas === null, caja, fuera, { tambien: boton });

  const etiqueta = (e: EleccionDevolucion) => {
    switch (e) {
      case "all":
        return t("inbox.devolver.todas");
      case "yesterday_back":
        return t("inbox.devolver.ayer", { fecha: fechaAyer(new Date(), i18n.language) });
      case "48h_back":
        return t("inbox.devolver.horas48");
      case "72h_back":
        return t("inbox.devolver.horas72");
    }
  };

  const aplicar = async () => {
    setAplicando(true);
    try {
      const r = await devolver(corteDevolucion(eleccion, new Date()));
      setDevueltas(r.cantidad);
    } catch {
      alFallar();
      alCerrar(false);
    } finally {
      setAplicando(false);
    }
  };

  if (devueltas !== null) {
    return (
      <Dialogo
        titulo={t(devueltas > 0 ? "inbox.devolver.resultadoTitulo" : "inbox.devolver.ninguna")}
        alCerrar={() => alCerrar(true)}
      >
        {devueltas > 0 && <p>{t("inbox.devolver.resultado", { n: devueltas })}</p>}
        <div className="dialogo-botones">
          <button type="button" className="primario" data-foco-inicial="" onClick={() => alCerrar(true)}>
            {t("inbox.devolver.listo")}
          </button>
        </div>
      </Dialogo>
    );
  }

  return (
    <div
      ref={caja}
      className="lista-menu devolucion-lote"
      role="dialog"
      aria-label={t("inbox.devolver.titulo")}
      onKeyDown={(e) => {
        if (e.key !== "Escape" || aplicando) return;
        e.preventDefault();
        e.stopPropagation();
        alCerrar(true);
      }}
    >
      <fieldset disabled={aplicando}>
        <legend>{t("inbox.devolver.titulo")}</legend>
        {ELECCIONES.map((e, i) => (
          <label key={e} className="devolucion-lote-opcion">
            <input
              type="radio"
              name="devolucion-lote"
              value={e}
              checked={eleccion === e}
              autoFocus={i === 0}
              onChange={() => setEleccion(e)}
            />
            {etiqueta(e)}
          </label>
        ))}
      </fieldset>
      <div className="devolucion-lote-acciones">
        <button type="button" disabled={aplicando} onClick={() => alCerrar(true)}>
          {t("comun.cancelar")}
        </button>
        <button type="button" className="primario" disabled={aplicando} onClick={() => void aplicar()}>
          {t(aplicando ? "inbox.devolver.aplicando" : "inbox.devolver.aplicar")}
        </button>
      </div>
    </div>
  );
}
