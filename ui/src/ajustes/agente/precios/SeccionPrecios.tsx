// Where the agent takes prices from. The store option needs a linked store; a stored "store" whose store stopped
// answering is kept as it is, with a warning, since the owner chose it and the store may come back.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { FuentePrecios, LecturaFuente, PuertoFuentePrecios } from "../../../datos/fuentePrecios";
import type { ConexionTienda } from "../../../datos/habilidades";
import "./precios.css";

export interface PropsSeccionPrecios {
  readonly agenteId: string;
  readonly puerto: PuertoFuentePrecios;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

type ErrorPrecios = "admin.agente.precios.errorCarga" | "admin.agente.precios.errorGuardar";

export function tiendaEnlazada(t: ConexionTienda): boolean {
  return t.ok && t.conectado;
}

const OPCIONES: readonly { valor: FuentePrecios; rotulo: string; ayuda: string }[] = [
  { valor: "store", rotulo: "admin.agente.precios.tienda", ayuda: "admin.agente.precios.tiendaAyuda" },
  { valor: "documents", rotulo: "admin.agente.precios.documentos", ayuda: "admin.agente.precios.documentosDetalle" },
];

export function SeccionPrecios({ agenteId, puerto, registrarFallo }: PropsSeccionPrecios) {
  const { t } = useTranslation();
  const [lectura, setLectura] = useState<LecturaFuente | null>(null);
  const [fase, setFase] = useState<"leer" | "guardar" | null>("leer");
  const [error, setError] = useState<ErrorPrecios | null>(null);
  const [guardado, setGuardado] = useState(false);
  const vuelta = useRef(0);

  // Only the latest request's answer counts; state changes only when an answer arrives.
  const lanzar = useCallback(
    (cual: "leer" | "guardar", hacer: () => Promise<LecturaFuente>) => {
      const mia = ++vuelta.current;
      hacer().then(
        (l) => {
          if (mia !== vuelta.current) return;
          setLectura(l);
          setFase(null);
          setGuardado(cual === "guardar");
        },
        (fallo: unknown) => {
          if (mia !== vuelta.current) return;
          registrarFallo(`precios_${cual}`, fallo);
          if (cual === "leer") setLectura(null);
          setFase(null);
          setError(cual === "leer" ? "admin.agente.precios.errorCarga" : "admin.agente.precios.errorGuardar");
        },
      );
    },
    [registrarFallo],
  );

  const pedir = (cual: "leer" | "guardar", hacer: () => Promise<LecturaFuente>) => {
    setFase(cual);
    setError(null);
    setGuardado(false);
    lanzar(cual, hacer);
  };
  const leer = () => pedir("leer", () => puerto.leer(agenteId));

  useEffect(() => {
    lanzar("leer", () => puerto.leer(agenteId));
    const v = vuelta;
    return () => {
      v.current++;
    };
  }, [lanzar, puerto, agenteId]);

  const enlazada = lectura !== null && tiendaEnlazada(lectura.tienda);
  const falloTienda = lectura !== null && !lectura.tienda.ok;
  const bloqueado = lectura === null || fase !== null || error !== null;

  function elegir(valor: FuentePrecios) {
    if (lectura === null || valor === lectura.fuente || (valor === "store" && !enlazada)) return;
    pedir("guardar", () => puerto.guardar(agenteId, valor));
  }

  function lineaActiva(): string {
    if (error) return t(error);
    if (lectura?.fuente === "store" && falloTienda) return t("admin.agente.precios.errorTienda");
    if (lectura?.fuente === "store" && enlazada) return t("admin.agente.precios.activaTienda");
    return t("admin.agente.precios.activaDocumentos");
  }

  const notaTienda = t(falloTienda ? "admin.agente.precios.errorTienda" : "admin.agente.precios.tiendaNoDisponible");

  return (
    <section className="precios" aria-busy={fase !== null}>
      <h3 id="precios-pregunta">{t("admin.agente.precios.pregunta")}</h3>
      {fase === "leer" && lectura === null && <p role="status">{t("admin.agente.precios.cargando")}</p>}
      {error === "admin.agente.precios.errorCarga" && <p role="alert">{t(error)}</p>}
      {lectura !== null && (
        <div role="radiogroup" aria-labelledby="precios-pregunta" className="precios-opciones">
          {OPCIONES.map((o, i) => {
            const sinTienda = o.valor === "store" && !enlazada;
            return (
              <div key={o.valor}>
                <label className="precios-opcion" title={sinTienda ? notaTienda : undefined}>
                  <input
                    type="radio"
                    name={`precios-${agenteId}`}
                    value={o.valor}
                    checked={lectura.fuente === o.valor}
                    disabled={bloqueado || sinTienda}
                    onChange={() => elegir(o.valor)}
                  />
                  <span>
                    <strong>{t(o.rotulo)}</strong>
                    <small>{t(o.ayuda)}</small>
                  </span>
                </label>
                {i === 0 && !enlazada && <p className="precios-nota">{notaTienda}</p>}
              </div>
            );
          })}
        </div>
      )}
      {lectura !== null && (
        <p className="precios-activa" role={error ? "alert" : undefined}>
          {lineaActiva()}
        </p>
      )}
      {lectura?.fuente === "store" && falloTienda && (
        <p className="precios-aviso" role="alert">
          {t("admin.agente.precios.tiendaDesconectada")}
        </p>
      )}
      {fase === "guardar" && <p role="status">{t("admin.habilidades.guardando")}</p>}
      {guardado && <p role="status">{t("admin.habilidades.guardado")}</p>}
      {fase === null && (error !== null || (lectura !== null && !enlazada)) && (
        <button type="button" onClick={leer}>
          {t("comun.reintentar")}
        </button>
      )}
    </section>
  );
}
