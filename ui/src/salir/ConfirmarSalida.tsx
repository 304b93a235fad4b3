// The quit confirmation: opened by the core's "dulvo://salir-pedido", above everything, the update gate included.

import { useEffect, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";

import { enfocarPuerta } from "../actualizacion/PuertaActualizacion";
import { Dialogo } from "../marco/Dialogo";
import type { Escuchar } from "../marco/Marco";
import { sistemaDelEscritorio } from "../navegador";
import type { ControladorSalida } from "./salida";

import "./salida.css";

export const EVENTO_SALIR = "dulvo://salir-pedido";

export function ConfirmarSalida({
  controlador,
  escuchar,
}: {
  readonly controlador: ControladorSalida;
  readonly escuchar: Escuchar | null;
}) {
  const { t } = useTranslation();
  const { estado, avisoBorrador } = useSyncExternalStore(controlador.suscribir, controlador.estado);

  useEffect(() => {
    if (!escuchar) return;
    let dejar: (() => void) | null = null;
    let vivo = true;
    void escuchar(EVENTO_SALIR, () => controlador.pedido()).then((d) => {
      if (vivo) dejar = d;
      else d();
    });
    return () => {
      vivo = false;
      dejar?.();
    };
  }, [controlador, escuchar]);

  const abierta = estado !== "cerrado";
  useEffect(() => {
    if (abierta) return;
    // The dialog gives the focus back first; the gate, when shown, takes it.
    const id = setTimeout(enfocarPuerta, 0);
    return () => clearTimeout(id);
  }, [abierta]);

  if (!abierta) return null;
  const saliendo = estado === "saliendo";
  return (
    <div className="salida-capa" data-salida="">
      <Dialogo titulo={t("escritorio.salir.titulo")} alerta ocupado={saliendo} alCerrar={() => controlador.seguir()}>
        <p>{t("escritorio.salir.consecuencia")}</p>
        <p>{t(`escritorio.salir.consejo.${sistemaDelEscritorio()}`)}</p>
        {avisoBorrador && (
          <p role="alert" className="dialogo-error">
            {t("escritorio.salir.borrador")}
          </p>
        )}
        <div className="dialogo-botones">
          <button type="button" className="peligro" disabled={saliendo} onClick={() => void controlador.salir()}>
            {saliendo ? t("escritorio.salir.saliendo") : t("escritorio.salir.confirmar")}
          </button>
          <button
            type="button"
            className="primario"
            disabled={saliendo}
            data-foco-inicial=""
            onClick={() => controlador.seguir()}
          >
            {t("escritorio.salir.seguir")}
          </button>
        </div>
      </Dialogo>
    </div>
  );
}
