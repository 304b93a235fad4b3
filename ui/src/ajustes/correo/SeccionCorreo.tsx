// The "correo" section of the settings window: the owner's own outgoing e-mail account, checked here before it is
// saved, saved by the core (which seals the password), tested with a real message and forgotten on request.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { Guardia } from "../../marco/guardia";
import {
  campoFaltante,
  claveDesenlace,
  conPuerto,
  CUENTA_POR_DEFECTO,
  distintas,
  esOtraCuenta,
  PUERTOS_RAPIDOS,
  type CampoCorreo,
  type CuentaCorreo,
  type Seguridad,
} from "./cuenta";
import type { DesenlacePrueba, PuertoCorreo } from "./puerto";

import "./correo.css";

type Fase = "leyendo" | "listo" | "guardando" | "probando";
const SEGURIDADES: readonly Seguridad[] = ["starttls", "tls", "ninguna"];

export interface PropsSeccionCorreo {
  readonly puerto: PuertoCorreo;
  readonly guardia: Guardia;
  /** Reports a raw failure to the core's log; the screen shows only its own text. */
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

export function SeccionCorreo({ puerto, guardia, registrarFallo }: PropsSeccionCorreo) {
  const { t } = useTranslation();
  const [fase, setFase] = useState<Fase>("leyendo");
  const [cuenta, setCuenta] = useState<CuentaCorreo>(CUENTA_POR_DEFECTO);
  const [base, setBase] = useState<CuentaCorreo>(CUENTA_POR_DEFECTO);
  const [contrasena, setContrasena] = useState("");
  const [tieneContrasena, setTieneContrasena] = useState(false);
  const [probadoEn, setProbadoEn] = useState("");
  const [desenlace, setDesenlace] = useState<DesenlacePrueba | null>(null);
  const [faltante, setFaltante] = useState<CampoCorreo | null>(null);
  const [fallo, setFallo] = useState(false);
  const [aviso, setAviso] = useState<"guardado" | "olvidado" | null>(null);
  const [confirmando, setConfirmando] = useState(false);
  const montada = useRef(true);

  useEffect(() => {
    montada.current = true;
    puerto.leer().then(
      (r) => {
        if (!montada.current) return;
        const leida = r.cuenta ?? CUENTA_POR_DEFECTO;
        setCuenta(leida);
        setBase(leida);
        setTieneContrasena(r.tieneContrasena);
        setProbadoEn(r.probadoEn);
        setFase("listo");
      },
      (e: unknown) => {
        if (!montada.current) return;
        registrarFallo("correo_leer", e);
        setFallo(true);
        setFase("listo");
      },
    );
    return () => {
      montada.current = false;
    };
  }, [puerto, registrarFallo]);

  const sucio = distintas(cuenta, base) || contrasena !== "";
  const ocupado = fase !== "listo";
  const otraCuenta = esOtraCuenta(tieneContrasena, base, cuenta);

  async function guardar(): Promise<boolean> {
    const c = cuenta;
    const clave = contrasena;
    const falta = campoFaltante(c);
    if (falta) {
      setFaltante(falta);
      return false;
    }
    setFase("guardando");
    setFallo(false);
    try {
      await puerto.guardar(c, clave === "" ? null : clave);
    } catch (e) {
      registrarFallo("correo_guardar", e);
      if (montada.current) {
        setFallo(true);
        setFase("listo");
      }
      return false;
    }
    if (montada.current) {
      setBase(c);
      if (clave !== "") setTieneContrasena(true);
      setContrasena("");
      setAviso("guardado");
      setFase("listo");
    }
    return true;
  }

  // Reported after every render, so the guard's save always sees what is on screen.
  useEffect(() => {
    guardia.informar(sucio, guardar);
  });
  useEffect(() => () => guardia.informar(false), [guardia]);

  function editar(nueva: CuentaCorreo) {
    setCuenta(nueva);
    setDesenlace(null);
    setFaltante(null);
    setFallo(false);
    setAviso(null);
  }

  async function probar() {
    setFase("probando");
    setFallo(false);
    setAviso(null);
    setDesenlace(null);
    try {
      const r = await puerto.probar(
        cuenta,
        contrasena === "" ? null : contrasena,
        t("config.correo.prueba.asunto"),
        t("config.correo.prueba.cuerpo", { destino: cuenta.avisoA }),
      );
      if (!montada.current) return;
      setDesenlace(r);
      if (r.codigo === "falta" && r.campo !== "") setFaltante(r.campo as CampoCorreo);
    } catch (e) {
      registrarFallo("correo_probar", e);
      if (montada.current) setFallo(true);
    }
    if (montada.current) setFase("listo");
  }

  async function olvidar() {
    setConfirmando(false);
    setFase("guardando");
    setFallo(false);
    try {
      await puerto.olvidar();
    } catch (e) {
      registrarFallo("correo_olvidar", e);
      if (montada.current) {
        setFallo(true);
        setFase("listo");
      }
      return;
    }
    if (!montada.current) return;
    setCuenta(CUENTA_POR_DEFECTO);
    setBase(CUENTA_POR_DEFECTO);
    setContrasena("");
    setTieneContrasena(false);
    setProbadoEn("");
    setDesenlace(null);
    setAviso("olvidado");
    setFase("listo");
  }

  function campo(nombre: CampoCorreo, control: ReactNode, extra?: ReactNode) {
    return (
      <div className="correo-campo" data-campo={nombre} data-falta={faltante === nombre ? "si" : undefined}>
        <label htmlFor={`correo-${nombre}`}>{t(`config.correo.campos.${nombre}`)}</label>
        {control}
        {extra}
        <small>{t(`config.correo.ayudas.${nombre}`)}</small>
        {faltante === nombre && (
          <small role="alert" className="correo-falta">
            {t("config.correo.faltaCampo")}
          </small>
        )}
      </div>
    );
  }

  function entrada(nombre: "servidor" | "usuario" | "remitente" | "nombre" | "avisoA", tipo = "text") {
    return campo(
      nombre,
      <input
        id={`correo-${nombre}`}
        type={tipo}
        value={cuenta[nombre]}
        placeholder={t(`config.correo.marcadores.${nombre}`)}
        spellCheck={false}
        autoComplete="off"
        disabled={ocupado}
        aria-invalid={faltante === nombre ? true : undefined}
        onChange={(e) => editar({ ...cuenta, [nombre]: e.target.value })}
      />,
    );
  }

  const sinContrasenaUtil = contrasena === "" && (!tieneContrasena || otraCuenta) && cuenta.seguridad !== "ninguna";
  const puedeOlvidar = tieneContrasena || distintas(cuenta, CUENTA_POR_DEFECTO);
  const nombreSeguridad = (s: Seguridad) => t(`config.correo.seguridades.${s}`);

  return (
    <section className="correo" aria-busy={ocupado ? true : undefined}>
      <p className="correo-propia">{t("config.correo.propia")}</p>
      {fase === "leyendo" && <p>{t("config.correo.leyendo")}</p>}
      <fieldset disabled={fase === "leyendo"}>
        <legend>{t("config.correo.grupos.servidor")}</legend>
        {entrada("servidor")}
        {campo(
          "puerto",
          <input
            id="correo-puerto"
            type="number"
            min={1}
            max={65535}
            value={cuenta.puerto === 0 ? "" : String(cuenta.puerto)}
            placeholder={t("config.correo.marcadores.puerto")}
            disabled={ocupado}
            aria-invalid={faltante === "puerto" ? true : undefined}
            onChange={(e) => editar(conPuerto(cuenta, e.target.value))}
          />,
          <span className="correo-atajos">
            {PUERTOS_RAPIDOS.map((p) => (
              <button key={p} type="button" disabled={ocupado} onClick={() => editar(conPuerto(cuenta, String(p)))}>
                {p}
              </button>
            ))}
          </span>,
        )}
        {campo(
          "seguridad",
          <select
            id="correo-seguridad"
            value={cuenta.seguridad}
            disabled={ocupado}
            onChange={(e) => editar({ ...cuenta, seguridad: e.target.value as Seguridad })}
          >
            {SEGURIDADES.map((s) => (
              <option key={s} value={s}>
                {nombreSeguridad(s)}
              </option>
            ))}
          </select>,
          <small>{t(`config.correo.seguridadAyuda.${cuenta.seguridad}`)}</small>,
        )}
        {cuenta.seguridad === "ninguna" && (
          <p role="alert" className="correo-advertencia">
            {t("config.correo.sinCifradoAviso")}
          </p>
        )}
      </fieldset>
      <fieldset disabled={fase === "leyendo"}>
        <legend>{t("config.correo.grupos.credenciales")}</legend>
        {entrada("usuario")}
        <div className="correo-campo">
          <label htmlFor="correo-contrasena">{t("config.correo.campos.contrasena")}</label>
          <input
            id="correo-contrasena"
            type="password"
            value={contrasena}
            placeholder={t(
              tieneContrasena ? "config.correo.contrasenaConservar" : "config.correo.marcadores.contrasena",
            )}
            spellCheck={false}
            autoComplete="off"
            disabled={ocupado}
            onChange={(e) => {
              setContrasena(e.target.value);
              editar(cuenta);
            }}
          />
          {tieneContrasena && !otraCuenta && <small>{t("config.correo.contrasenaGuardada")}</small>}
          {otraCuenta && (
            <small role="alert" className="correo-advertencia">
              {t("config.correo.contrasenaOtraCuenta")}
            </small>
          )}
          {sinContrasenaUtil && <small>{t("config.correo.faltaContrasena")}</small>}
        </div>
      </fieldset>
      <fieldset disabled={fase === "leyendo"}>
        <legend>{t("config.correo.grupos.mensaje")}</legend>
        {entrada("remitente", "email")}
        {entrada("nombre")}
        {entrada("avisoA", "email")}
      </fieldset>

      <div className="correo-botones">
        <button type="button" disabled={!sucio || ocupado} onClick={() => void guardar()}>
          {fase === "guardando" ? t("config.correo.guardando") : t("config.correo.guardar")}
        </button>
        <button type="button" disabled={ocupado || campoFaltante(cuenta) !== null} onClick={() => void probar()}>
          {fase === "probando" ? t("config.correo.probando") : t("config.correo.probar")}
        </button>
        {puedeOlvidar && !confirmando && (
          <button type="button" className="peligro" disabled={ocupado} onClick={() => setConfirmando(true)}>
            {t("config.correo.olvidar")}
          </button>
        )}
      </div>
      {confirmando && (
        <div
          className="correo-confirmar"
          role="group"
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              setConfirmando(false);
            }
          }}
        >
          <p>{t("config.correo.confirmarOlvidar")}</p>
          <button type="button" className="peligro" onClick={() => void olvidar()}>
            {t("config.correo.olvidar")}
          </button>
          <button type="button" onClick={() => setConfirmando(false)} autoFocus>
            {t("admin.marco.confirmacion.cancelar")}
          </button>
        </div>
      )}
      <p className="correo-explica">{t("config.correo.pruebaExplica")}</p>

      {aviso && <p role="status">{t(`config.correo.${aviso}`)}</p>}
      {fallo && (
        <p role="alert" className="correo-fallo">
          {t("config.correo.fallo", { detalle: t("comun.errorDetalleSeguro") })}
        </p>
      )}
      {desenlace && (
        <div
          role="status"
          className={desenlace.codigo === "ok" ? "correo-desenlace correo-desenlace-ok" : "correo-desenlace"}
          data-codigo={desenlace.codigo}
        >
          <strong>
            {t(`config.correo.desenlace.${claveDesenlace(desenlace.codigo)}`, { destino: cuenta.avisoA })}
          </strong>
          <p>{t(`config.correo.queHacer.${claveDesenlace(desenlace.codigo)}`)}</p>
          {desenlace.sospechaPuerto && (
            <p>
              {t("config.correo.sospechaPuerto", {
                puerto: cuenta.puerto,
                seguridad: nombreSeguridad(cuenta.seguridad),
              })}
            </p>
          )}
          {desenlace.codigo !== "ok" && desenlace.detalle !== "" && <pre>{desenlace.detalle}</pre>}
        </div>
      )}
      {!desenlace && probadoEn !== "" && <p>{t("config.correo.probadoEn", { cuando: probadoEn })}</p>}
    </section>
  );
}
