// The account step's memory and what follows from it at a given moment: the phase, the code's countdown, the
// resend wait, what may be done now, and what the guard and the session notice should say. Time is the page's
// clock in milliseconds, always passed in, so the figures can be checked at any instant.

import { correoValido, normalizarDatos, type DatosCuenta } from "../../nube/cuenta";
import type { Medicion } from "../../nube/sesion";

/** How long a code is valid from its request, and how long before another can be asked. */
export const VIGENCIA_CODIGO_MS = 600_000;
export const ESPERA_REENVIO_MS = 60_000;
export const DIGITOS_CODIGO = 6;

export type EnVuelo = "ninguno" | "pidiendo" | "verificando" | "subiendo" | "guardando";
export type EstadoNube = "no_intentado" | "sin_token" | "guardado" | "fallo";
export type SesionNube = "sin_medir" | "midiendo" | Medicion;
export type Fase = "formulario" | "esperando_codigo" | "verificando" | "verificado" | "error";
export type AvisoSesion = "midiendo" | "renovada" | "vencida" | "falta" | "sin_red" | "no_se_sabe";

export interface ErrorCuenta {
  readonly motivo: string;
  /** None for a failure that is no refusal of the cloud: the generic text. */
  readonly clase: string | null;
}

export interface MemoriaCuenta {
  readonly lectura: "leyendo" | "lista" | "fallo";
  readonly datos: DatosCuenta;
  readonly guardada: DatosCuenta | null;
  readonly pedido: { readonly email: string; readonly en: number } | null;
  readonly verificacion: { readonly email: string; readonly remotoId: string; readonly en: number } | null;
  readonly codigo: string;
  readonly enVuelo: EnVuelo;
  readonly error: ErrorCuenta | null;
  readonly nube: EstadoNube;
  readonly sesionNube: SesionNube;
  readonly renovada: boolean;
}

export const DATOS_VACIOS: DatosCuenta = { nombre: "", email: "", empresa: "", sitio: "" };

export const MEMORIA_INICIAL: MemoriaCuenta = {
  lectura: "leyendo",
  datos: DATOS_VACIOS,
  guardada: null,
  pedido: null,
  verificacion: null,
  codigo: "",
  enVuelo: "ninguno",
  error: null,
  nube: "no_intentado",
  sesionNube: "sin_medir",
  renovada: false,
};

/** Longest text each field takes; longer input is cut while typing. */
export const LARGOS: Readonly<Record<keyof DatosCuenta, number>> = {
  nombre: 120,
  email: 254,
  empresa: 160,
  sitio: 300,
};

const correoActual = (m: MemoriaCuenta) => normalizarDatos(m.datos).email;

/** The code request, when it was made for the e-mail now typed. */
export function pedidoActual(m: MemoriaCuenta): MemoriaCuenta["pedido"] {
  return m.pedido && m.pedido.email === correoActual(m) ? m.pedido : null;
}

export function fase(m: MemoriaCuenta): Fase {
  if (m.enVuelo === "verificando") return "verificando";
  if (m.verificacion && m.verificacion.email === correoActual(m)) return "verificado";
  if (pedidoActual(m)) return "esperando_codigo";
  if (m.error) return "error";
  return "formulario";
}

export function restanteMs(m: MemoriaCuenta, ahora: number): number | null {
  const p = pedidoActual(m);
  return p ? Math.max(0, p.en + VIGENCIA_CODIGO_MS - ahora) : null;
}

/** Minutes, a colon and two-digit seconds; the seconds rounded up. */
export function textoRestante(ms: number): string {
  const segundos = Math.ceil(ms / 1000);
  return `${Math.floor(segundos / 60)}:${String(segundos % 60).padStart(2, "0")}`;
}

/** The resend wait in whole seconds, rounded up; counted from any request, for whatever e-mail. */
export function esperaSegundos(m: MemoriaCuenta, ahora: number): number {
  if (!m.pedido) return 0;
  return Math.ceil(Math.max(0, m.pedido.en + ESPERA_REENVIO_MS - ahora) / 1000);
}

const leidaSinError = (m: MemoriaCuenta) => m.lectura === "lista";

export function formularioValido(d: DatosCuenta): boolean {
  const n = normalizarDatos(d);
  return n.nombre !== "" && n.empresa !== "" && correoValido(n.email);
}

export function puedePedirCodigo(m: MemoriaCuenta, ahora: number): boolean {
  return m.enVuelo === "ninguno" && leidaSinError(m) && formularioValido(m.datos) && esperaSegundos(m, ahora) === 0;
}

export function puedeVerificar(m: MemoriaCuenta, ahora: number): boolean {
  const restante = restanteMs(m, ahora);
  return (
    m.enVuelo === "ninguno" &&
    leidaSinError(m) &&
    restante !== null &&
    restante > 0 &&
    m.codigo.length === DIGITOS_CODIGO
  );
}

export function cambiosSinGuardar(m: MemoriaCuenta): boolean {
  if (!m.guardada) return false;
  const n = normalizarDatos(m.datos);
  return (Object.keys(n) as (keyof DatosCuenta)[]).some((k) => n[k] !== m.guardada![k]);
}

export function puedeGuardarCambios(m: MemoriaCuenta): boolean {
  return m.enVuelo === "ninguno" && leidaSinError(m) && formularioValido(m.datos) && cambiosSinGuardar(m);
}

/** Whether leaving the step would lose something. */
export function sinGuardar(m: MemoriaCuenta, ahora: number, nombreAgenteCambiado: boolean): boolean {
  if (cambiosSinGuardar(m) || nombreAgenteCambiado) return true;
  const algoEscrito = [m.datos.nombre, m.datos.email, m.datos.empresa, m.datos.sitio].some((v) => v.trim() !== "");
  if (!m.guardada && !m.verificacion && algoEscrito) return true;
  const restante = restanteMs(m, ahora);
  return restante !== null && restante > 0 && fase(m) !== "verificado";
}

/** The first reason why the owner cannot go on, as a key under `activacion.cuenta.motivoSeguir`, or none. */
export function motivoSeguir(m: MemoriaCuenta): string | null {
  if (m.lectura === "fallo") return "lectura";
  if (m.lectura === "leyendo") return "leyendo";
  const n = normalizarDatos(m.datos);
  if (n.nombre === "") return "nombre";
  if (!correoValido(n.email)) return "email";
  if (n.empresa === "") return "empresa";
  if (fase(m) !== "verificado") return "codigo";
  if (cambiosSinGuardar(m)) return "cambios";
  return null;
}

/** The session notice of a verified account; `pedida` is the frame's request to renew the session. */
export function avisoSesion(m: MemoriaCuenta, pedida: boolean): AvisoSesion | null {
  if (fase(m) !== "verificado") return null;
  switch (m.sesionNube) {
    case "sin_medir":
      return null;
    case "midiendo":
      return m.renovada || pedida ? "midiendo" : null;
    case "vigente":
      return m.renovada ? "renovada" : pedida ? "vencida" : null;
    case "no_se_sabe":
      return pedida ? "vencida" : "no_se_sabe";
    default:
      return m.sesionNube;
  }
}

/** The code after typing `tecleado` in box `i`: the digits before the box, then the typed ones, at most six. */
export function teclearEnCaja(codigo: string, i: number, tecleado: string): string {
  return (codigo.slice(0, i) + tecleado.replace(/\D/g, "")).slice(0, DIGITOS_CODIGO);
}
