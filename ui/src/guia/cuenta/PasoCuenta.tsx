// The activation guide's account step: the business's account on this computer, confirmed by a six-digit code sent
// to the owner's e-mail, which also opens the cloud session the cloud channels need; the same screen renews that
// session when it is missing or expired. No password is created.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";

import { normalizarDatos, type DatosCuenta } from "../../nube/cuenta";
import type { PuertoCuenta } from "../../nube/puertoCuenta";
import { useUltimo } from "../ultimo";
import { CajasCodigo } from "./CajasCodigo";
import {
  avisoSesion,
  cambiosSinGuardar,
  DIGITOS_CODIGO,
  esperaSegundos,
  fase as faseDe,
  LARGOS,
  MEMORIA_INICIAL,
  motivoSeguir,
  pedidoActual,
  puedeGuardarCambios,
  puedePedirCodigo,
  puedeVerificar,
  restanteMs,
  sinGuardar,
  textoRestante,
  type ErrorCuenta,
  type MemoriaCuenta,
} from "./estadoCuenta";
import "./cuenta.css";

export interface PropsPasoCuenta {
  readonly puerto: PuertoCuenta;
  /** Renames the agent, or creates it with that name. */
  readonly ponerNombreAgente: (nombre: string) => Promise<void>;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  readonly onCambio: () => void;
  readonly onContinuar: () => void;
  readonly avisarSucio: (sucio: boolean) => void;
  /** A cloud window asked for a renewed session before coming back. */
  readonly renovacionPedida?: boolean;
  readonly alRenovar?: () => void;
  /** The page's clock. */
  readonly ahora?: () => number;
}

const PERIODO_CONTADOR_MS = 500;
const CLASES_CON_TEXTO = ["sin_red", "codigo_invalido", "demasiados_intentos", "rechazado", "servidor", "inesperado"];

const textoFallo = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function PasoCuenta(props: PropsPasoCuenta) {
  const { puerto, registrarFallo, renovacionPedida = false } = props;
  const ahora = props.ahora ?? Date.now;
  const { t } = useTranslation();
  // The screen's memory lives in a ref that every step of a flow reads and writes at once, mirrored into state for
  // drawing: a flow's later step must see what its earlier step wrote, before any render.
  const memoria = useRef<MemoriaCuenta>(MEMORIA_INICIAL);
  const [m, setM] = useState<MemoriaCuenta>(MEMORIA_INICIAL);
  const token = useRef<string | null>(null);
  const intentado = useRef<string | null>(null);
  const medicion = useRef(0);
  const renovacionAvisada = useRef(false);
  const [volverADatos, setVolverADatos] = useState(false);
  const [, setPulso] = useState(0);
  const [nombreAgente, setNombreAgente] = useState("");
  const [nombreGuardado, setNombreGuardado] = useState("");
  const [falloNombre, setFalloNombre] = useState(false);
  const vigentes = useUltimo(props);

  function medirSesion(): void {
    const mia = ++medicion.current;
    actualizar((x) => ({ ...x, sesionNube: "midiendo" }));
    void puerto
      .medirSesion()
      .catch(() => "no_se_sabe" as const)
      .then((sesionNube) => {
        if (mia !== medicion.current) return;
        actualizar((x) => ({ ...x, sesionNube }));
        if (memoria.current.renovada && sesionNube === "vigente" && !renovacionAvisada.current) {
          renovacionAvisada.current = true;
          vigentes.current.alRenovar?.();
        }
      });
  }

  function actualizar(f: (x: MemoriaCuenta) => MemoriaCuenta): void {
    const previa = memoria.current;
    const nueva = f(previa);
    memoria.current = nueva;
    setM(nueva);
    if (faseDe(previa) !== "verificado" && faseDe(nueva) === "verificado") medirSesion();
  }

  /** Reads the saved account; `vigente` says whether its answer is still wanted. */
  function cargar(vigente: () => boolean = () => true): void {
    puerto.leer().then(
      (cuenta) => {
        if (!vigente()) return;
        actualizar((x) => {
          if (!cuenta) return { ...x, lectura: "lista", datos: x.datos, guardada: null, verificacion: null };
          const datos = { nombre: cuenta.nombre, email: cuenta.email, empresa: cuenta.empresa, sitio: cuenta.sitio };
          const { verificadoEn, remotoId } = cuenta;
          return {
            ...x,
            lectura: "lista",
            datos,
            guardada: normalizarDatos(datos),
            verificacion:
              verificadoEn !== null && remotoId !== null
                ? { email: normalizarDatos(datos).email, remotoId, en: Date.parse(verificadoEn) }
                : null,
          };
        });
      },
      (fallo: unknown) => {
        if (!vigente()) return;
        registrarFallo("activacion_cuenta_leer", fallo);
        actualizar((x) => ({ ...x, lectura: "fallo" }));
      },
    );
  }

  useEffect(() => {
    let vivo = true;
    cargar(() => vivo);
    return () => {
      vivo = false;
    };
    // Once per display: a retry is the owner's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const fase = faseDe(m);
  const restante = restanteMs(m, ahora());
  const corriendo = restante !== null && restante > 0;
  useEffect(() => {
    if (!corriendo) return;
    const reloj = setInterval(() => setPulso((n) => n + 1), PERIODO_CONTADOR_MS);
    return () => clearInterval(reloj);
  }, [corriendo]);

  const sucio = sinGuardar(m, ahora(), nombreAgente.trim() !== "" && nombreAgente !== nombreGuardado);
  useEffect(() => vigentes.current.avisarSucio(sucio), [sucio, vigentes]);

  function mostrarError(error: ErrorCuenta, x: MemoriaCuenta): MemoriaCuenta {
    if (error.motivo !== "") registrarFallo("activacion_cuenta", error.motivo);
    return { ...x, error };
  }

  async function pedirCodigo(): Promise<void> {
    const x = memoria.current;
    if (x.enVuelo !== "ninguno" || !puedePedirCodigo(x, ahora())) return;
    const email = normalizarDatos(x.datos).email;
    actualizar((y) => ({ ...y, enVuelo: "pidiendo", error: null, renovada: false }));
    let error: ErrorCuenta | null = null;
    try {
      const r = await puerto.pedirCodigo(email);
      if (!r.ok) error = { motivo: r.motivo, clase: r.clase };
    } catch (fallo) {
      error = { motivo: `No pude enviarte el código: ${textoFallo(fallo)}`, clase: null };
    }
    if (error) {
      const e = error;
      actualizar((y) => mostrarError(e, { ...y, enVuelo: "ninguno" }));
      return;
    }
    intentado.current = null;
    setVolverADatos(false);
    actualizar((y) => ({ ...y, enVuelo: "ninguno", pedido: { email, en: ahora() }, codigo: "" }));
  }

  async function verificar(): Promise<void> {
    const x = memoria.current;
    if (!puedeVerificar(x, ahora())) return;
    const email = normalizarDatos(x.datos).email;
    intentado.current = `${x.pedido?.en}:${x.codigo}`;
    actualizar((y) => ({ ...y, enVuelo: "verificando", error: null }));
    let v: Awaited<ReturnType<PuertoCuenta["verificar"]>>;
    try {
      v = await puerto.verificar(email, x.codigo);
    } catch (fallo) {
      v = { ok: false, clase: "inesperado", motivo: textoFallo(fallo) };
    }
    if (!v.ok) {
      const e = { motivo: v.motivo, clase: v.clase };
      actualizar((y) => mostrarError(e, { ...y, enVuelo: "ninguno" }));
      return;
    }
    token.current = v.accessToken;
    const previa = memoria.current.verificacion;
    if (previa && previa.email === email && previa.remotoId === v.remotoId) {
      // The same account confirmed again: only its cloud session was renewed.
      renovacionAvisada.current = false;
      actualizar((y) => ({ ...y, enVuelo: "ninguno", pedido: null, codigo: "", renovada: true }));
      // Leaving the verifying phase measures the session again, which reports the renewal.
      props.onCambio();
      return;
    }
    const datos = normalizarDatos(memoria.current.datos);
    try {
      await puerto.sellar(datos, v.remotoId);
    } catch (fallo) {
      const e = {
        motivo:
          "Tirsa aceptó tu código, pero no pude guardar la cuenta en esta computadora, así que no la doy por " +
          `verificada: ${textoFallo(fallo)}. Pedí un código nuevo y volvé a intentar.`,
        clase: null,
      };
      token.current = null;
      actualizar((y) => mostrarError(e, { ...y, enVuelo: "ninguno", pedido: null, verificacion: null }));
      return;
    }
    const remotoId = v.remotoId;
    actualizar((y) => ({
      ...y,
      enVuelo: "ninguno",
      verificacion: { email, remotoId, en: ahora() },
      guardada: datos,
      pedido: null,
      codigo: "",
    }));
    props.onCambio();
    props.onContinuar();
    await registrarEnNube();
  }

  async function registrarEnNube(): Promise<void> {
    const x = memoria.current;
    if (!x.verificacion) return;
    if (token.current === null) {
      actualizar((y) => ({ ...y, nube: "sin_token" }));
      return;
    }
    actualizar((y) => ({ ...y, enVuelo: "subiendo" }));
    let error: ErrorCuenta | null = null;
    try {
      const r = await puerto.subirPerfil(token.current, x.verificacion.remotoId, normalizarDatos(x.datos));
      if (!r.ok) error = { motivo: r.motivo, clase: r.clase };
    } catch (fallo) {
      error = { motivo: textoFallo(fallo), clase: null };
    }
    const e = error;
    actualizar((y) =>
      e ? mostrarError(e, { ...y, enVuelo: "ninguno", nube: "fallo" }) : { ...y, enVuelo: "ninguno", nube: "guardado" },
    );
  }

  async function guardarCambios(): Promise<void> {
    const x = memoria.current;
    if (!puedeGuardarCambios(x)) return;
    const datos = normalizarDatos(x.datos);
    actualizar((y) => ({ ...y, enVuelo: "guardando", error: null }));
    try {
      await puerto.guardar(datos);
    } catch (fallo) {
      actualizar((y) => mostrarError({ motivo: textoFallo(fallo), clase: null }, { ...y, enVuelo: "ninguno" }));
      return;
    }
    const verificacion = memoria.current.verificacion;
    const otroCorreo = verificacion !== null && verificacion.email !== datos.email;
    if (otroCorreo) token.current = null;
    actualizar((y) => ({
      ...y,
      enVuelo: "ninguno",
      guardada: datos,
      ...(otroCorreo ? { verificacion: null, nube: "no_intentado" as const } : {}),
    }));
    props.onCambio();
    if (verificacion !== null && !otroCorreo) await registrarEnNube();
  }

  function cambiarCodigo(codigo: string): void {
    actualizar((y) => ({ ...y, codigo }));
    const x = memoria.current;
    if (codigo.length === DIGITOS_CODIGO && intentado.current !== `${x.pedido?.en}:${codigo}`) void verificar();
  }

  function cambiarCampo(campo: keyof DatosCuenta, valor: string): void {
    actualizar((y) => ({ ...y, datos: { ...y.datos, [campo]: valor.slice(0, LARGOS[campo]) } }));
  }

  async function guardarNombreAgente(): Promise<void> {
    const texto = nombreAgente.trim();
    if (texto === "" || nombreAgente === nombreGuardado) return;
    try {
      await props.ponerNombreAgente(texto);
      setNombreGuardado(nombreAgente);
      setFalloNombre(false);
      props.onCambio();
    } catch (fallo) {
      registrarFallo("activacion_agente_guardar", fallo);
      setFalloNombre(true);
    }
  }

  function enviar(e: FormEvent): void {
    e.preventDefault();
    void pedirCodigo();
  }

  if (m.lectura === "fallo") {
    return (
      <div className="guia-error" role="alert">
        <p>{t("activacion.cuenta.lectura.fallo")}</p>
        <button
          type="button"
          className="guia-boton"
          onClick={() => {
            actualizar((y) => ({ ...y, lectura: "leyendo" }));
            cargar();
          }}
        >
          {t("activacion.cuenta.reintentar")}
        </button>
      </div>
    );
  }
  if (m.lectura === "leyendo") {
    return (
      <p className="guia-nota" role="status">
        {t("activacion.cuenta.lectura.leyendo")}
      </p>
    );
  }

  const ocupado = m.enVuelo !== "ninguno";
  const pedido = pedidoActual(m);
  const espera = esperaSegundos(m, ahora());
  const vencido = restante === 0;
  const textoError = m.error
    ? t(
        m.error.clase && CLASES_CON_TEXTO.includes(m.error.clase)
          ? `activacion.cuenta.errores.${m.error.clase}`
          : "activacion.cuenta.errores.generico",
      )
    : null;
  const verCodigo =
    !volverADatos && (fase === "esperando_codigo" || fase === "verificando" || (fase === "verificado" && !!pedido));
  const verificado = fase === "verificado";
  const aviso = avisoSesion(m, renovacionPedida);
  const reintentarVerificacion =
    m.error !== null && m.error.clase !== "codigo_invalido" && m.codigo.length === DIGITOS_CODIGO && !vencido;
  const pedidoOtro = m.pedido !== null;
  const email = normalizarDatos(m.datos).email;

  if (verCodigo) {
    return (
      <div className="paso-cuenta" data-fase={fase}>
        <h2>{t("activacion.cuenta.espera.titulo")}</h2>
        <p>
          {t("activacion.cuenta.espera.enviamos")} <strong>{email}</strong>{" "}
          {t("activacion.cuenta.espera.detalle", { digitos: DIGITOS_CODIGO })}
        </p>
        <CajasCodigo codigo={m.codigo} onCambio={cambiarCodigo} deshabilitadas={ocupado} />
        {fase === "verificando" && (
          <p className="guia-nota" role="status">
            {t("activacion.cuenta.espera.comprobando")}
          </p>
        )}
        <p className="cuenta-contador" data-contador={vencido ? "vencido" : "corriendo"}>
          {vencido ? (
            t("activacion.cuenta.contador.vencido")
          ) : (
            <>
              {t("activacion.cuenta.contador.vence")} <strong>{textoRestante(restante ?? 0)}</strong>
              {t("activacion.cuenta.contador.diez")}
            </>
          )}
        </p>
        {textoError && (
          <p className="paso-agente-error" role="alert">
            {textoError}
          </p>
        )}
        {reintentarVerificacion && (
          <button type="button" className="guia-boton" disabled={ocupado} onClick={() => void verificar()}>
            {t("activacion.cuenta.reintentar")}
          </button>
        )}
        <div className="paso-agente-pie">
          <button type="button" className="guia-enlace" disabled={ocupado} onClick={() => setVolverADatos(true)}>
            {t("activacion.cuenta.espera.volverDatos")}
          </button>
          <button
            type="button"
            className={vencido ? "guia-boton guia-primario" : "guia-boton"}
            disabled={!puedePedirCodigo(m, ahora())}
            onClick={() => void pedirCodigo()}
          >
            {t(m.enVuelo === "pidiendo" ? "activacion.cuenta.pedir.enviando" : "activacion.cuenta.pedir.otro")}
          </button>
        </div>
        {espera > 0 && <p className="guia-nota">{t("activacion.cuenta.pedir.espera", { segundos: espera })}</p>}
      </div>
    );
  }

  const motivo = motivoSeguir(m);
  const campo = (clave: keyof DatosCuenta, etiqueta: string, extra: { tipo?: string; ayuda?: string } = {}) => (
    <label className="paso-agente-campo">
      <span>{etiqueta}</span>
      <input
        type={extra.tipo ?? "text"}
        name={clave}
        value={m.datos[clave]}
        maxLength={LARGOS[clave]}
        disabled={ocupado}
        onChange={(e) => cambiarCampo(clave, e.currentTarget.value)}
      />
      {extra.ayuda && <small>{extra.ayuda}</small>}
    </label>
  );

  return (
    <form className="paso-cuenta" data-fase={fase} onSubmit={enviar} noValidate>
      {aviso && (
        <div className="cuenta-sesion" data-aviso={aviso} role={aviso === "sin_red" ? "alert" : "status"}>
          <p>{t(`activacion.cuenta.sesion.${aviso}`, { email })}</p>
          {(aviso === "falta" || aviso === "vencida") && (
            <button
              type="button"
              className="guia-boton guia-primario"
              disabled={!puedePedirCodigo(m, ahora())}
              onClick={() => void pedirCodigo()}
            >
              {t(aviso === "falta" ? "activacion.cuenta.sesion.habilitar" : "activacion.cuenta.sesion.renovar")}
            </button>
          )}
          {(aviso === "sin_red" || aviso === "no_se_sabe") && (
            <button type="button" className="guia-boton" onClick={medirSesion}>
              {t("activacion.cuenta.sesion.comprobar")}
            </button>
          )}
        </div>
      )}
      <div className="cuenta-fila">
        {campo("nombre", t("activacion.cuenta.campos.nombre"))}
        {campo("email", t("activacion.cuenta.campos.email"), {
          tipo: "email",
          ayuda: t("activacion.cuenta.campos.emailAyuda", { digitos: DIGITOS_CODIGO }),
        })}
      </div>
      <label className="paso-agente-campo">
        <span>{t("activacion.cuenta.campos.agente")}</span>
        <input
          name="agente"
          value={nombreAgente}
          maxLength={LARGOS.nombre}
          disabled={ocupado}
          onChange={(e) => setNombreAgente(e.currentTarget.value)}
          onBlur={() => void guardarNombreAgente()}
        />
      </label>
      {falloNombre && (
        <p className="paso-agente-error" role="alert">
          {t("activacion.cuenta.agente.fallo")}
        </p>
      )}
      {campo("empresa", t("activacion.cuenta.campos.empresa"))}
      {campo("sitio", t("activacion.cuenta.campos.sitio"))}

      {m.pedido && !pedido && !verificado && (
        <p className="paso-agente-aviso" data-otra-direccion="">
          {t("activacion.cuenta.otraDireccion.salio")} <strong>{m.pedido.email}</strong>.{" "}
          {t("activacion.cuenta.otraDireccion.consejo")}
        </p>
      )}
      {volverADatos && pedido && !vencido && (
        <button type="button" className="guia-enlace" onClick={() => setVolverADatos(false)}>
          {t("activacion.cuenta.espera.volverCodigo")}
        </button>
      )}
      {verificado && (
        <div className="cuenta-verificada" role="status">
          <p>
            {t("activacion.cuenta.verificado.tuCorreo")} <strong>{m.verificacion?.email}</strong>{" "}
            {t("activacion.cuenta.verificado.detalle")}
          </p>
          {m.nube === "guardado" && <p>{t("activacion.cuenta.nube.guardado")}</p>}
          {m.nube === "sin_token" && <p>{t("activacion.cuenta.nube.sinToken")}</p>}
          {m.nube === "fallo" && <p className="paso-agente-aviso">{t("activacion.cuenta.nube.fallo")}</p>}
        </div>
      )}
      {textoError && (
        <p className="paso-agente-error" role="alert">
          {textoError}
        </p>
      )}
      <div className="paso-agente-pie">
        {!verificado && (
          <button type="submit" className="guia-boton guia-primario" disabled={!puedePedirCodigo(m, ahora())}>
            {t(
              m.enVuelo === "pidiendo"
                ? "activacion.cuenta.pedir.enviando"
                : pedidoOtro
                  ? "activacion.cuenta.pedir.otro"
                  : "activacion.cuenta.pedir.primero",
            )}
          </button>
        )}
        {cambiosSinGuardar(m) && (
          <button
            type="button"
            className={verificado ? "guia-boton guia-primario" : "guia-boton"}
            disabled={!puedeGuardarCambios(m)}
            onClick={() => void guardarCambios()}
          >
            {t(m.enVuelo === "guardando" ? "activacion.cuenta.guardando" : "activacion.cuenta.guardar")}
          </button>
        )}
        {verificado && m.nube === "fallo" && (
          <button type="button" className="guia-boton" disabled={ocupado} onClick={() => void registrarEnNube()}>
            {t(m.enVuelo === "subiendo" ? "activacion.cuenta.registrando" : "activacion.cuenta.reintentarRegistro")}
          </button>
        )}
      </div>
      {!verificado && espera > 0 && (
        <p className="guia-nota">{t("activacion.cuenta.pedir.espera", { segundos: espera })}</p>
      )}
      {!verificado && espera === 0 && !ocupado && motivo !== null && (
        <p className="guia-nota" data-motivo={motivo}>
          {t(`activacion.cuenta.motivoSeguir.${motivo}`)}
        </p>
      )}
    </form>
  );
}
