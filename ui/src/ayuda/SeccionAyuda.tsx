// The help centre: a course, troubleshooting, questions, shortcuts, a glossary and an About page, with one search
// over all of it. Everything it shows is in the help content of the interface language.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import type { Almacen } from "../theme/tema";
import { buscar, candidatos, idElemento, MINIMO_CONSULTA, type Resultado } from "./busqueda";
import { contenidoDe } from "./contenido";
import type { ClavePestana, ContenidoAyuda } from "./contenido/tipos";
import { alternarCompletada, leccionInicial, leerProgreso } from "./progreso";
import { teclasVisibles } from "./teclas";

import "./ayuda.css";

export const PESTANAS: readonly ClavePestana[] = ["curso", "problemas", "preguntas", "atajos", "glosario", "acerca"];

export interface PropsSeccionAyuda {
  readonly idioma: string;
  readonly almacen: Almacen;
  readonly etiquetaVersion: string;
  readonly agenteUsuario: string;
  readonly buscarActualizaciones?: () => void;
  readonly irAFeedback?: () => void;
}

/** Where the focus goes after choosing a result, once the chosen tab is drawn. */
interface Destino {
  readonly id: string;
  readonly desplegable: boolean;
}

function movimientoReducido(): boolean {
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

export function SeccionAyuda(props: PropsSeccionAyuda) {
  const c = contenidoDe(props.idioma);
  const ui = c.interfaz;
  const [pestana, setPestana] = useState<ClavePestana>("curso");
  const [consulta, setConsulta] = useState("");
  const [completadas, setCompletadas] = useState(() => leerProgreso(props.almacen));
  const [actual, setActual] = useState(() =>
    leccionInicial(
      c.lecciones.map((l) => l.id),
      completadas,
    ),
  );
  const [abiertos, setAbiertos] = useState<ReadonlySet<string>>(new Set());
  const destino = useRef<Destino | null>(null);
  const caja = useRef<HTMLInputElement>(null);
  const pestanas = useRef<Partial<Record<ClavePestana, HTMLButtonElement | null>>>({});

  const todos = useMemo(() => candidatos(c, props.agenteUsuario), [c, props.agenteUsuario]);
  const buscando = consulta.trim().length >= MINIMO_CONSULTA;
  const resultados = useMemo(
    () => (buscando ? buscar(todos, consulta, props.idioma) : []),
    [buscando, todos, consulta, props.idioma],
  );

  useEffect(() => caja.current?.focus(), []);

  // After the render that drew the chosen result's tab.
  useEffect(() => {
    const d = destino.current;
    if (!d) return;
    destino.current = null;
    const el = document.getElementById(d.id);
    if (!el) return;
    el.scrollIntoView?.({ behavior: movimientoReducido() ? "auto" : "smooth", block: "nearest" });
    const foco = d.desplegable ? el.querySelector<HTMLElement>("summary") : el;
    foco?.focus();
  });

  function cambiarPestana(p: ClavePestana, enfocar = false) {
    setPestana(p);
    setConsulta("");
    if (enfocar) pestanas.current[p]?.focus();
  }

  function teclasPestanas(e: KeyboardEvent<HTMLDivElement>) {
    const i = PESTANAS.indexOf(pestana);
    const n = PESTANAS.length;
    const destinoTecla: Record<string, number> = {
      ArrowRight: (i + 1) % n,
      ArrowLeft: (i - 1 + n) % n,
      Home: 0,
      End: n - 1,
    };
    const j = destinoTecla[e.key];
    if (j === undefined) return;
    e.preventDefault();
    cambiarPestana(PESTANAS[j]!, true);
  }

  function teclasBusqueda(e: KeyboardEvent<HTMLInputElement>) {
    // With text, Escape only clears it; with the box empty it goes on and closes the window.
    if (e.key !== "Escape" || consulta === "") return;
    e.preventDefault();
    e.stopPropagation();
    setConsulta("");
  }

  function alternarAbierto(clave: string, abierto: boolean) {
    setAbiertos((previos) => {
      if (previos.has(clave) === abierto) return previos;
      const nuevos = new Set(previos);
      if (abierto) nuevos.add(clave);
      else nuevos.delete(clave);
      return nuevos;
    });
  }

  function elegir(r: Resultado) {
    const id = idElemento(r.pestana, r.id);
    if (r.tipo === "leccion")
      setActual(
        Math.max(
          0,
          c.lecciones.findIndex((l) => l.id === r.id),
        ),
      );
    const desplegable = r.tipo === "problema" || r.tipo === "pregunta" || r.tipo === "termino";
    if (desplegable) alternarAbierto(id, true);
    cambiarPestana(r.pestana);
    destino.current = { id, desplegable };
  }

  const contexto: ContextoPestana = {
    c,
    completadas,
    actual,
    setActual,
    alternar: (id) => setCompletadas((previas) => alternarCompletada(props.almacen, previas, id)),
    abiertos,
    alternarAbierto,
    props,
  };

  return (
    <section className="ayuda" aria-label={c.titulo}>
      <header className="ayuda-cabecera">
        <h3>{c.titulo}</h3>
        <p>{c.introduccion}</p>
      </header>
      <div className="ayuda-busqueda">
        <input
          ref={caja}
          type="text"
          role="searchbox"
          data-foco-inicial=""
          aria-label={ui.buscar}
          placeholder={ui.buscarEjemplo}
          value={consulta}
          onChange={(e) => setConsulta(e.target.value)}
          onKeyDown={teclasBusqueda}
        />
        {consulta !== "" && (
          <button
            type="button"
            className="ayuda-limpiar"
            aria-label={ui.limpiarBusqueda}
            onClick={() => {
              setConsulta("");
              caja.current?.focus();
            }}
          >
            ×
          </button>
        )}
      </div>
      <div className="ayuda-pestanas" role="tablist" aria-label={c.titulo} onKeyDown={teclasPestanas}>
        {PESTANAS.map((p) => (
          <button
            key={p}
            ref={(el) => {
              pestanas.current[p] = el;
            }}
            type="button"
            role="tab"
            id={`ayuda-pestana-${p}`}
            aria-selected={p === pestana}
            aria-controls="ayuda-panel"
            tabIndex={p === pestana ? 0 : -1}
            onClick={() => cambiarPestana(p)}
          >
            {ui.secciones[p]}
          </button>
        ))}
      </div>
      {buscando ? (
        <div className="ayuda-resultados" aria-live="polite">
          {resultados.length === 0 ? (
            <p>{ui.sinResultados}</p>
          ) : (
            <>
              <p>{ui.resultados + " · " + String(resultados.length)}</p>
              <ul>
                {resultados.map((r) => (
                  <li key={r.tipo + r.id}>
                    <button type="button" onClick={() => elegir(r)}>
                      <span className="ayuda-tipo">{ui.tipoResultado[r.tipo]}</span>
                      <strong>{r.titulo}</strong>
                      <span className="ayuda-extracto">{r.extracto}</span>
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      ) : (
        <div
          className="ayuda-panel"
          id="ayuda-panel"
          role="tabpanel"
          aria-labelledby={`ayuda-pestana-${pestana}`}
          data-pestana={pestana}
        >
          <Pestana clave={pestana} contexto={contexto} />
        </div>
      )}
    </section>
  );
}

interface ContextoPestana {
  readonly c: ContenidoAyuda;
  readonly completadas: readonly string[];
  readonly actual: number;
  readonly setActual: (i: number) => void;
  readonly alternar: (id: string) => void;
  readonly abiertos: ReadonlySet<string>;
  readonly alternarAbierto: (clave: string, abierto: boolean) => void;
  readonly props: PropsSeccionAyuda;
}

function Pestana({ clave, contexto }: { readonly clave: ClavePestana; readonly contexto: ContextoPestana }) {
  switch (clave) {
    case "curso":
      return <Curso {...contexto} />;
    case "problemas":
      return <Problemas {...contexto} />;
    case "preguntas":
      return <Preguntas {...contexto} />;
    case "atajos":
      return <Atajos {...contexto} />;
    case "glosario":
      return <Glosario {...contexto} />;
    case "acerca":
      return <Acerca {...contexto} />;
  }
}

function Curso({ c, completadas, actual, setActual, alternar }: ContextoPestana) {
  const ui = c.interfaz;
  const total = c.lecciones.length;
  const hechas = c.lecciones.filter((l) => completadas.includes(l.id)).length;
  const porcentaje = Math.round((hechas / total) * 100);
  const l = c.lecciones[actual] ?? c.lecciones[0]!;
  const completa = completadas.includes(l.id);
  return (
    <div className="ayuda-curso">
      <div className="ayuda-comparacion">
        <p>
          <strong>{ui.antes}</strong> {c.comparacion.antes}
        </p>
        <p>
          <strong>{ui.ahora}</strong> {c.comparacion.ahora}
        </p>
      </div>
      <div className="ayuda-progreso">
        <span>{c.duracion}</span>
        <span>
          {ui.progreso}: {hechas}/{total}
        </span>
        <progress max={100} value={porcentaje} aria-label={ui.progreso} />
        {porcentaje === 100 && (
          <p className="ayuda-completo" role="status">
            {ui.cursoCompleto}
          </p>
        )}
      </div>
      <nav className="ayuda-indice" aria-label={ui.contenido}>
        <ol>
          {c.lecciones.map((x, i) => (
            <li key={x.id}>
              <button type="button" aria-current={i === actual ? "step" : undefined} onClick={() => setActual(i)}>
                <span className="ayuda-marca" aria-hidden="true">
                  {completadas.includes(x.id) ? "✓" : String(i + 1)}
                </span>
                {x.titulo}
              </button>
            </li>
          ))}
        </ol>
      </nav>
      <article className="ayuda-leccion" data-leccion={l.id}>
        <p className="ayuda-numero">{ui.leccion + " " + String(actual + 1)}</p>
        <h4 id={`ayuda-curso-${l.id}`} tabIndex={-1}>
          {l.titulo}
        </h4>
        <p>{l.resumen}</p>
        <ol>
          {l.pasos.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ol>
        {l.ejemplo && (
          <aside className="ayuda-ejemplo">
            <h5>
              {ui.ejemplo}: {l.ejemplo.titulo}
            </h5>
            <p>
              <strong>{ui.situacion}:</strong> {l.ejemplo.situacion}
            </p>
            <p>
              <strong>{ui.comoTermina}:</strong> {l.ejemplo.resultado}
            </p>
          </aside>
        )}
        {l.consejo && (
          <p className="ayuda-consejo">
            <strong>{ui.consejo}:</strong> {l.consejo}
          </p>
        )}
        <p className="ayuda-resultado">
          <strong>{ui.resultado}:</strong> {l.resultado}
        </p>
        <div className="ayuda-botones">
          <button type="button" disabled={actual === 0} onClick={() => setActual(actual - 1)}>
            {ui.anterior}
          </button>
          <button type="button" aria-pressed={completa} onClick={() => alternar(l.id)}>
            {completa ? ui.completada : ui.marcar}
          </button>
          <button type="button" disabled={actual === total - 1} onClick={() => setActual(actual + 1)}>
            {ui.siguiente}
          </button>
        </div>
      </article>
    </div>
  );
}

function Desplegable(props: {
  readonly id: string;
  readonly titulo: string;
  readonly abiertos: ReadonlySet<string>;
  readonly alternarAbierto: (clave: string, abierto: boolean) => void;
  readonly children: React.ReactNode;
}) {
  return (
    <details
      id={props.id}
      className="ayuda-desplegable"
      open={props.abiertos.has(props.id)}
      onToggle={(e) => props.alternarAbierto(props.id, e.currentTarget.open)}
    >
      <summary>{props.titulo}</summary>
      <div className="ayuda-desplegado">{props.children}</div>
    </details>
  );
}

function Problemas({ c, abiertos, alternarAbierto }: ContextoPestana) {
  const ui = c.interfaz;
  return (
    <div>
      <p className="ayuda-intro">{ui.problemasIntro}</p>
      {c.problemas.map((p) => (
        <Desplegable
          key={p.id}
          id={`ayuda-problemas-${p.id}`}
          titulo={p.sintoma}
          abiertos={abiertos}
          alternarAbierto={alternarAbierto}
        >
          <p>
            <strong>{ui.causa}:</strong> {p.causa}
          </p>
          <p>
            <strong>{ui.queHacer}:</strong>
          </p>
          <ol>
            {p.pasos.map((x) => (
              <li key={x}>{x}</li>
            ))}
          </ol>
        </Desplegable>
      ))}
    </div>
  );
}

function Preguntas({ c, abiertos, alternarAbierto }: ContextoPestana) {
  return (
    <div>
      <p className="ayuda-intro">{c.interfaz.preguntasIntro}</p>
      {c.preguntas.map((p) => (
        <Desplegable
          key={p.id}
          id={`ayuda-preguntas-${p.id}`}
          titulo={p.pregunta}
          abiertos={abiertos}
          alternarAbierto={alternarAbierto}
        >
          <p>{p.respuesta}</p>
        </Desplegable>
      ))}
    </div>
  );
}

function Glosario({ c, abiertos, alternarAbierto }: ContextoPestana) {
  return (
    <div>
      <p className="ayuda-intro">{c.interfaz.glosarioIntro}</p>
      {c.glosario.map((g, i) => (
        <Desplegable
          key={g.termino}
          id={`ayuda-glosario-${String(i)}`}
          titulo={g.termino}
          abiertos={abiertos}
          alternarAbierto={alternarAbierto}
        >
          <p>{g.explicacion}</p>
        </Desplegable>
      ))}
    </div>
  );
}

function Atajos({ c, props }: ContextoPestana) {
  const ui = c.interfaz;
  return (
    <div>
      <p className="ayuda-intro">{ui.atajosIntro}</p>
      <table className="ayuda-atajos">
        <thead>
          <tr>
            <th scope="col">{ui.atajoTeclas}</th>
            <th scope="col">{ui.atajoHace}</th>
            <th scope="col">{ui.atajoDonde}</th>
          </tr>
        </thead>
        <tbody>
          {c.atajos.map((a, i) => (
            <tr key={String(i)} id={`ayuda-atajo-${String(i)}`} tabIndex={-1}>
              <td>
                {teclasVisibles(a.teclas, props.agenteUsuario).map((t, k) => (
                  <span key={String(k)}>
                    {k > 0 && "+"}
                    <kbd>{t}</kbd>
                  </span>
                ))}
              </td>
              <td>{a.hace}</td>
              <td>{a.donde}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function Acerca({ c, props }: ContextoPestana) {
  const ui = c.interfaz;
  return (
    <div className="ayuda-acerca">
      <p>{ui.acercaIntro}</p>
      <p>
        <strong>{ui.versionInstalada}:</strong> <span data-version="">{props.etiquetaVersion}</span>
      </p>
      <p>{ui.actualizaciones}</p>
      {props.buscarActualizaciones && (
        <button type="button" onClick={props.buscarActualizaciones}>
          {ui.buscarActualizaciones}
        </button>
      )}
      <h4>{ui.limites}</h4>
      <ul>
        {c.limites.map((x) => (
          <li key={x}>{x}</li>
        ))}
      </ul>
      {props.irAFeedback ? (
        <button type="button" onClick={props.irAFeedback}>
          {ui.avisarError}
        </button>
      ) : (
        <p>
          <strong>{ui.avisarError}</strong>
        </p>
      )}
      <p className="ayuda-nota">{ui.avisarErrorNota}</p>
    </div>
  );
}
