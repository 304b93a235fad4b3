// The agent's one form for its four tabs: the values of all four live here together, are compared with the
// baseline to tell whether something is unsaved, and are saved with one button in four ordered writes.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { LecturaGeneral, PuertoGeneral } from "../../../datos/agentes";
import type { GuardarCambios } from "../../../marco/guardia";
import { PestanaJourney } from "../journey/PestanaJourney";
import { AgenteTraspaso } from "../traspaso/AgenteTraspaso";
import type { Correr } from "./Contenedor";
import { guardarEnOrden } from "./guardar";
import { PestanaGeneral } from "./PestanaGeneral";
import { PestanaSeguimiento } from "./PestanaSeguimiento";
import { bloqueos, iguales, valoresDeLectura, type ValoresFormulario } from "./valores";

export type PestanaFormulario = "general" | "journey" | "traspaso" | "seguimiento";

export interface PropsFormulario {
  readonly agenteId: string;
  readonly lectura: LecturaGeneral;
  readonly pestana: PestanaFormulario;
  readonly puerto: PuertoGeneral;
  readonly correr: Correr;
  readonly guardadoOk: boolean;
  readonly avisarSucio: (sucio: boolean, guardar?: GuardarCambios) => void;
  readonly campoNombre: ReactNode;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

export type Cambiar = <K extends keyof ValoresFormulario>(clave: K, valor: ValoresFormulario[K]) => void;

export function FormularioAgente(p: PropsFormulario) {
  const { t } = useTranslation();
  const { agenteId, puerto, correr, avisarSucio, registrarFallo } = p;
  // Read once: the card's reads after actions do not reset what the owner is editing.
  const [valores, setValores] = useState(() => valoresDeLectura(p.lectura));
  const [base, setBase] = useState(valores);
  const [guardando, setGuardando] = useState(false);
  const [contextoFallo, setContextoFallo] = useState(false);
  const valoresRef = useRef(valores);
  const baseRef = useRef(base);
  const enCurso = useRef<Promise<boolean> | null>(null);
  useEffect(() => {
    valoresRef.current = valores;
  }, [valores]);

  const cambiar = useCallback<Cambiar>((clave, valor) => {
    setValores((v) => ({ ...v, [clave]: valor }));
  }, []);

  const guardar = useCallback((): Promise<boolean> => {
    if (enCurso.current) return enCurso.current;
    const foto = valoresRef.current;
    const b = bloqueos(foto);
    if (b.sinZona || b.horasMalas) return Promise.resolve(false);
    setGuardando(true);
    const promesa = correr(
      () =>
        guardarEnOrden({
          agenteId,
          puerto,
          foto,
          contextoGuardado: baseRef.current.contexto,
          moverBase: (cambios) => {
            baseRef.current = { ...baseRef.current, ...cambios };
            setBase(baseRef.current);
          },
          contextoFallo: (e) => {
            registrarFallo("agente_contexto", e);
            setContextoFallo(true);
          },
          contextoGuardo: () => setContextoFallo(false),
        }),
      "admin.confirmacion.guardado",
    ).finally(() => {
      enCurso.current = null;
      setGuardando(false);
    });
    enCurso.current = promesa;
    return promesa;
  }, [agenteId, puerto, correr, registrarFallo]);

  const sucio = !iguales(valores, base);
  useEffect(() => {
    avisarSucio(sucio, guardar);
  }, [sucio, guardar, avisarSucio]);
  useEffect(() => () => avisarSucio(false), [avisarSucio]);

  const { sinZona, horasMalas } = bloqueos(valores);
  const bloqueado = sinZona || horasMalas;

  return (
    <div className="agente-formulario" data-pestana={p.pestana}>
      {p.pestana === "general" && (
        <PestanaGeneral
          valores={valores}
          cambiar={cambiar}
          campoNombre={p.campoNombre}
          bloques={p.lectura.bloques}
          agenteId={agenteId}
          puerto={puerto}
          correr={correr}
        />
      )}
      {p.pestana === "journey" && <PestanaJourney valores={valores} cambiar={cambiar} contextoFallo={contextoFallo} />}
      {p.pestana === "traspaso" && (
        <AgenteTraspaso
          valor={valores.traspaso}
          zona={valores.zona}
          cambiar={(clave, valor) => setValores((v) => ({ ...v, traspaso: { ...v.traspaso, [clave]: valor } }))}
        />
      )}
      {p.pestana === "seguimiento" && <PestanaSeguimiento valores={valores} cambiar={cambiar} />}
      <div className="agente-pie">
        <p role="status" className={bloqueado ? "agente-pie-estado agente-error" : "agente-pie-estado"}>
          {sinZona
            ? t("admin.agente.journey.seguimiento.faltaZona")
            : horasMalas
              ? t("admin.agente.journey.traspaso.horarioRevisar")
              : p.guardadoOk
                ? t("config.guardadoOk")
                : ""}
        </p>
        <button type="button" disabled={!sucio || guardando} onClick={() => setValores(baseRef.current)}>
          {t("admin.agente.journey.cancelar")}
        </button>
        <button
          type="button"
          className="agente-guardar"
          disabled={bloqueado || guardando}
          title={t("admin.agente.afuera.sinConflicto")}
          onClick={() => void guardar()}
        >
          {guardando ? t("admin.agente.journey.guardando") : t("admin.agente.journey.guardar")}
        </button>
      </div>
    </div>
  );
}
