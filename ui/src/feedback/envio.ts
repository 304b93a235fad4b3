// The owner's message to the maker: posted by the interface straight to the cloud API, never through the core. No
// call here throws; a failure is one of four classes the panel explains, and the typed text stays with the panel.

import type { Transaccion } from "../datos/base";
import { carrera, leerCuenta } from "../nube/cuenta";

export const MAXIMO_ASUNTO = 200;
export const MAXIMO_DETALLE = 8000;
export const FUENTE = "Tirsa Dulvo (escritorio)";

export interface Comentario {
  readonly asunto: string;
  readonly detalle: string;
}

export type ClaseFalloFeedback = "vacio" | "sin_red" | "rechazado" | "servidor";

export type ResultadoFeedback =
  | { readonly ok: true; readonly feedbackId: string | null }
  | { readonly ok: false; readonly clase: ClaseFalloFeedback };

export interface AjustesFeedback {
  /** The cloud API's origin. */
  readonly api: string;
  /** The build label, as the About item shows it. */
  readonly version: string;
  /** The request is aborted after this long. */
  readonly abortoMs: number;
  /** And given up after this long even if the abort is not honoured. */
  readonly guardiaMs: number;
  readonly nuevoId: () => string;
}

export interface CuerpoFeedback {
  readonly installation_id: string;
  readonly message: string;
  readonly wants_contact: true;
  readonly name: string | null;
  readonly email: string | null;
  readonly whatsapp: null;
  readonly source_app: string;
  readonly app_version: string;
}

const textoONulo = (t: string | null | undefined) => (t && t.trim() !== "" ? t : null);

export function mensajeDe({ asunto, detalle }: Comentario): string {
  const a = asunto.trim();
  const d = detalle.trim();
  return [...(a === "" ? d : `${a}\n\n${d}`)].slice(0, MAXIMO_DETALLE).join("");
}

/** `base` is null where there is no store to read the account from. */
export async function cuerpoFeedback(
  base: Transaccion | null,
  comentario: Comentario,
  ajustes: AjustesFeedback,
): Promise<CuerpoFeedback> {
  const cuenta = base ? await leerCuenta(base).catch(() => null) : null;
  return {
    // Without an account every message is its own installation: nothing here ties two of them together.
    installation_id: textoONulo(cuenta?.remotoId) ?? ajustes.nuevoId(),
    message: mensajeDe(comentario),
    wants_contact: true,
    name: textoONulo(cuenta?.nombre),
    email: textoONulo(cuenta?.email),
    whatsapp: null,
    source_app: FUENTE,
    app_version: ajustes.version,
  };
}

export async function enviarFeedback(
  base: Transaccion | null,
  comentario: Comentario,
  ajustes: AjustesFeedback,
): Promise<ResultadoFeedback> {
  if (comentario.detalle.trim() === "") return { ok: false, clase: "vacio" };
  const cuerpo = await cuerpoFeedback(base, comentario, ajustes);
  const posteo = await carrera(ajustes.guardiaMs, (senal) => {
    const aborto = new AbortController();
    const reloj = setTimeout(() => aborto.abort(), ajustes.abortoMs);
    senal.addEventListener("abort", () => aborto.abort());
    return fetch(ajustes.api + "/personal/feedback", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(cuerpo),
      signal: aborto.signal,
    }).finally(() => clearTimeout(reloj));
  });
  if (!("respuesta" in posteo)) return { ok: false, clase: "sin_red" };
  const { estado, cuerpo: respuesta } = posteo.respuesta;
  if (estado === 400 || estado === 422) return { ok: false, clase: "rechazado" };
  if (estado < 200 || estado > 299) return { ok: false, clase: "servidor" };
  const id = (respuesta as { feedback_id?: unknown } | null)?.feedback_id;
  return { ok: true, feedbackId: typeof id === "string" ? id : null };
}
