// The reactions of Facebook comments in the cloud inbox: the read and the like. A summary is handed on only when
// every part of it is well formed, and a like counts as done only when the service confirms this very comment and
// value; anything else is reported as not confirmed.

import { encabezadosNube, pedirBandeja, type FuenteToken } from "./clienteBandeja";

const TECHO_LECTURA_MS = 35_000;
/** The reaction types, in the order the screen breaks ties in. */
export const TIPOS_REACCION = ["LIKE", "LOVE", "CARE", "HAHA", "WOW", "SAD", "ANGRY"] as const;
const TIPOS = new Set<string>(TIPOS_REACCION);
export const ERRORES_REACCION: ReadonlySet<string> = new Set([
  "comentario_no_disponible",
  "sin_red",
  "rechazado",
  "conexion_vencida",
  "sin_permiso",
  "pagina_desconectada",
]);

export interface ResumenReacciones {
  readonly total: number;
  readonly pagina: string | null;
  readonly conteo: Readonly<Record<string, number>>;
}

export interface LecturaReacciones {
  readonly reacciones: Readonly<Record<string, ResumenReacciones>>;
  readonly errores: Readonly<Record<string, string>>;
  readonly leidas: boolean;
  readonly observado_en?: number;
}

export interface ResultadoMeGusta {
  readonly ok: boolean;
  readonly reacciones?: ResumenReacciones;
  readonly observado_en?: number;
  readonly confirmado_en?: number;
  readonly motivo?: string;
  readonly sinIntento?: true;
}

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const cuenta = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
const entero = (v: unknown): v is number => Number.isSafeInteger(v);

export function esResumenReacciones(v: unknown): v is ResumenReacciones {
  if (!esObjeto(v) || !cuenta(v.total) || !esObjeto(v.conteo)) return false;
  if (v.pagina !== null && v.pagina !== undefined && !(typeof v.pagina === "string" && TIPOS.has(v.pagina))) {
    return false;
  }
  return Object.entries(v.conteo).every(([tipo, n]) => TIPOS.has(tipo) && cuenta(n));
}

const VACIA: LecturaReacciones = { reacciones: {}, errores: {}, leidas: false };

export async function leerReacciones(
  institucion: string,
  conversacion: string,
  token: FuenteToken,
): Promise<LecturaReacciones> {
  const e = await encabezadosNube(institucion, false, token);
  if ("impedimento" in e) return VACIA;
  try {
    const ruta = `/chats/comments/reactions/?conversation_id=${encodeURIComponent(conversacion)}`;
    const c = await pedirBandeja("POST", ruta, e.encabezados, undefined, TECHO_LECTURA_MS);
    if (c.estado < 200 || c.estado > 299 || !esObjeto(c.cuerpo)) return VACIA;
    const b = c.cuerpo;
    const reacciones: Record<string, ResumenReacciones> = {};
    for (const [id, r] of Object.entries(esObjeto(b.reacciones) ? b.reacciones : {})) {
      if (id !== "" && esResumenReacciones(r)) reacciones[id] = r;
    }
    const errores: Record<string, string> = {};
    for (const [id, motivo] of Object.entries(esObjeto(b.errores) ? b.errores : {})) {
      if (id !== "" && !(id in reacciones) && typeof motivo === "string" && ERRORES_REACCION.has(motivo))
        errores[id] = motivo;
    }
    return {
      reacciones,
      errores,
      leidas: b.leidas === true,
      ...(entero(b.observado_en) ? { observado_en: b.observado_en } : {}),
    };
  } catch {
    return VACIA;
  }
}

export async function meGusta(
  institucion: string,
  conversacion: string,
  comentario: string,
  quiere: boolean,
  token: FuenteToken,
): Promise<ResultadoMeGusta> {
  const e = await encabezadosNube(institucion, false, token);
  if ("impedimento" in e) return { ok: false, motivo: "sin_sesion", sinIntento: true };
  let estado: number;
  let b: Registro;
  try {
    const q = new URLSearchParams({ conversation_id: conversacion, comment_id: comentario, me_gusta: String(quiere) });
    const c = await pedirBandeja("POST", `/chats/comments/like/?${q.toString()}`, e.encabezados);
    estado = c.estado;
    b = esObjeto(c.cuerpo) ? c.cuerpo : {};
  } catch {
    return { ok: false, motivo: "sin_red" };
  }
  const bien = estado >= 200 && estado <= 299;
  const confirmada = b.confirmada === true && b.comment_id === comentario && b.me_gusta === quiere;
  const resumen =
    esResumenReacciones(b.reacciones) && b.comment_id === comentario && (!bien || confirmada) ? b.reacciones : null;
  const comun = {
    ...(resumen ? { reacciones: resumen } : {}),
    ...(entero(b.observado_en) ? { observado_en: b.observado_en } : {}),
  };
  if (!bien || !confirmada) {
    return {
      ok: false,
      ...comun,
      motivo: typeof b.motivo === "string" && b.motivo !== "" ? b.motivo : "sin_confirmar",
    };
  }
  return { ok: true, ...comun, ...(entero(b.confirmado_en) ? { confirmado_en: b.confirmado_en } : {}) };
}
