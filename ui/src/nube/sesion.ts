// The hosted session: kept in the store so that the cloud channels can present the owner's bearer long after the
// sign-in, refreshed lazily (only when a caller needs a token and it is about to expire), and replaced only by a
// compare-and-swap on the old refresh token, because the core refreshes the same row on its own. Also the request
// function every authenticated call to the maker's cloud goes through.

import type { BaseDatos, Transaccion } from "../datos/base";
import {
  AJUSTES_HOSPEDADO,
  carrera,
  mensajeDe,
  postear,
  tokensDe,
  type AjustesHospedado,
  type Fallo,
  type RespuestaServidor,
  type Tokens,
} from "./cuenta";
import { ORIGENES } from "./origenes";

export const MARGEN_MS = 60_000;
const TECHO_CIERRE_MS = 5_000;

export interface Sesion {
  readonly accessToken: string;
  readonly refreshToken: string;
  readonly expiraEn: string;
}

export type CausaAcceso = "sin_sesion" | "sin_red" | "rechazada" | "servidor";
export type Acceso =
  { readonly ok: true; readonly token: string } | { readonly ok: false; readonly causa: CausaAcceso };
export type Medicion = "vigente" | "falta" | "vencida" | "sin_red" | "no_se_sabe";

/** What the hosted session's functions need: the store, the hosted back end and a clock. */
export interface EntornoSesion {
  readonly base: () => Promise<BaseDatos>;
  readonly hospedado?: AjustesHospedado;
  readonly ahora?: () => number;
}

export async function leerSesion(base: Transaccion): Promise<Sesion | null> {
  const [f] = await base.select<{ access_token: string; refresh_token: string; expira_en: string }>(
    "SELECT access_token, refresh_token, expira_en FROM dulvo_sesion WHERE id = 'local'",
  );
  return f ? { accessToken: f.access_token, refreshToken: f.refresh_token, expiraEn: f.expira_en } : null;
}

export async function guardarSesion(base: Transaccion, s: Tokens, ahora: string): Promise<void> {
  if (s.accessToken.trim() === "" || s.refreshToken.trim() === "") {
    throw new Error(
      "No se puede guardar una sesión sin sus dos tokens: sin access_token no autoriza y sin refresh_token no se renueva",
    );
  }
  await base.execute(
    `INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at)
     VALUES ('local', ?, ?, ?, ?, ?)
     ON CONFLICT (id) DO UPDATE SET access_token = excluded.access_token, refresh_token = excluded.refresh_token,
       expira_en = excluded.expira_en, updated_at = excluded.updated_at`,
    [s.accessToken.trim(), s.refreshToken.trim(), s.expiraEn.trim(), ahora, ahora],
  );
}

/** Replaces the session only if its refresh token is still the old one; true when exactly one row changed. */
export async function cambiarSesion(base: Transaccion, viejo: string, s: Tokens, ahora: string): Promise<boolean> {
  if (viejo.trim() === "" || s.accessToken.trim() === "" || s.refreshToken.trim() === "") return false;
  const r = await base.execute(
    `UPDATE dulvo_sesion SET access_token = ?, refresh_token = ?, expira_en = ?, updated_at = ?
     WHERE id = 'local' AND refresh_token = ?`,
    [s.accessToken.trim(), s.refreshToken.trim(), s.expiraEn.trim(), ahora, viejo],
  );
  return r.rowsAffected === 1;
}

function vigenteEn(expiraEn: string, ahoraMs: number): boolean {
  const fin = Date.parse(expiraEn);
  return !Number.isNaN(fin) && fin - ahoraMs >= MARGEN_MS;
}

// A refresher that spent the token first (the core, another page) stores its pair only after the server's answer,
// which may reach us later than the refusal of the same token: a refusal counts once that pair has had time to land.
const ESPERAS_TRAS_RECHAZO = 20;
const PAUSA_TRAS_RECHAZO_MS = 100;

// The refreshes running in this page, by the refresh token they spend: the screens that find the session expired at
// the same moment share one answer instead of each spending the token (the core and other pages still race; the
// swap below settles that).
const refrescos = new Map<string, Promise<Acceso>>();

/** The access token, refreshed first when it is about to expire or when `forzar`. Never throws. */
export async function acceder(entorno: EntornoSesion, forzar = false): Promise<Acceso> {
  const ahora = entorno.ahora ?? Date.now;
  try {
    const base = await entorno.base();
    const s = await leerSesion(base);
    if (!s) return { ok: false, causa: "sin_sesion" };
    if (!forzar && vigenteEn(s.expiraEn, ahora())) return { ok: true, token: s.accessToken };
    let refresco = refrescos.get(s.refreshToken);
    if (!refresco) {
      refresco = refrescar(entorno, base, s).finally(() => refrescos.delete(s.refreshToken));
      refrescos.set(s.refreshToken, refresco);
    }
    return await refresco;
  } catch {
    return { ok: false, causa: "sin_sesion" };
  }
}

async function refrescar(entorno: EntornoSesion, base: Transaccion, s: Sesion): Promise<Acceso> {
  const hospedado = entorno.hospedado ?? AJUSTES_HOSPEDADO;
  const ahora = entorno.ahora ?? Date.now;
  try {
    // Somebody else (another panel, the core) may have refreshed meanwhile: their fresh session is ours too.
    const otroRefresco = async (momento: number): Promise<Acceso | null> => {
      const otra = await leerSesion(base);
      return otra && otra.refreshToken !== s.refreshToken && vigenteEn(otra.expiraEn, momento)
        ? { ok: true, token: otra.accessToken }
        : null;
    };
    const p = await postear(
      hospedado,
      "/auth/v1/token?grant_type=refresh_token",
      {},
      { refresh_token: s.refreshToken },
    );
    if ("detalle" in p) return (await otroRefresco(ahora())) ?? { ok: false, causa: "sin_red" };
    const r = p.respuesta;
    if (r.estado < 200 || r.estado > 299) {
      const refusal = r.estado >= 400 && r.estado < 500 && r.estado !== 408 && r.estado !== 429;
      for (let i = 0; refusal && i < ESPERAS_TRAS_RECHAZO; i++) {
        const otro = await otroRefresco(ahora());
        if (otro) return otro;
        await new Promise((listo) => setTimeout(listo, PAUSA_TRAS_RECHAZO_MS));
      }
      return (await otroRefresco(ahora())) ?? { ok: false, causa: refusal ? "rechazada" : "servidor" };
    }
    const momento = ahora();
    const nuevos = tokensDe(r.cuerpo, momento);
    if (nuevos.accessToken === "" || nuevos.refreshToken === "") return { ok: false, causa: "servidor" };
    let cambiado = false;
    try {
      cambiado = await cambiarSesion(base, s.refreshToken, nuevos, new Date(momento).toISOString());
    } catch {
      cambiado = false;
    }
    // A lost swap means another refresher won: its session is used and these tokens are dropped.
    if (!cambiado) return (await otroRefresco(momento)) ?? { ok: false, causa: "servidor" };
    return { ok: true, token: nuevos.accessToken };
  } catch {
    return { ok: false, causa: "sin_sesion" };
  }
}

/** The token or null; the cloud inbox's default token source. */
export async function leerToken(entorno: EntornoSesion): Promise<string | null> {
  const a = await acceder(entorno);
  return a.ok ? a.token : null;
}

export async function medirSesion(entorno: EntornoSesion): Promise<Medicion> {
  const a = await acceder(entorno, true);
  if (a.ok) return "vigente";
  return a.causa === "sin_sesion"
    ? "falta"
    : a.causa === "rechazada"
      ? "vencida"
      : a.causa === "sin_red"
        ? "sin_red"
        : "no_se_sabe";
}

/** Signs out at the hosted back end within 5 s at most, ignoring every failure, then always deletes the row. */
export async function cerrarSesion(entorno: EntornoSesion): Promise<void> {
  const hospedado = entorno.hospedado ?? AJUSTES_HOSPEDADO;
  const techo = Math.min(hospedado.techoMs, TECHO_CIERRE_MS);
  const acotado = { ...hospedado, techoMs: techo };
  let reloj: ReturnType<typeof setTimeout> | undefined;
  const intento = (async () => {
    const a = await acceder({ ...entorno, hospedado: acotado });
    if (a.ok) await postear(acotado, "/auth/v1/logout?scope=local", { Authorization: `Bearer ${a.token}` }, {});
  })().catch(() => undefined);
  await Promise.race([intento, new Promise<void>((listo) => (reloj = setTimeout(listo, techo)))]);
  clearTimeout(reloj);
  const base = await entorno.base();
  await base.execute("DELETE FROM dulvo_sesion WHERE id = 'local'");
}

// The request function of the maker's cloud.

export interface AjustesPeticion {
  readonly base: string;
  readonly techoMs: number;
  /** Reads the token without refreshing it; used when there is no access function. */
  readonly leerToken?: () => Promise<string | null>;
  readonly acceso?: (forzar: boolean) => Promise<Acceso>;
  /** Sent with every request, the retry after a refresh included. */
  readonly cabeceras?: Readonly<Record<string, string>>;
  /** Ends the requests still running when it aborts. */
  readonly senal?: AbortSignal;
  /** Follows no redirect and sends no cookie. */
  readonly aislada?: boolean;
}

export type ResultadoPeticion = { readonly respuesta: RespuestaServidor } | Fallo;

export const MOTIVO_INESPERADO =
  "La nube de Tirsa contestó algo que no supe leer, así que no lo doy por hecho. Volvé a intentar en un momento.";

/** Settings for the maker's cloud API (or, with `ORIGENES.bandeja`, the cloud inbox's social endpoints). */
export function ajustesPeticion(entorno: EntornoSesion, base: string = ORIGENES.api): AjustesPeticion {
  return { base, techoMs: 15_000, acceso: (forzar) => acceder(entorno, forzar) };
}

const SIN_SESION: Fallo = {
  ok: false,
  clase: "sin_sesion",
  motivo:
    "No hay una sesión de tu cuenta de Tirsa en esta computadora. Verificá la cuenta en el paso «Crear cuenta» y volvé a intentar.",
};

function falloDeAcceso(a: Acceso): Fallo | null {
  if (a.ok) return a.token === "" ? SIN_SESION : null;
  if (a.causa === "sin_red") {
    return {
      ok: false,
      clase: "sin_red",
      motivo: "No logré comunicarme con la nube de Tirsa: revisá tu conexión y volvé a intentar.",
    };
  }
  if (a.causa === "servidor") {
    return {
      ok: false,
      clase: "servidor",
      motivo: "El servidor de Tirsa no pudo comprobar la sesión de tu cuenta. No es un problema de tu conexión.",
    };
  }
  return SIN_SESION;
}

// Aborted when either is.
function unaDeDos(a: AbortSignal, b: AbortSignal): AbortSignal {
  const c = new AbortController();
  for (const s of [a, b]) {
    if (s.aborted) c.abort();
    else s.addEventListener("abort", () => c.abort(), { once: true });
  }
  return c.signal;
}

export async function peticionNube(
  ajustes: AjustesPeticion,
  metodo: string,
  ruta: string,
  cuerpo?: unknown,
  dejarPasar: readonly number[] = [],
): Promise<ResultadoPeticion> {
  let token: string;
  try {
    if (ajustes.acceso) {
      const a = await ajustes.acceso(false);
      const f = falloDeAcceso(a);
      if (f || !a.ok) return f ?? SIN_SESION;
      token = a.token;
    } else {
      const t = ajustes.leerToken ? await ajustes.leerToken() : null;
      if (!t) return SIN_SESION;
      token = t;
    }
  } catch {
    return SIN_SESION;
  }
  const enviar = (conToken: string) =>
    carrera(ajustes.techoMs, (senal) =>
      fetch(ajustes.base + ruta, {
        method: metodo,
        headers: {
          ...ajustes.cabeceras,
          Authorization: `Bearer ${conToken}`,
          ...(cuerpo === undefined ? {} : { "Content-Type": "application/json" }),
        },
        body: cuerpo === undefined ? undefined : JSON.stringify(cuerpo),
        signal: ajustes.senal ? unaDeDos(senal, ajustes.senal) : senal,
        ...(ajustes.aislada ? { redirect: "error", credentials: "omit" } : {}),
      }),
    );
  let p = await enviar(token);
  if ("respuesta" in p && p.respuesta.estado === 401 && ajustes.acceso) {
    let a: Acceso;
    try {
      a = await ajustes.acceso(true);
    } catch {
      return SIN_SESION;
    }
    const f = falloDeAcceso(a);
    if (f || !a.ok) return f ?? SIN_SESION;
    // The same token again would meet the same refusal.
    if (a.token !== token) p = await enviar(a.token);
  }
  if ("detalle" in p) {
    return {
      ok: false,
      clase: "sin_red",
      motivo: `No logré comunicarme con la nube de Tirsa: revisá tu conexión y volvé a intentar (${p.detalle}).`,
    };
  }
  const r = p.respuesta;
  if ((r.estado >= 200 && r.estado <= 299) || dejarPasar.includes(r.estado)) return { respuesta: r };
  const m = mensajeDe(r, ["detail", "message", "error"]);
  if (r.estado === 401) {
    return {
      ok: false,
      clase: "sin_sesion",
      motivo: `La nube de Tirsa no reconoció la sesión de tu cuenta. Verificá la cuenta en el paso «Crear cuenta» y volvé a intentar (${m}).`,
    };
  }
  if (r.estado >= 500) {
    return {
      ok: false,
      clase: "servidor",
      motivo: `El servidor de Tirsa falló (${r.estado}: ${m}). No es un problema de tu conexión.`,
    };
  }
  return { ok: false, clase: "rechazado", motivo: `La nube de Tirsa no aceptó el pedido (${r.estado}: ${m}).` };
}

// The account status the settings window shows.

export type EstadoGuardado = "sin_conectar" | "por_comprobar";

export interface EstadoCuentaNube {
  readonly guardado: EstadoGuardado;
  readonly token: string | null;
  readonly correo: string | null;
  readonly comprobadoContraElServidor: boolean;
  readonly causa?: CausaAcceso;
}

export async function estadoCuenta(entorno: EntornoSesion): Promise<EstadoCuentaNube> {
  const base = await entorno.base();
  const [cuenta] = await base.select<{ email: string }>("SELECT email FROM dulvo_cuenta WHERE id = 'local'");
  const correo = cuenta?.email ?? null;
  const s = await leerSesion(base);
  if (!correo || !s || s.accessToken.trim() === "" || s.refreshToken.trim() === "") {
    return { guardado: "sin_conectar", token: null, correo, comprobadoContraElServidor: false };
  }
  const a = await acceder(entorno, true);
  return a.ok
    ? { guardado: "por_comprobar", token: a.token, correo, comprobadoContraElServidor: true }
    : { guardado: "por_comprobar", token: null, correo, comprobadoContraElServidor: true, causa: a.causa };
}
