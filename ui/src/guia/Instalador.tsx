// The installer of one engine: starts the core's verified download and follows it until the engine is in place.

import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { avanceDescarga, NOMBRE_MOTOR, type Motor, type ProgresoInstalacion } from "./motorIa";
import type { PuertoCli } from "./puertoCli";
import { useUltimo } from "./ultimo";

export const PERIODO_INSTALACION_MS = 700;
export const CONFIRMANDO_MS = 15_000;

type Fase = "reposo" | "instalando" | "confirmando" | "fallo";

export interface PropsInstalador {
  readonly motor: Motor;
  readonly puerto: PuertoCli;
  /** The card's check, once the engine is installed. */
  readonly alInstalar: () => void;
}

export function Instalador({ motor, puerto, alInstalar }: PropsInstalador) {
  const { t } = useTranslation();
  const nombre = NOMBRE_MOTOR[motor];
  const [fase, setFase] = useState<Fase>("reposo");
  const [progreso, setProgreso] = useState<ProgresoInstalacion | null>(null);
  const [ocupado, setOcupado] = useState(false);
  const alListo = useUltimo(alInstalar);

  // An installation of this engine already running is adopted.
  useEffect(() => {
    let vivo = true;
    puerto.instalarProgreso().then(
      (p) => {
        if (vivo && p?.cli === motor && (p.fase === "descargando" || p.fase === "preparando")) {
          setProgreso(p);
          setFase("instalando");
        }
      },
      () => undefined,
    );
    return () => {
      vivo = false;
    };
  }, [puerto, motor]);

  useEffect(() => {
    if (fase !== "instalando") return;
    let vivo = true;
    let reloj: ReturnType<typeof setTimeout> | null = null;
    const sondear = (): void => {
      void puerto
        .instalarProgreso()
        .catch(() => null)
        .then((p) => {
          if (!vivo) return;
          if (p?.cli === motor) {
            if (p.fase === "listo") {
              setFase("confirmando");
              alListo.current();
              return;
            }
            if (p.fase === "fallo") {
              setFase("fallo");
              return;
            }
            setProgreso(p);
          }
          reloj = setTimeout(sondear, PERIODO_INSTALACION_MS);
        });
    };
    reloj = setTimeout(sondear, PERIODO_INSTALACION_MS);
    return () => {
      vivo = false;
      if (reloj !== null) clearTimeout(reloj);
    };
  }, [fase, puerto, motor, alListo]);

  useEffect(() => {
    if (fase !== "confirmando") return;
    const reloj = setTimeout(() => setFase("reposo"), CONFIRMANDO_MS);
    return () => clearTimeout(reloj);
  }, [fase]);

  const instalar = (): void => {
    setOcupado(false);
    setProgreso(null);
    setFase("instalando");
    void puerto.instalar(motor).then(
      (empezo) => {
        if (!empezo) {
          setFase("reposo");
          setOcupado(true);
        }
      },
      () => setFase("fallo"),
    );
  };

  if (fase === "reposo" || fase === "fallo") {
    return (
      <div className="guia-instalador" data-instalador={fase}>
        {fase === "fallo" && <p className="guia-error">{t("ia.instalar.fallo", { motor: nombre })}</p>}
        {ocupado && <p className="guia-advertencia">{t("ia.instalar.ocupado")}</p>}
        <button type="button" className="guia-boton guia-primario" onClick={instalar}>
          {fase === "fallo" ? t("ia.instalar.reintentar") : t("ia.instalar.boton", { motor: nombre })}
        </button>
      </div>
    );
  }
  const descarga =
    fase === "instalando" && progreso?.fase === "descargando" && progreso.total > 0
      ? avanceDescarga(progreso.hechos, progreso.total)
      : null;
  return (
    <div className="guia-instalador" data-instalador={fase}>
      <p role="status">
        {fase === "confirmando"
          ? t("activacion.motor.probando", { motor: nombre })
          : descarga
            ? t("ia.instalar.descargando", { motor: nombre, hechos: descarga.hechos, total: descarga.total })
            : t("ia.instalar.preparando", { motor: nombre })}
      </p>
      <div className={"guia-barra" + (fase === "instalando" && !descarga ? " guia-barra-indeterminada" : "")}>
        <span style={{ width: `${fase === "confirmando" ? 100 : (descarga?.porciento ?? 40)}%` }} />
      </div>
    </div>
  );
}
