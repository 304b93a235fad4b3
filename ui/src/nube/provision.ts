// The provision that makes this installation known to the maker's cloud (its institution and its widget
// configuration), kept in browser storage so that it is asked for once, and the web chat widget's appearance and
// icons. An answer that cannot be read is never taken as done.

import { K7_NUBE_URL } from "./bandeja";
import { carrera, mensajeDe, type Fallo } from "./cuenta";
import { MOTIVO_INESPERADO, peticionNube, type AjustesPeticion } from "./sesion";

export const CLAVE_PROVISION = "tirsa-dulvo-provision";
const TECHO_ICONO_MS = 60_000;
const TECHO_WIDGET_PUBLICO_MS = 15_000;

export interface Provision {
  readonly institutionId: string;
  readonly configurationId: string;
  readonly snippet: string;
}

export type Almacen = Pick<Storage, "getItem" | "setItem">;

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoLleno = (v: unknown): v is string => typeof v === "string" && v !== "";
const INESPERADO: Fallo = { ok: false, clase: "inesperado", motivo: MOTIVO_INESPERADO };

function almacenDe(almacen: Almacen | null | undefined): Almacen | null {
  if (almacen !== undefined) return almacen;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The cached provision, or null when there is none or it lacks either identifier. */
export function provisionLocal(almacen?: Almacen | null): Provision | null {
  try {
    const texto = almacenDe(almacen)?.getItem(CLAVE_PROVISION);
    if (!texto) return null;
    const v: unknown = JSON.parse(texto);
    if (!esObjeto(v) || !textoLleno(v.institutionId) || !textoLleno(v.configurationId)) return null;
    return {
      institutionId: v.institutionId,
      configurationId: v.configurationId,
      snippet: typeof v.snippet === "string" ? v.snippet : "",
    };
  } catch {
    return null;
  }
}

export function institucionLocal(almacen?: Almacen | null): string | null {
  return provisionLocal(almacen)?.institutionId ?? null;
}

export async function provisionar(
  ajustes: AjustesPeticion,
  almacen?: Almacen | null,
): Promise<({ readonly ok: true } & Provision) | Fallo> {
  const guardada = provisionLocal(almacen);
  if (guardada) return { ok: true, ...guardada };
  const p = await peticionNube(ajustes, "POST", "/dulvo/v1/provision");
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c) || !textoLleno(c.institution_id) || !textoLleno(c.configuration_id)) return INESPERADO;
  const provision: Provision = {
    institutionId: c.institution_id,
    configurationId: c.configuration_id,
    snippet: typeof c.snippet === "string" ? c.snippet : "",
  };
  try {
    almacenDe(almacen)?.setItem(CLAVE_PROVISION, JSON.stringify(provision));
  } catch {
    // Without the cache the next start asks again; the provision itself stands.
  }
  return { ok: true, ...provision };
}

export interface Apariencia {
  readonly ok: true;
  readonly saludo: string;
  readonly nombreAgente: string;
  readonly estilos: Registro;
}

function aparienciaDe(c: unknown): Apariencia | null {
  if (!esObjeto(c) || !esObjeto(c.styles)) return null;
  return {
    ok: true,
    saludo: typeof c.greeting === "string" ? c.greeting : "",
    nombreAgente: typeof c.agent_name === "string" ? c.agent_name : "",
    estilos: c.styles,
  };
}

/** The widget's appearance; without a usable account read, the public read the widget itself makes. */
export async function leerApariencia(
  ajustes: AjustesPeticion,
  configurationId: string,
  bandeja: string = K7_NUBE_URL,
): Promise<Apariencia | Fallo> {
  const p = await peticionNube(ajustes, "GET", "/dulvo/v1/widget");
  if ("ok" in p) {
    if (p.clase === "sin_red" || p.clase === "servidor") return p;
  } else {
    const a = aparienciaDe(p.respuesta.cuerpo);
    if (a) return a;
  }
  const r = await carrera(TECHO_WIDGET_PUBLICO_MS, (senal) =>
    fetch(`${bandeja}/widget/init`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ configurationId }),
      signal: senal,
    }),
  );
  if ("detalle" in r) {
    return {
      ok: false,
      clase: "sin_red",
      motivo: `No logré comunicarme con el servidor del widget: revisá tu conexión y volvé a intentar (${r.detalle}).`,
    };
  }
  const { estado } = r.respuesta;
  const m = mensajeDe(r.respuesta, ["detail", "message", "error"]);
  if (estado >= 500) {
    return {
      ok: false,
      clase: "servidor",
      motivo: `El servidor del widget falló (${estado}: ${m}). No es un problema de tu conexión.`,
    };
  }
  if (estado < 200 || estado > 299) {
    return { ok: false, clase: "rechazado", motivo: `El servidor del widget no aceptó la lectura (${estado}: ${m}).` };
  }
  return aparienciaDe(r.respuesta.cuerpo) ?? INESPERADO;
}

export interface CambiosWidget {
  readonly widgetStyles?: Registro;
  readonly greeting?: string;
  readonly systemPrompt?: string;
  readonly chatName?: string;
}

const NOMBRES_DE_CABLE: Readonly<Record<keyof CambiosWidget, string>> = {
  widgetStyles: "widget_styles",
  greeting: "greeting",
  systemPrompt: "system_prompt",
  chatName: "chat_name",
};

export async function guardarApariencia(
  ajustes: AjustesPeticion,
  cambios: CambiosWidget,
): Promise<{ readonly ok: true; readonly configurationId: string; readonly camposActualizados: string[] } | Fallo> {
  const cuerpo: Record<string, unknown> = {};
  for (const [campo, cable] of Object.entries(NOMBRES_DE_CABLE)) {
    const v = cambios[campo as keyof CambiosWidget];
    if (v !== undefined) cuerpo[cable] = v;
  }
  if (Object.keys(cuerpo).length === 0) {
    return { ok: false, clase: "rechazado", motivo: "No hay nada que actualizar: no se mandó ningún campo." };
  }
  const p = await peticionNube(ajustes, "PATCH", "/dulvo/v1/widget", cuerpo);
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c) || c.success !== true || !textoLleno(c.configuration_id) || !Array.isArray(c.updated_fields)) {
    return INESPERADO;
  }
  return {
    ok: true,
    configurationId: c.configuration_id,
    camposActualizados: c.updated_fields.filter((f): f is string => typeof f === "string"),
  };
}

export type TipoIcono = "icon" | "tooltip";
export type IconoPreparado =
  { readonly ok: true; readonly pngBase64: string } | { readonly ok: false; readonly razon: string };
export type ResultadoIcono =
  | { readonly ok: true; readonly tipo: TipoIcono; readonly url: string | null }
  | Fallo
  | { readonly ok: false; readonly clase: "imagen"; readonly razon: string };

// The URL goes into the widget's markup: nothing that could end an attribute or open a tag.
const URL_ICONO = /^https:\/\/[^\s"'<>]+$/;

export async function subirIcono(
  ajustes: AjustesPeticion,
  tipo: TipoIcono,
  preparar: () => Promise<IconoPreparado>,
): Promise<ResultadoIcono> {
  const imagen = await preparar();
  if (!imagen.ok) return { ok: false, clase: "imagen", razon: imagen.razon };
  const p = await peticionNube({ ...ajustes, techoMs: TECHO_ICONO_MS }, "POST", "/dulvo/v1/widget/icon", {
    kind: tipo,
    content_base64: imagen.pngBase64,
  });
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c) || c.success !== true || c.kind !== tipo || typeof c.url !== "string" || !URL_ICONO.test(c.url)) {
    return INESPERADO;
  }
  return { ok: true, tipo, url: c.url };
}

export async function quitarIcono(ajustes: AjustesPeticion, tipo: TipoIcono): Promise<ResultadoIcono> {
  const p = await peticionNube(ajustes, "POST", "/dulvo/v1/widget/icon/remove", { kind: tipo });
  if ("ok" in p) return p;
  const c = p.respuesta.cuerpo;
  if (!esObjeto(c) || c.success !== true || c.kind !== tipo || (c.url !== undefined && c.url !== null)) {
    return INESPERADO;
  }
  return { ok: true, tipo, url: null };
}
