// The engine step of the guide: the owner picks the engine that writes the agent's replies, installs it, signs in to
// it and sees that it answers.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";

import { CajaSesion } from "./CajaSesion";
import { Instalador } from "./Instalador";
import {
  accionTarjeta,
  estadoTarjeta,
  listo,
  MOTORES,
  NOMBRE_MOTOR,
  PLANES_MOTOR,
  recuperando,
  type Descubierto,
  type EstadoSeleccion,
  type Motor,
} from "./motorIa";
import type { PuertoCli } from "./puertoCli";
import { useUltimo } from "./ultimo";

/** An engine gets at most one automatic answer test in this long. */
export const ESPACIO_RESCATE_MS = 120_000;
export const PERIODO_REINTENTO_MS = 5_000;
export const RONDAS_REINTENTO = 3;

export interface PropsPasoMotor {
  readonly puerto: PuertoCli;
  /** The guide's agent, created with the default name when there is none. */
  readonly asegurarAgente: () => Promise<{ readonly id: string }>;
  /**
   * To move on, with a line that says what was saved. Without it the cards stand alone, as in the agent settings:
   * no way on, no pick while the chosen engine is being checked, and a pick that could not be saved is not checked.
   */
  readonly continuar?: (guardado: string) => void;
  readonly onCambio: () => void;
  readonly abrirEnlace: (url: string) => void;
}

function useSeleccion(puerto: PuertoCli): EstadoSeleccion {
  const { estadoIa } = puerto;
  return useSyncExternalStore(estadoIa.suscribir, estadoIa.leer);
}

function useDescubrimiento(puerto: PuertoCli): Record<Motor, Descubierto> {
  const { descubrimiento } = puerto;
  const revision = useSyncExternalStore(descubrimiento.suscribir, descubrimiento.revision);
  // The revision names the snapshot; reading by it keeps the record stable between changes.
  void revision;
  return { claude: descubrimiento.leer("claude"), codex: descubrimiento.leer("codex") };
}

const REINTENTABLES = new Set(["ocupado", "timeout", "inservible"]);

export function PasoMotor({ puerto, asegurarAgente, continuar, onCambio, abrirEnlace }: PropsPasoMotor) {
  const { t } = useTranslation();
  const seleccion = useSeleccion(puerto);
  const descubiertos = useDescubrimiento(puerto);
  const [agenteId, setAgenteId] = useState<string | null>(null);
  const [elegido, setElegido] = useState<Motor | null>(null);
  const [errorAmigable, setErrorAmigable] = useState(false);
  const [rescatando, setRescatando] = useState<Motor | null>(null);
  // Set once the owner picks an engine, so that the stored choice read afterwards does not undo the pick.
  const eligioElDueno = useRef(false);
  const ultimoRescate = useRef<Partial<Record<Motor, number>>>({});
  const avisar = useUltimo(onCambio);
  // The opening work runs once per step, whatever function the host hands in on each render.
  const asegurar = useUltimo(asegurarAgente);

  // Once per agent: the agent, both engines found, and the agent's own choice checked.
  useEffect(() => {
    let vivo = true;
    void (async () => {
      let id: string;
      try {
        id = (await asegurar.current()).id;
      } catch {
        if (vivo) setErrorAmigable(true);
        return;
      }
      if (!vivo) return;
      setAgenteId(id);
      puerto.descubrimiento.iniciar();
      const cli = await puerto.leer(id).catch(() => null);
      if (!vivo || cli === null || eligioElDueno.current) return;
      setElegido(cli);
      await puerto.comprobar(cli, "automatico");
      if (vivo) avisar.current();
    })();
    return () => {
      vivo = false;
    };
  }, [puerto, asegurar, avisar]);

  const rescatar = useCallback(
    (cli: Motor, mantener: boolean) => {
      ultimoRescate.current[cli] = Date.now();
      setRescatando(cli);
      void puerto.rescatar(cli, mantener).finally(() => {
        setRescatando((r) => (r === cli ? null : r));
        avisar.current();
      });
    },
    [puerto, avisar],
  );

  // A signed-in engine that has not shown it can answer gets one answer test of its own.
  const seleccionado = elegido !== null && seleccion.cli === elegido;
  const enRecuperacion = seleccionado && recuperando(seleccion);
  useEffect(() => {
    if (!enRecuperacion || elegido === null) return;
    const ultimo = ultimoRescate.current[elegido];
    if (ultimo !== undefined && Date.now() - ultimo < ESPACIO_RESCATE_MS) return;
    rescatar(elegido, false);
  }, [enRecuperacion, elegido, rescatar, seleccion.revision]);

  // Engines that were busy, slow or unusable are looked at again a few times.
  useEffect(() => {
    if (agenteId === null) return;
    let rondas = 0;
    let reloj: ReturnType<typeof setTimeout> | null = null;
    const ronda = (): void => {
      rondas++;
      const sel = puerto.estadoIa.leer();
      let trabajo = false;
      for (const cli of MOTORES) {
        const d = puerto.descubrimiento.leer(cli);
        const m = sel.cli === cli && sel.fase === "medido" ? sel.medicion : d.medicion;
        const atascado = d.fase === "error" || (m !== null && !m.sinCupo && REINTENTABLES.has(m.estado));
        if (!atascado || m?.sinCupo) continue;
        trabajo = true;
        if (sel.cli === cli) void puerto.comprobar(cli, "automatico");
        else void puerto.descubrimiento.comprobar(cli, false);
      }
      if (trabajo) avisar.current();
      if (trabajo && rondas < RONDAS_REINTENTO) reloj = setTimeout(ronda, PERIODO_REINTENTO_MS);
    };
    reloj = setTimeout(ronda, PERIODO_REINTENTO_MS);
    return () => {
      if (reloj !== null) clearTimeout(reloj);
    };
  }, [agenteId, puerto, avisar]);

  const elegir = async (cli: Motor): Promise<void> => {
    if (agenteId === null) return;
    eligioElDueno.current = true;
    setElegido(cli);
    setErrorAmigable(false);
    puerto.estadoIa.seleccionar(cli);
    try {
      await puerto.guardar(agenteId, cli);
    } catch {
      setErrorAmigable(true);
      if (!continuar) return;
    }
    await puerto.comprobar(cli, "automatico");
    avisar.current();
  };

  const revisar = (cli: Motor): void => {
    const estado = estadoTarjeta(cli, seleccion, descubiertos[cli]);
    const esElegido = seleccionado && seleccion.cli === cli;
    if (estado === "sin_cupo") {
      rescatar(cli, !esElegido);
    } else if (esElegido && recuperando(seleccion)) {
      rescatar(cli, false);
    } else if (esElegido) {
      void puerto.comprobar(cli, "reintento").then(() => avisar.current());
    } else {
      void puerto.descubrimiento.comprobar(cli, true);
    }
  };

  const comprobando = seleccionado && seleccion.fase === "comprobando";
  const nombreSel = NOMBRE_MOTOR[seleccion.cli];
  const preparado = seleccionado && listo(seleccion);

  return (
    <div className="guia-motor">
      {continuar && <p>{t("activacion.motor.intro")}</p>}
      <details
        className="guia-ayuda-ia"
        onKeyDown={(e) => {
          // Escape folds the help away and leaves the focus on its heading.
          if (e.key !== "Escape" || !e.currentTarget.open) return;
          e.currentTarget.open = false;
          e.currentTarget.querySelector("summary")?.focus();
        }}
      >
        <summary>{t("ia.guia.titulo")}</summary>
        <p>{t("ia.guia.intro")}</p>
        <ol>
          <li>{t("ia.guia.paso1")}</li>
          <li>{t("ia.guia.paso2", { entrar: t("activacion.motor.conectar") })}</li>
          <li>{t("ia.guia.paso3", { revisar: t("ia.guia.revisar") })}</li>
          <li>{t("ia.guia.paso4")}</li>
        </ol>
      </details>
      <fieldset className="guia-tarjetas">
        <legend>{t("activacion.motor.cual")}</legend>
        {MOTORES.map((cli) => {
          const d = descubiertos[cli];
          const estado = estadoTarjeta(cli, seleccion, d);
          const accion = accionTarjeta(estado);
          const nombre = NOMBRE_MOTOR[cli];
          // Until the agent is there a pick would have nowhere to be saved, so the cards wait for it.
          const deshabilitado =
            agenteId === null ||
            estado === "ausente" ||
            (estado === "buscando" && d.instalado !== true) ||
            (!continuar && comprobando);
          const sinCupo = estado === "sin_cupo";
          return (
            <div key={cli} className="guia-tarjeta-ia" data-motor={cli} data-estado={estado}>
              <label
                className="guia-tarjeta-ia-cabeza"
                title={continuar ? undefined : t("admin.agente.afuera.modeloIa")}
              >
                <span className={`guia-logo guia-logo-${cli}`} aria-hidden="true" />
                <input
                  type="radio"
                  name="guia-motor"
                  value={cli}
                  checked={elegido === cli}
                  disabled={deshabilitado}
                  onChange={() => void elegir(cli)}
                />
                <strong>{nombre}</strong>
              </label>
              <p className="guia-estado-ia">{t(`ia.guia.estados.${estado}`, { motor: nombre })}</p>
              <p className="guia-nota">
                {t(`ia.cuentas.${cli}.texto`)}{" "}
                <button type="button" className="guia-enlace" onClick={() => abrirEnlace(PLANES_MOTOR[cli])}>
                  {t("ia.cuentas.planes")}
                </button>
              </p>
              {accion === "instalador" && (
                <Instalador
                  motor={cli}
                  puerto={puerto}
                  alInstalar={() =>
                    void (seleccion.cli === cli && seleccionado
                      ? puerto.comprobar(cli, "reintento")
                      : puerto.descubrimiento.comprobar(cli, true))
                  }
                />
              )}
              {accion === "sesion" && (
                <CajaSesion
                  motor={cli}
                  puerto={puerto}
                  abrirEnlace={abrirEnlace}
                  alTerminar={() =>
                    void (seleccion.cli === cli && seleccionado
                      ? puerto.comprobar(cli, "reintento")
                      : puerto.descubrimiento.comprobar(cli, true))
                  }
                />
              )}
              {accion === "revisar" && (
                <>
                  {sinCupo && <p className="guia-nota">{t("ia.guia.pruebaCupo", { motor: nombre })}</p>}
                  <button
                    type="button"
                    className={"guia-boton" + (estado !== "disponible" ? " guia-primario" : "")}
                    disabled={comprobando || rescatando !== null}
                    onClick={() => revisar(cli)}
                  >
                    {t(sinCupo ? "ia.guia.probarRespuesta" : "ia.guia.revisar")}
                  </button>
                </>
              )}
            </div>
          );
        })}
      </fieldset>
      <div className="guia-estados" role="status">
        {comprobando && <p>{t("activacion.motor.probando", { motor: nombreSel })}</p>}
        {rescatando !== null && <p>{t("activacion.motor.rescatando", { motor: NOMBRE_MOTOR[rescatando] })}</p>}
        {(errorAmigable || (seleccionado && seleccion.fase === "error")) && (
          <p className="guia-advertencia">{t("activacion.motor.errorAmigable")}</p>
        )}
      </div>
      {continuar && (
        <>
          <button
            type="button"
            className={"guia-boton" + (preparado ? " guia-primario" : "")}
            disabled={elegido === null}
            onClick={() => {
              if (elegido === null) return;
              const motor = NOMBRE_MOTOR[elegido];
              continuar(
                t(preparado ? "activacion.guia.guardado.motor" : "activacion.guia.guardado.motorSinIa", { motor }),
              );
            }}
          >
            {elegido === null
              ? t("activacion.motor.elegir")
              : preparado
                ? t("activacion.motor.continuar")
                : t("activacion.motor.continuarSinIa")}
          </button>
          <p className="guia-nota">{t("activacion.motor.nota")}</p>
        </>
      )}
    </div>
  );
}
