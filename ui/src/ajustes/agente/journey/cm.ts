// The per-network journey settings and the `cm_instructions` JSON the core reads them from. The written form
// keeps a switched-off text in its own member, so turning a section off never loses what the owner wrote; the
// reader also takes rows written before the three flags existed.

import { leerObjeto, noVacio, type ObjetoJson } from "../../../datos/lecturasConfig";
import type { DocumentoGuardado } from "./textoPlano";

export const REDES = {
  facebook: ["inbox", "comments"],
  instagram: ["inbox", "stories", "comments"],
} as const;

export type Red = keyof typeof REDES;
export const NOMBRES_REDES = Object.keys(REDES) as Red[];

export interface Texto {
  readonly enable: boolean;
  readonly content: string;
}

export interface SeccionRed {
  /** Use the general greeting. */
  readonly greeting: boolean;
  /** An own greeting found in stored data. */
  readonly saludoPropio?: string;
  readonly context: Texto;
  readonly customer_journey: Texto;
}

export type ValoresCm = { readonly [red in Red]?: { readonly [seccion: string]: SeccionRed } };

export const SECCION_VACIA: SeccionRed = {
  greeting: false,
  context: { enable: false, content: "" },
  customer_journey: { enable: false, content: "" },
};

export const CLAVE_DOCUMENTOS = "_journey_documents";

/** The key of a section's saved rich document. */
export function claveDocumento(red: Red, seccion: string): string {
  return `${red}_${seccion}`;
}

function escribirSeccion(s: SeccionRed, saludoGeneral: string): ObjetoJson {
  const propio = s.saludoPropio ?? "";
  return {
    enabled: s.greeting || propio !== "" || s.context.enable || s.customer_journey.enable,
    greeting: s.greeting ? saludoGeneral : propio,
    greeting_propio: s.greeting ? "" : propio,
    context: s.context.enable ? s.context.content : "",
    customer_journey: s.customer_journey.enable ? s.customer_journey.content : "",
    greeting_enabled: s.greeting,
    context_enabled: s.context.enable,
    customer_journey_enabled: s.customer_journey.enable,
    context_texto: s.context.enable ? "" : s.context.content,
    customer_journey_texto: s.customer_journey.enable ? "" : s.customer_journey.content,
  };
}

/** The stored object for the sections that have a value, with the rich documents when there are any. */
export function escribirCm(
  cm: ValoresCm,
  saludoGeneral: string,
  documentos: Readonly<Record<string, DocumentoGuardado>>,
): ObjetoJson {
  const salida: ObjetoJson = {};
  for (const red of NOMBRES_REDES) {
    const secciones = cm[red];
    if (!secciones) continue;
    const escritas: ObjetoJson = {};
    for (const [clave, s] of Object.entries(secciones)) escritas[clave] = escribirSeccion(s, saludoGeneral);
    salida[red] = escritas;
  }
  if (Object.keys(documentos).length > 0) salida[CLAVE_DOCUMENTOS] = documentos;
  return salida;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : "");

function leerTexto(o: ObjetoJson, encendido: boolean, clave: string): Texto {
  const activo = texto(o[clave]);
  const content = activo !== "" ? activo : texto(o[`${clave}_texto`]);
  const bandera = o[`${clave}_enabled`];
  return { enable: typeof bandera === "boolean" ? bandera : encendido && noVacio(content), content };
}

function leerSeccion(o: ObjetoJson, saludoGeneral: string): SeccionRed {
  const encendido = o["enabled"] === true;
  const bandera = o["greeting_enabled"];
  const guardado = texto(o["greeting"]).trim();
  let propio = texto(o["greeting_propio"]).trim();
  if (propio === "" && typeof bandera !== "boolean" && guardado !== "" && guardado !== saludoGeneral.trim()) {
    propio = texto(o["greeting"]);
  }
  const greeting = propio !== "" ? false : typeof bandera === "boolean" ? bandera : encendido && guardado !== "";
  return {
    greeting,
    ...(propio !== "" ? { saludoPropio: propio } : {}),
    context: leerTexto(o, encendido, "context"),
    customer_journey: leerTexto(o, encendido, "customer_journey"),
  };
}

/** The per-network values of a stored `cm_instructions` (text or parsed); anything but an object reads as none. */
export function leerCm(guardado: unknown, saludoGeneral: string): ValoresCm {
  const o = leerObjeto(guardado);
  const salida: { [red in Red]?: { [seccion: string]: SeccionRed } } = {};
  for (const red of NOMBRES_REDES) {
    const secciones = o[red];
    if (typeof secciones !== "object" || secciones === null || Array.isArray(secciones)) continue;
    const leidas: { [seccion: string]: SeccionRed } = {};
    for (const [clave, s] of Object.entries(secciones as ObjetoJson)) {
      if (typeof s === "object" && s !== null && !Array.isArray(s))
        leidas[clave] = leerSeccion(s as ObjetoJson, saludoGeneral);
    }
    salida[red] = leidas;
  }
  return salida;
}

/** The saved rich documents of a stored `cm_instructions`; each kept as stored and checked when it is opened. */
export function leerDocumentos(guardado: unknown): Record<string, DocumentoGuardado> {
  const mapa = leerObjeto(leerObjeto(guardado)[CLAVE_DOCUMENTOS]);
  const salida: Record<string, DocumentoGuardado> = {};
  for (const [clave, d] of Object.entries(mapa)) {
    if (typeof d === "object" && d !== null && !Array.isArray(d)) {
      const o = d as ObjetoJson;
      salida[clave] = { doc: o["doc"], textSnapshot: o["textSnapshot"] };
    }
  }
  return salida;
}
