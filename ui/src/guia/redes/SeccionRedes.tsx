// The "LinkedIn y TikTok" section under the channel tiles: each network's offer and linked accounts, connecting one
// in the browser and waiting for its outcome, the chooser of pages a network handed over, and unlinking.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { PuertoSocial } from "../../nube/redes";
import { NOMBRE_RED, REDES_SOCIALES, type CuentaSocial, type RedSocial } from "../../nube/redesListado";
import {
  avisoOferta,
  avisosEleccion,
  claveEstadoCuenta,
  conectadasDe,
  enModoPrueba,
  fechaLegible,
  lecturaDe,
  PERIODO_REDES_MS,
  pistaCuenta,
  vuelta,
  VUELTAS_DEMORADO,
  type Aviso,
  type Espera,
  type Lectura,
} from "./estadoRedes";
import "./redes.css";

export interface PropsSeccionRedes {
  readonly puerto: PuertoSocial;
  readonly irACuenta: () => void;
}

const TIPO: Readonly<Record<RedSocial, string>> = {
  linkedin: "activacion.redes.tipo.linkedin",
  tiktok: "activacion.redes.tipo.tiktok",
};

export function SeccionRedes({ puerto, irACuenta }: PropsSeccionRedes) {
  const { t, i18n } = useTranslation();
  const [lectura, setLectura] = useState<Lectura>({ tipo: "leyendo" });
  const [espera, setEspera] = useState<Espera>({ tipo: "quieta" });
  const [avisos, setAvisos] = useState<readonly Aviso[]>([]);
  const [ocupada, setOcupada] = useState(false);
  const [marcadas, setMarcadas] = useState<{ eleccion: string; ids: ReadonlySet<string> }>({
    eleccion: "",
    ids: new Set(),
  });
  const [preguntaNinguna, setPreguntaNinguna] = useState(false);
  const [aDesvincular, setADesvincular] = useState<CuentaSocial | null>(null);
  const numeroLectura = useRef(0);
  const numeroEspera = useRef(0);
  const vivo = useRef(true);
  useEffect(
    () => () => {
      vivo.current = false;
    },
    [],
  );

  const cargar = useCallback(() => {
    const mio = ++numeroLectura.current;
    void puerto.lista().then((r) => {
      if (vivo.current && mio === numeroLectura.current) setLectura(lecturaDe(r));
    });
  }, [puerto]);
  useEffect(() => cargar(), [cargar]);

  function leer(): void {
    setLectura({ tipo: "leyendo" });
    cargar();
  }

  const lista = lectura.tipo === "lista" ? lectura : null;
  const soloLectura = lista?.soloLectura === true;

  async function conectar(red: RedSocial): Promise<void> {
    if (!lista || soloLectura || espera.tipo !== "quieta" || !lista.redes[red]?.puedeConectar) return;
    const mia = ++numeroEspera.current;
    const antes = conectadasDe(lista.cuentas, red);
    setAvisos([]);
    setEspera({ tipo: "iniciando", red });
    const tema = document.documentElement.getAttribute("data-theme") === "dark" ? "dark" : "light";
    const fallar = (clase: string | null) => {
      if (!vivo.current || mia !== numeroEspera.current) return;
      setEspera({ tipo: "quieta" });
      if (clase === "sin_sesion") setLectura({ tipo: "sin_sesion" });
      else setAvisos([{ clave: "activacion.redes.aviso.noInicio", valores: { red: NOMBRE_RED[red] }, tono: "aviso" }]);
    };
    try {
      const prov = await puerto.provisionar();
      if (!prov.ok) return fallar(prov.clase);
      const inicio = await puerto.iniciar(red, i18n.language, tema);
      if (!inicio.ok) return fallar(inicio.clase);
      await puerto.abrirEnNavegador(inicio.url);
      if (!vivo.current || mia !== numeroEspera.current) return;
      setEspera({
        tipo: "esperando",
        red,
        antes,
        vueltas: 0,
        demorado: false,
        ...(inicio.idIntento === undefined ? {} : { idIntento: inicio.idIntento }),
      });
    } catch {
      fallar(null);
    }
  }

  // The wait: one round every period while not late; a newer action voids the answer of a round under way.
  const esperando = espera.tipo === "esperando" && !espera.demorado ? espera : null;
  useEffect(() => {
    if (!esperando) return;
    const reloj = setTimeout(() => {
      const mia = ++numeroEspera.current;
      void (async () => {
        const l = await puerto.lista();
        // A round whose listing failed counts as a round whatever the outcome, so the outcome is not asked.
        const d = l.ok && esperando.idIntento !== undefined ? await puerto.desenlace(esperando.idIntento) : null;
        if (!vivo.current || mia !== numeroEspera.current) return;
        const v = vuelta(esperando, l, d);
        setEspera(v.espera);
        if (v.lectura) {
          ++numeroLectura.current;
          setLectura(v.lectura);
        }
        if (v.avisos) setAvisos(v.avisos);
      })();
    }, PERIODO_REDES_MS);
    return () => clearTimeout(reloj);
  }, [esperando, puerto]);

  const eleccion = !soloLectura ? lista?.elecciones[0] : undefined;
  const elegidas = eleccion && marcadas.eleccion === eleccion.id ? marcadas.ids : new Set<string>();

  async function enviarEleccion(ids: readonly string[]): Promise<void> {
    if (!eleccion) return;
    setOcupada(true);
    setPreguntaNinguna(false);
    const r = await puerto.elegir(eleccion.id, ids);
    if (!vivo.current) return;
    setOcupada(false);
    setAvisos(avisosEleccion(r, ids, new Map(eleccion.opciones.map((o) => [o.id, o.nombre]))));
    if (!r.ok && r.clase === "sin_sesion") setLectura({ tipo: "sin_sesion" });
    else leer();
  }

  async function desvincular(c: CuentaSocial): Promise<void> {
    setADesvincular(null);
    setOcupada(true);
    const r = await puerto.desvincular(c.id);
    if (!vivo.current) return;
    setOcupada(false);
    if (!r.ok) {
      if (r.clase === "sin_sesion") return setLectura({ tipo: "sin_sesion" });
      setAvisos([{ clave: "activacion.redes.desvincular.fallo", tono: "aviso" }]);
    }
    leer();
  }

  const bloqueoConectar = ocupada || espera.tipo !== "quieta";
  const idioma = i18n.language;

  return (
    <section className="guia-redes" aria-label={t("activacion.redes.titulo")}>
      <p className="guia-titulo-seccion">{t("activacion.redes.titulo")}</p>
      {lectura.tipo === "leyendo" && (
        <p className="guia-nota" role="status">
          {t("activacion.redes.leyendo")}
        </p>
      )}
      {lectura.tipo === "sin_sesion" && (
        <div className="guia-error" role="alert">
          <p>{t("activacion.nube.sinSesion")}</p>
          <button type="button" className="guia-boton" onClick={irACuenta}>
            {t("activacion.nube.renovar")}
          </button>
        </div>
      )}
      {lectura.tipo === "fallo" && (
        <div className="guia-error" role="alert">
          <p>{t("activacion.redes.fallo")}</p>
          <button type="button" className="guia-boton" onClick={leer}>
            {t("activacion.redes.reintentar")}
          </button>
        </div>
      )}
      {(lista || lectura.tipo === "sin_oferta") &&
        REDES_SOCIALES.map((red) => {
          const oferta = lista?.redes[red];
          const nombre = NOMBRE_RED[red];
          const puede = oferta?.puedeConectar === true && !soloLectura && lista !== null;
          const cuentas = lista?.cuentas.filter((c) => c.red === red) ?? [];
          const aviso = avisoOferta(oferta);
          const desde = fechaLegible(oferta?.revisionDesde ?? null, idioma);
          const suya = espera.tipo !== "quieta" && espera.red === red;
          return (
            <div key={red} className="redes-red" data-red={red}>
              <div className="redes-cabecera">
                <span className={`guia-logo guia-logo-${red}`} aria-hidden="true" />
                <strong>{nombre}</strong>
                <small>{t(`activacion.redes.descripcion.${red}`)}</small>
                {puede && (
                  <button
                    type="button"
                    className="guia-boton"
                    data-conectar={red}
                    disabled={bloqueoConectar}
                    onClick={() => void conectar(red)}
                  >
                    {espera.tipo === "iniciando" && espera.red === red
                      ? t("activacion.redes.conectando")
                      : t("activacion.redes.conectar", { red: nombre })}
                  </button>
                )}
              </div>
              {aviso === "revision" && (
                <p className="guia-nota" data-oferta="revision">
                  <strong>{t("activacion.redes.revision.titulo", { red: nombre })}</strong>{" "}
                  {t("activacion.redes.revision.texto", { red: nombre })}
                  {desde && <> {t("activacion.redes.revision.desde", { fecha: desde })}</>}
                </p>
              )}
              {aviso === "proximamente" && (
                <p className="guia-nota" data-oferta="proximamente">
                  <strong>{t("activacion.redes.proximamente.titulo")}</strong>{" "}
                  {t("activacion.redes.proximamente.texto")}
                </p>
              )}
              {enModoPrueba(oferta) && <p className="guia-nota">{t("activacion.redes.modoPrueba")}</p>}
              {cuentas.length > 0 && (
                <ul className="redes-cuentas">
                  {cuentas.map((c) => {
                    const pista = pistaCuenta(c, idioma);
                    return (
                      <li key={c.id} data-cuenta={c.id} data-estado={c.estado}>
                        <strong>{c.nombre}</strong> <span className="guia-insignia">{t(claveEstadoCuenta(c))}</span>
                        <small>
                          {t(TIPO[red])}
                          {c.usuario && ` · ${c.usuario}`}
                        </small>
                        {pista && <small>{t(pista.clave, pista.valores)}</small>}
                        {!soloLectura && (
                          <span className="redes-acciones">
                            {c.estado !== "connected" && puede && (
                              <button
                                type="button"
                                className="guia-enlace"
                                disabled={bloqueoConectar}
                                onClick={() => void conectar(red)}
                              >
                                {t("activacion.redes.reconectar")}
                              </button>
                            )}
                            <button
                              type="button"
                              className="guia-enlace"
                              disabled={ocupada}
                              onClick={() => setADesvincular(c)}
                            >
                              {t("activacion.redes.desvincular.accion")}
                            </button>
                          </span>
                        )}
                        {aDesvincular?.id === c.id && (
                          <div className="redes-confirmar" role="group">
                            <p>{t("activacion.redes.desvincular.pregunta", { nombre: c.nombre, red: nombre })}</p>
                            <button
                              type="button"
                              className="guia-boton canales-peligro"
                              onClick={() => void desvincular(c)}
                            >
                              {t("activacion.redes.desvincular.accion")}
                            </button>
                            <button type="button" className="guia-boton" onClick={() => setADesvincular(null)}>
                              {t("activacion.redes.desvincular.cancelar")}
                            </button>
                          </div>
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
              {cuentas.length === 0 && puede && !suya && (
                <p className="guia-nota">{t("activacion.redes.sinCuentas", { red: nombre })}</p>
              )}
              {suya && espera.tipo === "esperando" && (
                <div className="redes-espera" role="status">
                  {espera.demorado ? (
                    <>
                      <p>
                        {t("activacion.redes.demorado", { segundos: (PERIODO_REDES_MS * VUELTAS_DEMORADO) / 1_000 })}
                      </p>
                      <button
                        type="button"
                        className="guia-boton"
                        onClick={() => setEspera({ ...espera, vueltas: 0, demorado: false })}
                      >
                        {t("activacion.redes.comprobarAhora")}
                      </button>
                      <button
                        type="button"
                        className="guia-boton"
                        onClick={() => {
                          ++numeroEspera.current;
                          setEspera({ tipo: "quieta" });
                          setAvisos([{ clave: "activacion.redes.aviso.nada", tono: "info" }]);
                          leer();
                        }}
                      >
                        {t("activacion.redes.dejarDeEsperar")}
                      </button>
                    </>
                  ) : (
                    <p>{t("activacion.redes.esperando", { red: nombre, segundos: PERIODO_REDES_MS / 1_000 })}</p>
                  )}
                </div>
              )}
            </div>
          );
        })}
      {eleccion && (
        <fieldset className="redes-eleccion" data-eleccion={eleccion.id}>
          <legend>{t("activacion.redes.elegir.titulo")}</legend>
          <p>{t("activacion.redes.elegir.pista", { red: NOMBRE_RED[eleccion.red] })}</p>
          {eleccion.opciones.map((o) => (
            <label key={o.id} className="redes-opcion">
              <input
                type="checkbox"
                checked={elegidas.has(o.id)}
                disabled={ocupada}
                onChange={() => {
                  const ids = new Set(elegidas);
                  if (ids.has(o.id)) ids.delete(o.id);
                  else ids.add(o.id);
                  setMarcadas({ eleccion: eleccion.id, ids });
                }}
              />
              {o.nombre}
              {o.usuario && <small> · {o.usuario}</small>}
            </label>
          ))}
          {preguntaNinguna ? (
            <div className="redes-confirmar" role="group">
              <p>{t("activacion.redes.elegir.pregunta", { red: NOMBRE_RED[eleccion.red] })}</p>
              <button type="button" className="guia-boton" disabled={ocupada} onClick={() => void enviarEleccion([])}>
                {t("activacion.redes.elegir.confirmarNinguna")}
              </button>
              <button type="button" className="guia-boton" onClick={() => setPreguntaNinguna(false)}>
                {t("activacion.redes.elegir.cancelar")}
              </button>
            </div>
          ) : (
            <div className="redes-acciones">
              <button
                type="button"
                className="guia-boton guia-primario"
                disabled={ocupada || elegidas.size === 0}
                onClick={() => void enviarEleccion([...elegidas])}
              >
                {t("activacion.redes.elegir.conectar")}
              </button>
              <button type="button" className="guia-boton" disabled={ocupada} onClick={() => setPreguntaNinguna(true)}>
                {t("activacion.redes.elegir.botonNinguna")}
              </button>
            </div>
          )}
        </fieldset>
      )}
      {avisos.map((a) => (
        <p
          key={a.clave}
          className={a.tono === "exito" ? "guia-exito" : a.tono === "aviso" ? "guia-advertencia" : "guia-nota"}
          data-aviso={a.clave}
          role={a.tono === "aviso" ? "alert" : "status"}
        >
          {t(a.clave, a.valores)}
        </p>
      ))}
    </section>
  );
}
