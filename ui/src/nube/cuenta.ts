// The cloud account: sign-in with an e-mail code and the business's registration, against the hosted back end, and
// the local account row. No call here throws: each answers with `ok` and, on failure, a class that tells the screen
// what to say and a reason for the log. The native side reads the publishable key from this file's text, so its
// definition stays one plain line with single quotes.

import type { BaseDatos, Transaccion } from "../datos/base";
import { ORIGENES } from "./origenes";

// prettier-ignore
export const SUPABASE_PUBLICABLE = 'sb_publishable_Tq7dXw2LmR9vKc4HsYb8Np3Ge6Jf_Ua';

export const TABLA_PERFILES = "tirsa_dulvo_cuentas";
/** The ceiling of every call to the hosted back end. */
export const TECHO_MS = 15000;

export interface AjustesHospedado {
  readonly base: string;
  readonly clave: string;
  readonly techoMs: number;
}

export const AJUSTES_HOSPEDADO: AjustesHospedado = {
  base: ORIGENES.hospedado,
  clave: SUPABASE_PUBLICABLE,
  techoMs: TECHO_MS,
};

export interface RespuestaServidor {
  readonly estado: number;
  readonly texto: string;
  readonly cuerpo: unknown;
}

export type Posteo = { readonly respuesta: RespuestaServidor } | { readonly detalle: string };

export type ClaseFallo =
  "sin_sesion" | "sin_red" | "servidor" | "rechazado" | "inesperado" | "codigo_invalido" | "demasiados_intentos";

export interface Fallo {
  readonly ok: false;
  readonly clase: ClaseFallo;
  readonly motivo: string;
}

export interface Tokens {
  readonly accessToken: string;
  readonly refreshToken: string;
  readonly expiraEn: string;
}

export type Verificacion = ({ readonly ok: true; readonly remotoId: string } & Tokens) | Fallo;

export interface DatosCuenta {
  readonly nombre: string;
  readonly email: string;
  readonly empresa: string;
  readonly sitio: string;
}

export interface CuentaGuardada extends DatosCuenta {
  readonly verificadoEn: string | null;
  readonly remotoId: string | null;
  readonly pasosVistos: readonly string[];
  readonly creadoEn: string;
  readonly actualizadoEn: string;
}

const LIMITES = { nombre: 120, email: 254, empresa: 160, sitio: 300 } as const;
const FORMA_CORREO = /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/;

export function normalizarCorreo(email: string): string {
  return email.trim().toLowerCase();
}

export function normalizarDatos(d: DatosCuenta): DatosCuenta {
  return {
    nombre: d.nombre.trim().slice(0, LIMITES.nombre),
    email: normalizarCorreo(d.email),
    empresa: d.empresa.trim().slice(0, LIMITES.empresa),
    sitio: d.sitio.trim().slice(0, LIMITES.sitio),
  };
}

export function correoValido(email: string): boolean {
  const n = normalizarCorreo(email);
  return n.length >= 1 && n.length <= LIMITES.email && FORMA_CORREO.test(n);
}

export function datosCompletos(d: DatosCuenta): boolean {
  const n = normalizarDatos(d);
  return n.nombre !== "" && n.empresa !== "" && correoValido(n.email);
}

/** The digits of the typed text, at most six. */
export function codigoDe(texto: string): string {
  return texto.replace(/\D/g, "").slice(0, 6);
}

/** A POST to the hosted back end that never throws and never outlives its ceiling. */
export async function postear(
  ajustes: AjustesHospedado,
  ruta: string,
  extra: Readonly<Record<string, string>>,
  cuerpo: unknown,
): Promise<Posteo> {
  return carrera(ajustes.techoMs, (senal) =>
    fetch(ajustes.base + ruta, {
      method: "POST",
      headers: { apikey: ajustes.clave, "Content-Type": "application/json", ...extra },
      body: JSON.stringify(cuerpo),
      signal: senal,
    }),
  );
}

/**
 * A request raced against its ceiling: the guarantee lives here, so that even a request that ignores its abort
 * never keeps the caller waiting. The answer is read as text, then as JSON when it is JSON.
 */
export async function carrera(techoMs: number, pedir: (senal: AbortSignal) => Promise<Response>): Promise<Posteo> {
  const aborto = new AbortController();
  let reloj: ReturnType<typeof setTimeout> | undefined;
  const tiempo = new Promise<Posteo>((listo) => {
    reloj = setTimeout(() => {
      aborto.abort();
      listo({ detalle: `la llamada pasó los ${techoMs} ms de espera` });
    }, techoMs);
  });
  const pedido = (async (): Promise<Posteo> => {
    try {
      const r = await pedir(aborto.signal);
      const texto = await r.text();
      return { respuesta: { estado: r.status, texto, cuerpo: jsonDe(texto) } };
    } catch (e) {
      return { detalle: e instanceof Error ? e.message : String(e) };
    }
  })();
  try {
    return await Promise.race([pedido, tiempo]);
  } finally {
    clearTimeout(reloj);
  }
}

function jsonDe(texto: string): unknown {
  if (texto.trim() === "") return null;
  try {
    return JSON.parse(texto) as unknown;
  } catch {
    return null;
  }
}

function miembro(cuerpo: unknown, clave: string): unknown {
  return typeof cuerpo === "object" && cuerpo !== null && !Array.isArray(cuerpo)
    ? (cuerpo as Record<string, unknown>)[clave]
    : undefined;
}

/** The first non-empty text among the members, else the first 200 characters of the raw text. */
export function mensajeDe(r: RespuestaServidor, claves: readonly string[]): string {
  for (const c of claves) {
    const v = miembro(r.cuerpo, c);
    if (typeof v === "string" && v !== "") return v;
  }
  return r.texto.slice(0, 200);
}

const mensaje = (r: RespuestaServidor) => mensajeDe(r, ["msg", "error_description", "message", "error"]);

function finito(v: unknown): v is number {
  return typeof v === "number" && Number.isFinite(v);
}

/** The session carried by an answer; an expiry that cannot be written is empty (read as already expired). */
export function tokensDe(cuerpo: unknown, ahoraMs: number): Tokens {
  const texto = (c: string) => {
    const v = miembro(cuerpo, c);
    return typeof v === "string" ? v : "";
  };
  const en = miembro(cuerpo, "expires_at");
  const dentro = miembro(cuerpo, "expires_in");
  const ms = finito(en) ? en * 1000 : finito(dentro) ? ahoraMs + dentro * 1000 : null;
  const fecha = ms === null ? null : new Date(ms);
  return {
    accessToken: texto("access_token"),
    refreshToken: texto("refresh_token"),
    expiraEn: fecha && !Number.isNaN(fecha.getTime()) ? fecha.toISOString() : "",
  };
}

const fallo = (clase: ClaseFallo, motivo: string): Fallo => ({ ok: false, clase, motivo });

export async function pedirCodigo(
  email: string,
  ajustes: AjustesHospedado = AJUSTES_HOSPEDADO,
): Promise<{ readonly ok: true } | Fallo> {
  const p = await postear(ajustes, "/auth/v1/otp", {}, { email: normalizarCorreo(email), create_user: true });
  if ("detalle" in p) {
    return fallo(
      "sin_red",
      `No pude enviarte el código porque no logré comunicarme con Tirsa: revisá tu conexión y volvé a intentar (${p.detalle}).`,
    );
  }
  const r = p.respuesta;
  if (r.estado >= 200 && r.estado <= 299) return { ok: true };
  if (r.estado === 429) {
    return fallo(
      "demasiados_intentos",
      `Pediste varios códigos muy seguido y Tirsa está limitando los envíos. Esperá un momento y volvé a intentar (${mensaje(r)}).`,
    );
  }
  if (r.estado >= 500) {
    return fallo(
      "servidor",
      `No pude enviarte el código porque el servidor de Tirsa falló (${r.estado}: ${mensaje(r)}). No es un problema de tu conexión.`,
    );
  }
  return fallo("rechazado", `Tirsa no aceptó el pedido del código (${r.estado}: ${mensaje(r)}).`);
}

export async function verificarCodigo(
  email: string,
  codigo: string,
  ajustes: AjustesHospedado = AJUSTES_HOSPEDADO,
  ahora: () => number = Date.now,
): Promise<Verificacion> {
  const p = await postear(
    ajustes,
    "/auth/v1/verify",
    {},
    { email: normalizarCorreo(email), token: codigoDe(codigo), type: "email" },
  );
  if ("detalle" in p) {
    return fallo(
      "sin_red",
      `No pude comprobar el código porque no logré comunicarme con Tirsa: revisá tu conexión y volvé a intentar (${p.detalle}).`,
    );
  }
  const r = p.respuesta;
  if (r.estado >= 200 && r.estado <= 299) {
    const tokens = tokensDe(r.cuerpo, ahora());
    const id = miembro(miembro(r.cuerpo, "user"), "id");
    const remotoId = typeof id === "string" ? id : "";
    // A row sealed with a verification nobody can trace back must not exist.
    if (tokens.accessToken === "" || remotoId === "") {
      return fallo(
        "inesperado",
        "Tirsa aceptó el código pero contestó algo que no supe leer, así que no doy la cuenta por verificada. Volvé a intentar en un momento.",
      );
    }
    return { ok: true, remotoId, ...tokens };
  }
  const codigoError = miembro(r.cuerpo, "error_code");
  if ([400, 401, 403].includes(r.estado) || codigoError === "otp_expired" || codigoError === "invalid_credentials") {
    return fallo(
      "codigo_invalido",
      `Ese código no es el que te mandamos, o ya venció. Revisá el correo y volvé a escribirlo, o pedí uno nuevo (${mensaje(r)}).`,
    );
  }
  if (r.estado === 429) {
    return fallo(
      "demasiados_intentos",
      `Probaste muchos códigos muy seguido y Tirsa está limitando los intentos. Esperá un momento (${mensaje(r)}).`,
    );
  }
  if (r.estado >= 500) {
    return fallo(
      "servidor",
      `No pude comprobar el código porque el servidor de Tirsa falló (${r.estado}: ${mensaje(r)}). No es un problema de tu conexión.`,
    );
  }
  return fallo("rechazado", `Tirsa no aceptó la comprobación del código (${r.estado}: ${mensaje(r)}).`);
}

export async function guardarPerfilRemoto(
  accessToken: string,
  remotoId: string,
  datos: DatosCuenta,
  ajustes: AjustesHospedado = AJUSTES_HOSPEDADO,
): Promise<{ readonly ok: true } | Fallo> {
  const d = normalizarDatos(datos);
  const p = await postear(
    ajustes,
    `/rest/v1/${TABLA_PERFILES}`,
    { Authorization: `Bearer ${accessToken}`, Prefer: "resolution=merge-duplicates,return=representation" },
    { id: remotoId, nombre: d.nombre, email: d.email, empresa: d.empresa, sitio: d.sitio },
  );
  if ("detalle" in p) {
    return fallo(
      "sin_red",
      `Tu cuenta quedó verificada, pero no pude guardar los datos del negocio en Tirsa: no logré comunicarme (${p.detalle}).`,
    );
  }
  const r = p.respuesta;
  if (r.estado >= 200 && r.estado <= 299) {
    const filas = Array.isArray(r.cuerpo) ? (r.cuerpo as unknown[]) : [];
    if (filas.some((f) => miembro(f, "id") === remotoId)) return { ok: true };
    return fallo(
      "inesperado",
      "Tirsa aceptó los datos del negocio pero no devolvió la fila guardada, así que no puedo confirmar que quedaron registrados.",
    );
  }
  if (r.estado >= 500) {
    return fallo(
      "servidor",
      `Tu cuenta quedó verificada, pero el servidor de Tirsa falló al guardar los datos del negocio (${r.estado}: ${mensaje(r)}).`,
    );
  }
  return fallo(
    "rechazado",
    `Tu cuenta quedó verificada, pero Tirsa no aceptó los datos del negocio (${r.estado}: ${mensaje(r)}).`,
  );
}

// The local account row.

type FilaCuenta = {
  nombre: string;
  email: string;
  empresa: string;
  sitio: string;
  verificado_en: string | null;
  remoto_id: string | null;
  pasos_vistos: string;
  created_at: string;
  updated_at: string;
};

function pasosDe(texto: string): string[] {
  try {
    const v = JSON.parse(texto) as unknown;
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export async function leerCuenta(base: Transaccion): Promise<CuentaGuardada | null> {
  const [f] = await base.select<FilaCuenta>(
    "SELECT nombre, email, empresa, sitio, verificado_en, remoto_id, pasos_vistos, created_at, updated_at FROM dulvo_cuenta WHERE id = 'local'",
  );
  if (!f) return null;
  return {
    nombre: f.nombre,
    email: f.email,
    empresa: f.empresa,
    sitio: f.sitio,
    verificadoEn: f.verificado_en,
    remotoId: f.remoto_id,
    pasosVistos: pasosDe(f.pasos_vistos),
    creadoEn: f.created_at,
    actualizadoEn: f.updated_at,
  };
}

export async function guardarCuenta(base: Transaccion, datos: DatosCuenta, ahora: string): Promise<void> {
  if (!datosCompletos(datos)) {
    throw new Error(
      "Faltan datos de la cuenta: el nombre, el correo y el nombre de la empresa son obligatorios, y el correo tiene que tener la forma user@example.com",
    );
  }
  const d = normalizarDatos(datos);
  // A new address is another account: its verification does not carry over.
  await base.execute(
    `INSERT INTO dulvo_cuenta (id, nombre, email, empresa, sitio, pasos_vistos, created_at, updated_at)
     VALUES ('local', ?, ?, ?, ?, '[]', ?, ?)
     ON CONFLICT (id) DO UPDATE SET nombre = excluded.nombre, email = excluded.email, empresa = excluded.empresa,
       sitio = excluded.sitio, updated_at = excluded.updated_at,
       verificado_en = CASE WHEN dulvo_cuenta.email = excluded.email THEN dulvo_cuenta.verificado_en END,
       remoto_id = CASE WHEN dulvo_cuenta.email = excluded.email THEN dulvo_cuenta.remoto_id END`,
    [d.nombre, d.email, d.empresa, d.sitio, ahora, ahora],
  );
}

export async function sellarCuenta(
  base: Transaccion,
  datos: DatosCuenta,
  remotoId: string,
  ahora: string,
): Promise<void> {
  if (!datosCompletos(datos)) {
    throw new Error(
      "No se puede sellar la verificación con datos incompletos: el nombre, el correo y el nombre de la empresa son obligatorios",
    );
  }
  if (remotoId.trim() === "") throw new Error("No se puede sellar la verificación sin el id que devolvió Supabase");
  const d = normalizarDatos(datos);
  await base.execute(
    `INSERT INTO dulvo_cuenta (id, nombre, email, empresa, sitio, verificado_en, remoto_id, pasos_vistos, created_at, updated_at)
     VALUES ('local', ?, ?, ?, ?, ?, ?, '[]', ?, ?)
     ON CONFLICT (id) DO UPDATE SET nombre = excluded.nombre, email = excluded.email, empresa = excluded.empresa,
       sitio = excluded.sitio, verificado_en = excluded.verificado_en, remoto_id = excluded.remoto_id,
       updated_at = excluded.updated_at`,
    [d.nombre, d.email, d.empresa, d.sitio, ahora, remotoId.trim(), ahora, ahora],
  );
}

export async function marcarPasoVisto(base: BaseDatos, paso: string, ahora: string): Promise<string[]> {
  await base.execute(
    `UPDATE dulvo_cuenta SET pasos_vistos = json_insert(pasos_vistos, '$[#]', ?), updated_at = ?
     WHERE id = 'local' AND NOT EXISTS (SELECT 1 FROM json_each(dulvo_cuenta.pasos_vistos) WHERE value = ?)`,
    [paso, ahora, paso],
  );
  const [f] = await base.select<{ pasos_vistos: string }>("SELECT pasos_vistos FROM dulvo_cuenta WHERE id = 'local'");
  return f ? pasosDe(f.pasos_vistos) : [];
}
