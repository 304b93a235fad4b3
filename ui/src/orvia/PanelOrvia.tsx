// The chat with Orvia: one question in flight at a time, stoppable; an answer that arrives for a question that was
// stopped or replaced is dropped. Answers are drawn as elements, and a report's HTML lives in a frame with every
// sandbox restriction on, so nothing in it can run, submit or navigate.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import { Dialogo } from "../marco/Dialogo";
import { bloquesDe, type Tramo } from "./markdown";
import { claseError, MAXIMO_PREGUNTA, type ClaseErrorOrvia, type PuertoOrvia, type Turno } from "./puertoOrvia";

import "./orvia.css";

export interface PropsPanelOrvia {
  readonly agenteId: string | null;
  readonly puerto: PuertoOrvia;
  /** The way to the engine set-up, when this window has one. */
  readonly irAMotor?: () => void;
  readonly nuevoId: () => string;
}

const SUGERENCIAS = ["a", "b", "c"] as const;
const EJEMPLOS = ["seguimiento", "demanda", "traspasos", "frecuentes", "comparativa", "calidad"] as const;

function Tramos({ tramos }: { readonly tramos: readonly Tramo[] }) {
  return (
    <>
      {tramos.map((t, i) => {
        const k = String(i);
        if (t.tipo === "negrita") return <strong key={k}>{t.texto}</strong>;
        if (t.tipo === "cursiva") return <em key={k}>{t.texto}</em>;
        if (t.tipo === "codigo") return <code key={k}>{t.texto}</code>;
        return <span key={k}>{t.texto}</span>;
      })}
    </>
  );
}

function Markdown({ texto }: { readonly texto: string }) {
  return (
    <>
      {bloquesDe(texto).map((b, i) =>
        b.tipo === "lista" ? (
          <ul key={String(i)}>
            {b.items.map((item, j) => (
              <li key={String(j)}>
                <Tramos tramos={item} />
              </li>
            ))}
          </ul>
        ) : b.tipo === "titulo" ? (
          <p key={String(i)} className="orvia-seccion">
            <strong>
              <Tramos tramos={b.tramos} />
            </strong>
          </p>
        ) : (
          <p key={String(i)}>
            <Tramos tramos={b.tramos} />
          </p>
        ),
      )}
    </>
  );
}

export function PanelOrvia({ agenteId, puerto, irAMotor, nuevoId }: PropsPanelOrvia) {
  const { t } = useTranslation();
  const [turnos, setTurnos] = useState<Turno[]>([]);
  const [texto, setTexto] = useState("");
  const [pensando, setPensando] = useState(false);
  const [error, setError] = useState<ClaseErrorOrvia | null>(null);
  const [ejemplos, setEjemplos] = useState(false);
  const actual = useRef<string | null>(null);
  const cuerpo = useRef<HTMLDivElement>(null);
  const compositor = useRef<HTMLTextAreaElement>(null);
  const enfocarCompositor = useRef(false);

  // Runs after the closed dialog gave the focus back to where it was.
  useEffect(() => {
    if (ejemplos || !enfocarCompositor.current) return;
    enfocarCompositor.current = false;
    compositor.current?.focus();
  }, [ejemplos]);

  useEffect(() => {
    const el = cuerpo.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [turnos, pensando]);

  // Leaving the area stops the question in flight.
  useEffect(
    () => () => {
      const id = actual.current;
      actual.current = null;
      if (id) puerto.cancelar(id).catch(() => undefined);
    },
    [puerto],
  );

  function preguntar(crudo: string) {
    const pregunta = crudo.trim();
    if (pregunta === "" || actual.current !== null || !agenteId) return;
    const id = nuevoId();
    actual.current = id;
    setError(null);
    setTexto("");
    const historial = turnos;
    setTurnos([...historial, { deOrvia: false, texto: pregunta, formato: "markdown", conDatos: false }]);
    setPensando(true);
    puerto.preguntar(agenteId, pregunta, historial, id).then(
      (r) => {
        if (actual.current !== id) return;
        setTurnos((previos) => [...previos, { deOrvia: true, ...r }]);
        actual.current = null;
        setPensando(false);
      },
      (fallo: unknown) => {
        if (actual.current !== id) return;
        setError(claseError(fallo));
        actual.current = null;
        setPensando(false);
      },
    );
  }

  function detener() {
    const id = actual.current;
    actual.current = null;
    setPensando(false);
    if (id) puerto.cancelar(id).catch(() => undefined);
  }

  function teclas(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    preguntar(texto);
  }

  if (!agenteId) return <p className="orvia-sin-agente">{t("orvia.sinAgente")}</p>;

  return (
    <section className="orvia" aria-label={t("nav.orvia")}>
      <div className="orvia-chat" ref={cuerpo} aria-live="polite">
        {turnos.length === 0 && !pensando && (
          <div className="orvia-vacio">
            <p>{t("orvia.vacio")}</p>
            <div className="orvia-sugerencias">
              {SUGERENCIAS.map((s) => (
                <button key={s} type="button" onClick={() => preguntar(t(`orvia.sugerencias.${s}`))}>
                  {t(`orvia.sugerencias.${s}`)}
                </button>
              ))}
              <button type="button" onClick={() => setEjemplos(true)}>
                {t("orvia.ejemplos.abrir")}
              </button>
            </div>
          </div>
        )}
        {turnos.map((turno, i) => (
          <div key={String(i)} className="orvia-turno" data-de={turno.deOrvia ? "orvia" : "persona"}>
            {!turno.deOrvia ? (
              <p>{turno.texto}</p>
            ) : turno.formato === "html" ? (
              <iframe className="orvia-reporte" sandbox="" srcDoc={turno.texto} title={t("orvia.reporteTitulo")} />
            ) : (
              <Markdown texto={turno.texto} />
            )}
            {turno.deOrvia && turno.conDatos && <p className="orvia-fuente">{t("orvia.fuente")}</p>}
          </div>
        ))}
        {pensando && (
          <div className="orvia-turno orvia-pensando" data-de="orvia">
            <p>{t("orvia.pensando")}</p>
            <button type="button" onClick={detener}>
              {t("orvia.detener")}
            </button>
          </div>
        )}
      </div>
      {error && (
        <div className="orvia-error" role="alert">
          <p>{t(`orvia.errores.${error}`)}</p>
          {error === "motor" && irAMotor && (
            <button type="button" onClick={irAMotor}>
              {t("orvia.conectarIa")}
            </button>
          )}
        </div>
      )}
      <form
        className="orvia-compositor"
        onSubmit={(e) => {
          e.preventDefault();
          preguntar(texto);
        }}
      >
        <textarea
          ref={compositor}
          aria-label={t("orvia.pregunta")}
          placeholder={t("orvia.preguntaEjemplo")}
          value={texto}
          maxLength={MAXIMO_PREGUNTA}
          rows={2}
          onChange={(e) => setTexto(e.target.value)}
          onKeyDown={teclas}
        />
        <button type="submit" disabled={pensando || texto.trim() === ""}>
          {t("orvia.preguntar")}
        </button>
      </form>
      {ejemplos && (
        <Dialogo titulo={t("orvia.ejemplos.titulo")} alCerrar={() => setEjemplos(false)}>
          <ul className="orvia-ejemplos">
            {EJEMPLOS.map((id) => (
              <li key={id}>
                <p>
                  <strong>{t(`orvia.ejemplos.items.${id}.pregunta`)}</strong>
                </p>
                <p>{t(`orvia.ejemplos.items.${id}.porque`)}</p>
                <button
                  type="button"
                  onClick={() => {
                    setTexto([...t(`orvia.ejemplos.items.${id}.pregunta`)].slice(0, MAXIMO_PREGUNTA).join(""));
                    enfocarCompositor.current = true;
                    setEjemplos(false);
                  }}
                >
                  {t("orvia.ejemplos.usar")}
                </button>
              </li>
            ))}
          </ul>
          <button type="button" onClick={() => setEjemplos(false)}>
            {t("orvia.ejemplos.cerrar")}
          </button>
        </Dialogo>
      )}
    </section>
  );
}
