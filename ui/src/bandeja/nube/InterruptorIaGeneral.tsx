// The AI-general switch above the inbox list: one click turns the agent's automatic replies on for every channel;
// turning them off asks first, because every customer then waits for a person.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { EstadoIa } from "../../datos/conversacionesAcciones";
import { Dialogo } from "../../marco/Dialogo";
import type { PuertoIaGeneralEnvuelto } from "../../nube/iaGeneral";

type Estado =
  | { readonly fase: "leyendo" }
  | { readonly fase: "desconocido" }
  | { readonly fase: "sinAgente" }
  | { readonly fase: "conocido"; readonly ia: EstadoIa; readonly guardando: boolean };

export function InterruptorIaGeneral({ puerto }: { readonly puerto: PuertoIaGeneralEnvuelto }) {
  const { t } = useTranslation();
  const [estado, setEstado] = useState<Estado>({ fase: "leyendo" });
  const [error, setError] = useState<"leer" | "cambiar" | null>(null);
  const [preguntando, setPreguntando] = useState(false);
  const boton = useRef<HTMLButtonElement>(null);
  const vigente = useRef(true);

  const pedirLectura = useCallback(() => {
    puerto.leer().then(
      (ia) => vigente.current && setEstado(ia ? { fase: "conocido", ia, guardando: false } : { fase: "sinAgente" }),
      () => {
        if (!vigente.current) return;
        setEstado({ fase: "desconocido" });
        setError("leer");
      },
    );
  }, [puerto]);

  useEffect(() => {
    vigente.current = true;
    pedirLectura();
    return () => {
      vigente.current = false;
    };
  }, [pedirLectura]);

  const leer = () => {
    setEstado({ fase: "leyendo" });
    setError(null);
    pedirLectura();
  };

  const cambiar = (encendida: boolean) => {
    if (estado.fase !== "conocido" || estado.guardando) return;
    const previo = estado.ia;
    setEstado({ fase: "conocido", ia: previo, guardando: true });
    setError(null);
    puerto.cambiar(encendida).then(
      (ia) => vigente.current && setEstado({ fase: "conocido", ia, guardando: false }),
      () => {
        if (!vigente.current) return;
        setEstado({ fase: "conocido", ia: previo, guardando: false });
        setError("cambiar");
      },
    );
  };

  if (estado.fase === "sinAgente") return null;
  const errorTexto =
    error === "leer" ? t("inbox.iaGlobal.errorLeer") : error === "cambiar" ? t("inbox.iaGlobal.error") : null;
  if (estado.fase !== "conocido") {
    return (
      <div className="nube-ia">
        <button type="button" onClick={leer} disabled={estado.fase === "leyendo"} aria-busy={estado.fase === "leyendo"}>
          {t("inbox.iaGlobal.abreviaturaDesconocida")}
        </button>
        {errorTexto && <span role="alert">{errorTexto}</span>}
      </div>
    );
  }
  const { ia, guardando } = estado;
  const cerrarPregunta = () => {
    setPreguntando(false);
    boton.current?.focus();
  };
  return (
    <div className="nube-ia">
      <button
        ref={boton}
        type="button"
        role="switch"
        aria-checked={ia.encendida}
        aria-busy={guardando}
        disabled={guardando}
        title={t(ia.encendida ? "inbox.iaGlobal.encendida" : "inbox.iaGlobal.apagada")}
        onClick={() => (ia.encendida ? setPreguntando(true) : cambiar(true))}
      >
        {t("inbox.iaGlobal.abreviatura")}
      </button>
      {errorTexto && <span role="alert">{errorTexto}</span>}
      {preguntando && (
        <Dialogo titulo={t("inbox.iaGlobal.pausar.titulo")} alerta alCerrar={cerrarPregunta}>
          <p>{t("inbox.iaGlobal.pausar.mensaje")}</p>
          <div className="dialogo-botones">
            <button type="button" data-foco-inicial="" onClick={cerrarPregunta}>
              {t("inbox.iaGlobal.pausar.cancelar")}
            </button>
            <button
              type="button"
              onClick={() => {
                cerrarPregunta();
                cambiar(false);
              }}
            >
              {t("inbox.iaGlobal.pausar.confirmar")}
            </button>
          </div>
        </Dialogo>
      )}
    </div>
  );
}
