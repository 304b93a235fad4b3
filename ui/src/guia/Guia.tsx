// The activation guide: the six steps with what the program could confirm of each, one step open at a time in a
// panel that hosts that step's screen, and the pause view. The guide writes nothing itself; each step writes its
// own data and the guide asks the frame to read the progress again after every change.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { Avance } from "../marco/avance";
import type { Almacen } from "../theme/tema";
import { useUltimo } from "./ultimo";
import { useLectorAgente, type AgenteGuia, type PuertoAgenteGuia } from "./agenteGuia";
import {
  algoSabido,
  CLAVE_PASO_ABIERTO,
  construirPasos,
  esAbrible,
  hechos,
  pasoInicial,
  pasoSiguiente,
  porcentaje,
  terminado,
  TOTAL_PASOS,
  type ClavePaso,
  type Paso,
} from "./pasos";
import "./recorrido.css";

/** The cloud channels whose windows need a signed-in account. */
export type CanalNube = "instagram" | "facebook" | "web" | "linkedin" | "tiktok";

/** What every step screen is handed. */
export interface ContextoPaso {
  /** Opens the next unfinished step; `guardado` says what this step saved, shown on the step that opens. */
  readonly continuar: (guardado?: string) => void;
  /** Opens the account step; with `volverA`, to renew the cloud session for that channel's window. */
  readonly irACuenta: (volverA?: CanalNube) => void;
  /** A channel's window is waiting for the account step to renew the session. */
  readonly renovacionPedida: boolean;
  /** The session was renewed: back to the channels step, which reopens the waiting channel's window. */
  readonly alRenovar: () => void;
  /** The channel whose window the channels step opens on entry, until it says it did. */
  readonly abrirAlEntrar: CanalNube | null;
  readonly alAbrirAtendido: () => void;
  /** Tells the guard whether the step has unsaved changes and, optionally, how to save them. */
  readonly avisarSucio: (sucio: boolean, guardar?: () => Promise<boolean>) => void;
  /** After any change the step made. */
  readonly onCambio: () => void;
  /** The agent, created with `nombre` (the default name when not given) when there is none. */
  readonly asegurarAgente: (nombre?: string) => Promise<AgenteGuia>;
  readonly agente: AgenteGuia | null;
}

export type PantallaPaso = (contexto: ContextoPaso) => ReactNode;

/** Runs a navigation through the unsaved-changes guard; without one, at once. */
export type Guarda = (navegar: () => void) => void;

export interface PropsGuia {
  readonly avance: Avance;
  readonly onRevalidar: () => void;
  readonly puertoAgente: PuertoAgenteGuia;
  readonly pantallas: Partial<Record<Exclude<ClavePaso, "instalacion">, PantallaPaso>>;
  readonly almacen: Almacen;
  readonly pasoSolicitado: string | null;
  readonly alAtenderPaso: () => void;
  readonly onListo: () => void;
  readonly guarda?: Guarda;
  readonly registrarFallo?: (clase: string, detalle: unknown) => void;
  /** Hands the guard the open step's unsaved state. */
  readonly avisarSucio?: (sucio: boolean, guardar?: () => Promise<boolean>) => void;
}

const DEPENDEN_DEL_AGENTE: readonly ClavePaso[] = ["documentos", "agente", "motor"];
const sinGuarda: Guarda = (navegar) => navegar();

function Icono({ paso, posicion }: { paso: Paso; posicion: number }) {
  if (paso.estado === "hecho") return <>✓</>;
  if (paso.clave === "motor") {
    return (
      <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <rect x="3" y="5" width="10" height="8" rx="2" fill="none" stroke="currentColor" strokeWidth="1.5" />
        <circle cx="6" cy="9" r="1" fill="currentColor" />
        <circle cx="10" cy="9" r="1" fill="currentColor" />
        <path d="M8 2v3" stroke="currentColor" strokeWidth="1.5" />
      </svg>
    );
  }
  if (paso.estado === "no_se_sabe") return <>?</>;
  return <>{posicion}</>;
}

const TEXTO_ESTADO = {
  hecho: "activacion.estado.hecho",
  pendiente: "activacion.estado.falta",
  no_se_sabe: "activacion.estado.noSeSabe",
} as const;

export function Guia(props: PropsGuia) {
  const { avance, onRevalidar, puertoAgente, pantallas, almacen, pasoSolicitado, alAtenderPaso, onListo } = props;
  const guarda = props.guarda ?? sinGuarda;
  const { avisarSucio } = props;
  const { t } = useTranslation();
  const pasos = useMemo(() => construirPasos(avance), [avance]);
  const fin = terminado(pasos);
  const [abierto, setAbierto] = useState<ClavePaso | null>(null);
  const [pausa, setPausa] = useState(false);
  const [guardado, setGuardado] = useState<string | null>(null);
  // The channel that sent the owner to renew the session, then the one to reopen; both live as long as the guide.
  const [renovarPara, setRenovarPara] = useState<CanalNube | null>(null);
  const [abrirAlEntrar, setAbrirAlEntrar] = useState<CanalNube | null>(null);
  const decidido = useRef(false);
  const raiz = useRef<HTMLDivElement>(null);
  const lector = useLectorAgente(puertoAgente, props.registrarFallo);

  const abrir = useCallback(
    (clave: ClavePaso | null, aviso: string | null = null) => {
      setGuardado(aviso);
      setAbierto(clave);
      if (clave !== null) almacen.escribir(CLAVE_PASO_ABIERTO, clave);
    },
    [almacen],
  );

  // Once per guide: the first progress that knows anything opens a step.
  useEffect(() => {
    if (decidido.current || !algoSabido(avance)) return;
    decidido.current = true;
    abrir(pasoInicial(pasos, almacen.leer(CLAVE_PASO_ABIERTO)));
  }, [avance, pasos, almacen, abrir]);

  useEffect(() => {
    if (pasoSolicitado === null) return;
    alAtenderPaso();
    if (!esAbrible(pasoSolicitado)) return;
    decidido.current = true;
    guarda(() => {
      setPausa(false);
      abrir(pasoSolicitado);
    });
  }, [pasoSolicitado, alAtenderPaso, guarda, abrir]);

  useEffect(() => {
    raiz.current?.scrollIntoView?.({ block: "start" });
    raiz.current?.scrollTo?.({ top: 0 });
  }, [abierto, pausa]);

  const pasosVigentes = useUltimo(pasos);
  const abiertoVigente = useUltimo(abierto);

  const { releer } = lector;
  const onCambio = useCallback(() => {
    releer(true);
    onRevalidar();
  }, [releer, onRevalidar]);

  const contexto: ContextoPaso = useMemo(
    () => ({
      continuar: (aviso) =>
        guarda(() => abrir(pasoSiguiente(pasosVigentes.current, abiertoVigente.current), aviso ?? null)),
      irACuenta: (volverA) =>
        guarda(() => {
          setRenovarPara(volverA ?? null);
          abrir("cuenta");
        }),
      renovacionPedida: renovarPara !== null,
      alRenovar: () => {
        if (renovarPara === null) return;
        // The renewal leaves the account step with nothing unsaved, before its own report of that arrives.
        avisarSucio?.(false);
        setAbrirAlEntrar(renovarPara);
        setRenovarPara(null);
        abrir("canales");
      },
      abrirAlEntrar,
      alAbrirAtendido: () => setAbrirAlEntrar(null),
      avisarSucio: avisarSucio ?? (() => undefined),
      onCambio,
      asegurarAgente: (nombre) => lector.asegurar(nombre ?? t("activacion.agente.nombre.predeterminado")),
      agente: lector.lectura.fase === "lista" ? lector.lectura.agente : null,
    }),
    [guarda, abrir, avisarSucio, onCambio, lector, t, pasosVigentes, abiertoVigente, renovarPara, abrirAlEntrar],
  );

  if (pausa) {
    return (
      <div className="guia guia-pausa" ref={raiz} data-guia="pausa">
        <p className="guia-marca">{t("activacion.marca")}</p>
        <h1>{t("activacion.guia.pausa.titulo")}</h1>
        <p>{t("activacion.guia.pausa.detalle")}</p>
        <button type="button" className="guia-boton guia-primario" autoFocus onClick={() => setPausa(false)}>
          {t("activacion.guia.pausa.retomar")}
        </button>
      </div>
    );
  }

  const n = hechos(pasos);
  const pct = porcentaje(pasos);
  const actual = abierto ?? "instalacion";
  const paso = pasos.find((p) => p.clave === actual)!;
  const numero = pasos.findIndex((p) => p.clave === actual) + 1;
  const claveTexto = (c: string) => ({
    enviar: t("activacion.cuenta.pedir.primero"),
    ejemplos: t("activacion.agente.ejemplos.abrir"),
    entrar: t("activacion.motor.conectar"),
    clave: c,
  });

  const cuerpo = (): ReactNode => {
    if (abierto === null) return null;
    if (DEPENDEN_DEL_AGENTE.includes(abierto)) {
      if (lector.lectura.fase === "leyendo")
        return <p className="guia-nota">{t("activacion.lecturaAgente.esperando")}</p>;
      if (lector.lectura.fase === "fallo") {
        return (
          <div className="guia-error" role="alert">
            <p>{t("activacion.lecturaAgente.fallo", { detalle: t("comun.errorDetalleSeguro") })}</p>
            <button type="button" className="guia-boton" onClick={() => lector.releer()}>
              {t("comun.reintentar")}
            </button>
          </div>
        );
      }
    }
    const pantalla = abierto === "instalacion" ? undefined : pantallas[abierto];
    return pantalla ? pantalla(contexto) : <p className="guia-nota">{t("activacion.guia.pronto")}</p>;
  };

  return (
    <div className="guia" ref={raiz} data-guia="guia" data-abierto={abierto ?? undefined}>
      <header className="guia-cabeza">
        <div className="guia-emblema" aria-hidden="true">
          <svg viewBox="0 0 24 24" width="28" height="28">
            <path
              d="M12 3a7 7 0 0 0-7 7v3a3 3 0 0 0 3 3h1v-6H7a5 5 0 0 1 10 0h-2v6h2v1a2 2 0 0 1-2 2h-2v2h2a4 4 0 0 0 4-4v-4a7 7 0 0 0-7-7z"
              fill="currentColor"
            />
          </svg>
        </div>
        <p className="guia-marca">{t("activacion.marca")}</p>
        <ol className="guia-pasos">
          {pasos.map((p, i) => {
            const etiqueta = t(TEXTO_ESTADO[p.estado]);
            const contenido = (
              <>
                <span className="guia-icono" data-estado={p.estado}>
                  <Icono paso={p} posicion={i + 1} />
                </span>
                <span className="guia-paso-titulo">{t(p.titulo)}</span>
                <span className="guia-solo-lector">{etiqueta}</span>
              </>
            );
            return (
              <li
                key={p.clave}
                className="guia-paso"
                data-paso={p.clave}
                data-estado={p.estado}
                data-abierto={p.clave === abierto ? "si" : undefined}
                data-linea-hecha={i > 0 && pasos[i - 1]!.estado === "hecho" ? "si" : undefined}
                title={etiqueta}
              >
                {p.abrible ? (
                  <button
                    type="button"
                    aria-expanded={p.clave === abierto}
                    onClick={() => guarda(() => abrir(p.clave === abierto ? null : p.clave))}
                  >
                    {contenido}
                  </button>
                ) : (
                  <div>{contenido}</div>
                )}
              </li>
            );
          })}
        </ol>
        <div className="guia-avance">
          <div className="guia-barra" aria-hidden="true">
            <span style={{ width: `${pct}%` }} />
          </div>
          <span className="guia-porcentaje" data-porcentaje={pct}>
            {pct}%
          </span>
          <span className="guia-solo-lector">{t("activacion.guia.avance", { hechos: n, total: TOTAL_PASOS })}</span>
        </div>
      </header>

      <section className="guia-panel" aria-labelledby="guia-panel-titulo">
        {guardado !== null && (
          <p className="guia-guardado" role="status" data-guardado="">
            {guardado}
          </p>
        )}
        <p className="guia-conteo">
          {fin ? t("activacion.panel.completo") : t("activacion.panel.conteo", { numero, total: TOTAL_PASOS })}
        </p>
        <h1 id="guia-panel-titulo">
          {actual === "instalacion"
            ? t(fin ? "activacion.bienvenida.titularListo" : "activacion.bienvenida.titular")
            : t(paso.titulo)}
        </h1>
        <p className="guia-subtitulo">
          {actual === "instalacion"
            ? t(fin ? "activacion.bienvenida.promesaListo" : "activacion.bienvenida.promesa")
            : t(paso.detalle)}
        </p>
        {!fin && (
          <div className="guia-ayuda">
            <p>{t(`activacion.guia.pasos.${actual}.contexto`, claveTexto(actual))}</p>
            <p className="guia-ayuda-titulo">{t("activacion.guia.como")}</p>
            <ol>
              <li>{t(`activacion.guia.pasos.${actual}.uno`, claveTexto(actual))}</li>
              <li>{t(`activacion.guia.pasos.${actual}.dos`, claveTexto(actual))}</li>
            </ol>
            <p>
              <strong>{t("activacion.guia.resultado")}</strong> {t(`activacion.guia.pasos.${actual}.resultado`)}
            </p>
          </div>
        )}
        {abierto === null ? (
          fin ? (
            <button type="button" className="guia-boton guia-primario" onClick={() => guarda(onListo)}>
              {t("activacion.bienvenida.irBandeja")}
            </button>
          ) : (
            <>
              <p className="guia-nota">{t("activacion.bienvenida.notaAvance")}</p>
              <button type="button" className="guia-boton guia-primario" onClick={() => contexto.continuar()}>
                {t("activacion.bienvenida.empezar")}
              </button>
            </>
          )
        ) : (
          <div className="guia-pantalla">{cuerpo()}</div>
        )}
      </section>
      {fin && (
        <button type="button" className="guia-boton guia-primario guia-cierre" onClick={() => guarda(onListo)}>
          {t("activacion.pie.listo")}
        </button>
      )}
      <p className="guia-limite">{t("activacion.guia.limite")}</p>
      {!fin && (
        <footer className="guia-pie">
          <button type="button" className="guia-enlace" onClick={() => guarda(() => setPausa(true))}>
            {t("activacion.guia.salir")}
          </button>
          <span className="guia-nota">{t("activacion.guia.reanudar")}</span>
        </footer>
      )}
    </div>
  );
}

/** Shown by the frame after the owner leaves the finished guide. */
export function Exito({ alProbar }: { alProbar: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="guia guia-exito-pantalla" data-guia="exito">
      <img src="/tirsa-dulvo.svg" alt="" width="72" height="72" />
      <h1>{t("activacion.exito.titulo")}</h1>
      <p>{t("activacion.exito.pruebaAyuda")}</p>
      <button type="button" className="guia-boton guia-primario" onClick={alProbar}>
        {t("activacion.exito.probar")}
      </button>
      <p className="guia-exito-config">
        <span aria-hidden="true">⚙</span> {t("activacion.exito.configuracion")}
        <span className="guia-flecha" aria-hidden="true">
          ↗
        </span>
      </p>
    </div>
  );
}
