// The engine box above the test chat: whether the agent's engine can answer right now, checked on opening.

import { useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";

import type { PuertoCli } from "../guia/puertoCli";
import type { Motor } from "../guia/motorIa";
import { vistaCaja } from "./cajaMotor";

export function CajaMotor({
  agenteId,
  puerto,
  irAMotor,
}: {
  readonly agenteId: string;
  readonly puerto: PuertoCli;
  readonly irAMotor?: () => void;
}) {
  const { t } = useTranslation();
  const [motor, setMotor] = useState<Motor | null>(null);
  const [rescatando, setRescatando] = useState(false);
  const sel = useSyncExternalStore(puerto.estadoIa.suscribir, puerto.estadoIa.leer);

  useEffect(() => {
    let vigente = true;
    puerto.leer(agenteId).then(
      (cli) => {
        if (!vigente || cli === null) return;
        setMotor(cli);
        void puerto.comprobar(cli, "automatico");
      },
      () => undefined,
    );
    return () => {
      vigente = false;
    };
  }, [puerto, agenteId]);

  if (motor === null) return null;
  const v = vistaCaja(motor, sel, rescatando);
  const reintentar = () => {
    if (v.accion === "rescatar") {
      setRescatando(true);
      void puerto.rescatar(motor, true).finally(() => setRescatando(false));
    } else {
      void puerto.comprobar(motor, "reintento");
    }
  };
  return (
    <div className="probar-motor" data-caja-motor="">
      <p>{t(v.clave, v.valores)}</p>
      {v.nota && <p className="probar-nota">{t(v.nota)}</p>}
      {(v.accion || irAMotor) && (
        <div className="probar-motor-acciones">
          {v.accion && v.etiqueta && (
            <button type="button" onClick={reintentar}>
              {t(v.etiqueta)}
            </button>
          )}
          {v.accion && irAMotor && (
            <button type="button" className="marco-enlace" onClick={irAMotor}>
              {t("probar.irAMotor")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
