// The window of starter templates for the agent's instructions.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../marco/Dialogo";
import { EJEMPLOS, pideConfirmar } from "./ejemplos";

export interface PropsEjemplosAgente {
  /** The instructions the owner has now. */
  readonly instrucciones: string;
  /** Puts a template's text in place of the instructions. */
  readonly usar: (texto: string) => void;
  readonly cerrar: () => void;
}

export function EjemplosAgente({ instrucciones, usar, cerrar }: PropsEjemplosAgente) {
  const { t } = useTranslation();
  const [porReemplazar, setPorReemplazar] = useState<string | null>(null);

  function elegir(texto: string) {
    if (pideConfirmar(instrucciones, texto)) {
      setPorReemplazar(texto);
      return;
    }
    usar(texto);
    cerrar();
  }

  return (
    <Dialogo titulo={t("activacion.agente.ejemplos.titulo")} alCerrar={cerrar} className="ejemplos-agente">
      <p>{t("activacion.agente.ejemplos.intro")}</p>
      <ul className="ejemplos-agente-lista">
        {EJEMPLOS.map((e) => (
          <li key={e.clave} data-ejemplo={e.clave}>
            <h3>{t(e.titulo)}</h3>
            <pre>{t(e.texto)}</pre>
            <button type="button" disabled={porReemplazar !== null} onClick={() => elegir(t(e.texto))}>
              {t("activacion.agente.ejemplos.usar")}
            </button>
          </li>
        ))}
      </ul>
      <div className="dialogo-botones">
        <button type="button" onClick={cerrar}>
          {t("activacion.agente.ejemplos.cerrar")}
        </button>
      </div>
      {porReemplazar !== null && (
        <Dialogo
          titulo={t("activacion.agente.ejemplos.reemplazar.confirmar")}
          alerta
          anidado
          alCerrar={() => setPorReemplazar(null)}
        >
          <p>{t("activacion.agente.ejemplos.reemplazar.mensaje")}</p>
          <div className="dialogo-botones">
            <button type="button" onClick={() => setPorReemplazar(null)}>
              {t("activacion.agente.ejemplos.reemplazar.cancelar")}
            </button>
            <button
              type="button"
              data-foco-inicial=""
              onClick={() => {
                usar(porReemplazar);
                setPorReemplazar(null);
                cerrar();
              }}
            >
              {t("activacion.agente.ejemplos.reemplazar.confirmar")}
            </button>
          </div>
        </Dialogo>
      )}
    </Dialogo>
  );
}
