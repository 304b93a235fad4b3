// The activation guide's agent step: the agent's name, its instructions and, behind the advanced options, the form
// of address, the steps of a sale and the hand-over message. Nothing is written until the owner saves; until
// then the guide's unsaved-changes guard protects the edits.

import { useCallback, useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { PRONOMBRES, type DatosAgente, type PuertoAgente } from "../datos/agentes";
import { reintentarLectura } from "../datos/reintentar";
import { EjemplosAgente } from "./EjemplosAgente";
import "./guia.css";

/** The product's own name, which an agent never keeps as its name in this step. */
const NOMBRE_PRODUCTO = "Tirsa Dulvo";

export interface AgenteDelPaso {
  readonly id: string;
  readonly name: string;
  readonly context: string;
}

export interface PropsPasoAgente {
  readonly puerto: PuertoAgente;
  /** The business's agent, or null when there is none yet. */
  readonly agente: AgenteDelPaso | null;
  /** Creates the agent with the typed name when there is none yet; the port's own creation by default. */
  readonly asegurar?: (nombre: string) => Promise<{ readonly id: string }>;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  /** Whether the step holds unsaved changes, with its save; called on every change of the flag. */
  readonly onInforme?: (sucio: boolean, guardar: () => Promise<boolean>) => void;
  /** After each successful save. */
  readonly onCambio?: () => void;
  /** To move on, with a line that says what was saved. */
  readonly onContinuar?: (guardado: string) => void;
}

type Fase = "leyendo" | "listo" | "fallo";

interface Campos {
  readonly nombre: string;
  readonly instrucciones: string;
  readonly journey: string;
  readonly pronombre: string;
  readonly traspaso: string;
}

function instantanea(c: Campos): string {
  return JSON.stringify({
    nombre: c.nombre.trim(),
    instrucciones: c.instrucciones,
    journey: c.journey,
    pronombre: c.pronombre,
    traspaso: c.traspaso,
  });
}

export function PasoAgente({
  puerto,
  agente,
  asegurar,
  registrarFallo,
  onInforme,
  onCambio,
  onContinuar,
}: PropsPasoAgente) {
  const { t } = useTranslation();
  const ids = useId();
  const nombreInicial =
    agente && agente.name.trim() !== "" && agente.name !== NOMBRE_PRODUCTO
      ? agente.name
      : t("activacion.agente.nombre.predeterminado");
  const [campos, setCampos] = useState<Campos>({
    nombre: nombreInicial,
    instrucciones: agente?.context ?? "",
    journey: "",
    pronombre: "tú",
    traspaso: "",
  });
  const [fase, setFase] = useState<Fase>(agente ? "leyendo" : "listo");
  const [guardado, setGuardado] = useState<string | null>(() => (agente ? null : instantanea(campos)));
  const [guardando, setGuardando] = useState(false);
  const [falloGuardar, setFalloGuardar] = useState(false);
  const [hechoGuardar, setHechoGuardar] = useState(false);
  const [avanzadas, setAvanzadas] = useState(false);
  const [ejemplos, setEjemplos] = useState(false);
  const [lectura, setLectura] = useState(0);
  // The agent this step saves to: the given one, or the one it created on its first save.
  const idAgente = useRef<string | null>(agente?.id ?? null);
  const agenteId = agente?.id ?? null;

  useEffect(() => {
    if (agenteId === null) return;
    const corte = new AbortController();
    reintentarLectura(() => puerto.config(agenteId), corte.signal).then(
      (config) => {
        if (corte.signal.aborted) return;
        setCampos((c) => {
          const leidos = {
            ...c,
            journey: config.customer_journey,
            pronombre: (PRONOMBRES as readonly string[]).includes(config.pronoun_type) ? config.pronoun_type : "tú",
            traspaso: config.send_to_human_message,
          };
          setGuardado((previa) => previa ?? instantanea(leidos));
          return leidos;
        });
        setFase("listo");
      },
      (fallo: unknown) => {
        if (corte.signal.aborted) return;
        registrarFallo("activacion_agente_leer", fallo);
        setFase("fallo");
      },
    );
    return () => corte.abort();
  }, [agenteId, puerto, registrarFallo, lectura]);

  const sinNombre = campos.nombre.trim() === "";
  const seguir = () => onContinuar?.(t("activacion.guia.guardado.agente", { nombre: campos.nombre.trim() }));
  const sucio = fase === "listo" && guardado !== null && instantanea(campos) !== guardado;

  const guardar = useCallback(async (): Promise<boolean> => {
    if (campos.nombre.trim() === "") return false;
    setGuardando(true);
    setFalloGuardar(false);
    setHechoGuardar(false);
    try {
      const id = idAgente.current ?? (await (asegurar ?? ((n: string) => puerto.asegurarAgente(n)))(campos.nombre)).id;
      idAgente.current = id;
      const datos: DatosAgente = { ...campos };
      await puerto.guardarAgente(id, datos);
      setHechoGuardar(true);
      setGuardado(instantanea(campos));
      onCambio?.();
      return true;
    } catch (fallo) {
      registrarFallo("activacion_agente_guardar", fallo);
      setFalloGuardar(true);
      return false;
    } finally {
      setGuardando(false);
    }
  }, [campos, asegurar, puerto, registrarFallo, onCambio]);

  // The guide hears of every change of the flag, always with the save of the current fields.
  const guardarVigente = useRef(guardar);
  useEffect(() => {
    guardarVigente.current = guardar;
  }, [guardar]);
  const informe = useRef(onInforme);
  useEffect(() => {
    informe.current = onInforme;
  }, [onInforme]);
  useEffect(() => {
    informe.current?.(sucio, () => guardarVigente.current());
  }, [sucio]);
  useEffect(() => () => informe.current?.(false, () => Promise.resolve(true)), []);

  function cambiar(parte: Partial<Campos>) {
    setCampos((c) => ({ ...c, ...parte }));
    setHechoGuardar(false);
  }

  if (fase === "leyendo") {
    return (
      <section className="paso-agente" aria-busy="true">
        <p role="status">{t("activacion.agente.leyendo")}</p>
      </section>
    );
  }

  if (fase === "fallo") {
    return (
      <section className="paso-agente">
        <p role="alert">{t("activacion.guia.agenteLeerFallo")}</p>
        <button
          type="button"
          onClick={() => {
            setFase("leyendo");
            setLectura((n) => n + 1);
          }}
        >
          {t("activacion.guia.volverAIntentar")}
        </button>
      </section>
    );
  }

  return (
    <section className="paso-agente">
      <p className="paso-agente-editable">
        <svg aria-hidden="true" viewBox="0 0 24 24" width="16" height="16" className="paso-agente-campana">
          <path
            fill="currentColor"
            d="M12 22a2.5 2.5 0 0 0 2.45-2h-4.9A2.5 2.5 0 0 0 12 22Zm7-6V11a7 7 0 0 0-5.5-6.84V3a1.5 1.5 0 0 0-3 0v1.16A7 7 0 0 0 5 11v5l-2 2v1h18v-1l-2-2Z"
          />
        </svg>{" "}
        {t("activacion.agente.editable")}
      </p>

      <div className="paso-agente-campo">
        <label htmlFor={`${ids}-nombre`}>{t("activacion.agente.nombre.etiqueta")}</label>
        <input
          id={`${ids}-nombre`}
          aria-describedby={`${ids}-nombre-ayuda`}
          name="nombre"
          value={campos.nombre}
          maxLength={120}
          onChange={(e) => cambiar({ nombre: e.target.value })}
        />
        <small id={`${ids}-nombre-ayuda`}>{t("activacion.agente.nombre.ayuda")}</small>
      </div>

      <AreaDeTexto
        etiqueta={t("activacion.agente.instrucciones.etiqueta")}
        nombre="instrucciones"
        filas={8}
        valor={campos.instrucciones}
        placeholder={t("activacion.agente.instrucciones.placeholder")}
        ayuda={t("activacion.agente.instrucciones.ayuda")}
        alCambiar={(instrucciones) => cambiar({ instrucciones })}
      />
      <button type="button" className="paso-agente-enlace" onClick={() => setEjemplos(true)}>
        {t("activacion.agente.verEjemplos")}
      </button>

      <button
        type="button"
        className="paso-agente-enlace"
        aria-expanded={avanzadas}
        onClick={() => setAvanzadas((a) => !a)}
      >
        {avanzadas ? "▾ " : "▸ "}
        {t(avanzadas ? "activacion.agente.opciones.ocultar" : "activacion.agente.opciones.mostrar")}
      </button>
      {avanzadas && (
        <div className="paso-agente-avanzadas">
          <p>{t("activacion.agente.opciones.nota")}</p>
          <fieldset>
            <legend>{t("activacion.agente.pronombre")}</legend>
            {PRONOMBRES.map((p) => (
              <label key={p}>
                <input
                  type="radio"
                  name="pronombre"
                  value={p}
                  checked={campos.pronombre === p}
                  onChange={() => cambiar({ pronombre: p })}
                />
                {p}
              </label>
            ))}
          </fieldset>
          <AreaDeTexto
            etiqueta={t("activacion.agente.journey.etiqueta")}
            nombre="journey"
            filas={4}
            valor={campos.journey}
            placeholder={t("activacion.agente.journey.placeholder")}
            alCambiar={(journey) => cambiar({ journey })}
          />
          <AreaDeTexto
            etiqueta={t("activacion.agente.traspaso.etiqueta")}
            nombre="traspaso"
            filas={2}
            valor={campos.traspaso}
            placeholder={t("activacion.agente.traspaso.placeholder")}
            alCambiar={(traspaso) => cambiar({ traspaso })}
          />
        </div>
      )}

      {falloGuardar && (
        <p role="alert" className="paso-agente-error">
          {t("activacion.guia.agenteGuardarFallo")}
        </p>
      )}
      {sinNombre && <p className="paso-agente-aviso">{t("activacion.agente.sinNombre")}</p>}
      <div className="paso-agente-pie">
        {hechoGuardar && (
          <>
            <span role="status">{t("activacion.agente.guardado")}</span>
            <button type="button" onClick={seguir}>
              {t("activacion.agente.continuar")}
            </button>
          </>
        )}
        <button
          type="button"
          className="primario"
          disabled={guardando || sinNombre}
          onClick={() => {
            void guardar().then((hecho) => {
              if (hecho) seguir();
            });
          }}
        >
          {guardando ? t("activacion.agente.guardando") : t("activacion.agente.guardar")}
        </button>
      </div>

      {ejemplos && (
        <EjemplosAgente
          instrucciones={campos.instrucciones}
          usar={(texto) => cambiar({ instrucciones: texto })}
          cerrar={() => setEjemplos(false)}
        />
      )}
    </section>
  );
}

interface PropsAreaDeTexto {
  readonly etiqueta: string;
  readonly nombre: string;
  readonly filas: number;
  readonly valor: string;
  readonly placeholder: string;
  readonly ayuda?: string;
  readonly alCambiar: (valor: string) => void;
}

function AreaDeTexto({ etiqueta, nombre, filas, valor, placeholder, ayuda, alCambiar }: PropsAreaDeTexto) {
  const id = useId();
  return (
    <div className="paso-agente-campo">
      <label htmlFor={id}>{etiqueta}</label>
      <textarea
        id={id}
        name={nombre}
        rows={filas}
        value={valor}
        placeholder={placeholder}
        aria-describedby={ayuda ? `${id}-ayuda` : undefined}
        onChange={(e) => alCambiar(e.target.value)}
      />
      {ayuda && <small id={`${id}-ayuda`}>{ayuda}</small>}
    </div>
  );
}
