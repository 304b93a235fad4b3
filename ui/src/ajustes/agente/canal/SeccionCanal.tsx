// The WhatsApp assignment of the agent: which agent stores and answers what arrives on the linked number. Linking
// the number itself happens in the activation guide; here the owner only hands the channel to this agent or frees it.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { DuenoCanal, PuertoCanal } from "../../../datos/agentes";
import { vistaCanal } from "./vistaCanal";

export interface PropsSeccionCanal {
  readonly agenteId: string;
  readonly agenteNombre: string;
  readonly puerto: PuertoCanal;
}

const C = "admin.agente.canal.";

export function SeccionCanal({ agenteId, agenteNombre, puerto }: PropsSeccionCanal) {
  const { t } = useTranslation();
  const [dueno, setDueno] = useState<DuenoCanal | null>(null);
  const [leyendo, setLeyendo] = useState(true);
  const [ocupado, setOcupado] = useState(false);
  const [fallo, setFallo] = useState(false);
  const [confirmando, setConfirmando] = useState(false);
  const vuelta = useRef(0);

  // Only the latest read is applied, and none after the card is gone; state changes only when an answer arrives.
  const lanzar = useCallback(() => {
    const mia = ++vuelta.current;
    return puerto.leer().then(
      (d) => {
        if (mia !== vuelta.current) return;
        setDueno(d);
        setLeyendo(false);
      },
      () => {
        if (mia !== vuelta.current) return;
        setFallo(true);
        setLeyendo(false);
      },
    );
  }, [puerto]);

  const leer = () => {
    setLeyendo(true);
    return lanzar();
  };

  useEffect(() => {
    void lanzar();
    const v = vuelta;
    return () => {
      v.current++;
    };
  }, [lanzar]);

  // Each action clears or sets the failure and then reads the owner again, whatever its outcome.
  const actuar = (accion: () => Promise<unknown>) => {
    setOcupado(true);
    setConfirmando(false);
    void accion()
      .then(
        () => setFallo(false),
        () => setFallo(true),
      )
      .then(leer)
      .finally(() => setOcupado(false));
  };

  const vista = vistaCanal(dueno, agenteId, agenteNombre);
  const otro = t(`${C}otroAgente`);
  const primeraLectura = leyendo && dueno === null && !fallo;

  return (
    <section className="agente-tarjeta agente-canal" aria-busy={leyendo || ocupado}>
      <h3 title={t("admin.agente.afuera.unCanal")}>{t(`${C}titulo`)}</h3>
      <p>{t(`${C}intro`)}</p>
      {primeraLectura ? (
        <p role="status">{t("admin.agente.leyendo")}</p>
      ) : (
        <>
          <p className="agente-canal-estado">{t(vista.linea.clave, vista.linea.valores)}</p>
          {vista.relevo && (
            <p className="agente-canal-relevo">
              {t(`${C}relevoPedido`, { nuevo: vista.relevo.nuevo ?? otro, actual: vista.relevo.actual ?? otro })}
            </p>
          )}
        </>
      )}
      {fallo && (
        <p role="alert" className="agente-error">
          {t("comun.errorDetalleSeguro")}
        </p>
      )}
      <div className="agente-canal-acciones">
        <button
          type="button"
          disabled={leyendo || ocupado || !vista.boton.vincula}
          onClick={() => actuar(() => puerto.vincular(agenteId))}
        >
          {t(vista.boton.clave, vista.boton.valores)}
        </button>
        {dueno !== null && !confirmando && (
          <button type="button" disabled={leyendo || ocupado} onClick={() => setConfirmando(true)}>
            {t(`${C}desvincular`)}
          </button>
        )}
      </div>
      {dueno !== null && confirmando && (
        <div
          className="agente-canal-confirmar"
          role="group"
          aria-label={t(`${C}desvincular`)}
          onKeyDown={(e) => {
            // Escape answers the question, not the settings window around it.
            if (e.key !== "Escape") return;
            e.stopPropagation();
            setConfirmando(false);
          }}
        >
          <p>{t(`${C}confirmarDesvincular`, { nombre: dueno.nombre ?? otro })}</p>
          <button type="button" disabled={ocupado} onClick={() => actuar(() => puerto.desvincular())}>
            {t(`${C}desvincular`)}
          </button>
          <button type="button" onClick={() => setConfirmando(false)}>
            {t("comun.cancelar")}
          </button>
        </div>
      )}
    </section>
  );
}
