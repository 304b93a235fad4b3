// The hand-over settings as the form holds them, read from the configuration row, and the rules of its lists.

import type { ConfigAgente, DatosTraspaso } from "../../../datos/agentes";
import { leerLista, leerObjetoO, type FranjaHoraria, type ObjetoJson } from "../../../datos/lecturasConfig";
import { direccionValida } from "../../correo/cuenta";

export const MAXIMO_CORREOS = 10;

export interface Franja extends FranjaHoraria {
  /** 0 Sunday, 1 Monday … 6 Saturday. */
  readonly day: number;
  readonly start: string;
  readonly end: string;
}

export interface HorarioAtencion {
  readonly enabled: boolean;
  readonly slots: readonly Franja[];
}

export interface ValoresTraspaso extends Required<DatosTraspaso> {
  readonly whatsappNumeros: readonly string[];
  readonly emails: readonly string[];
  readonly mensajesPorCanal: Readonly<Record<string, string>>;
  readonly horario: HorarioAtencion;
  readonly mensajesFueraHorarioPorCanal: Readonly<Record<string, string>>;
}

function textos(o: ObjetoJson): Record<string, string> {
  const salida: Record<string, string> = {};
  for (const [k, v] of Object.entries(o)) if (typeof v === "string") salida[k] = v;
  return salida;
}

function horario(json: string): HorarioAtencion {
  const o = leerObjetoO(json, { enabled: false, slots: [] as unknown[] });
  const slots = Array.isArray(o["slots"]) ? (o["slots"] as unknown[]) : [];
  return {
    enabled: o["enabled"] === true,
    slots: slots.flatMap((s) => {
      if (typeof s !== "object" || s === null) return [];
      const f = s as ObjetoJson;
      const day = Number(f["day"]);
      if (!Number.isInteger(day) || day < 0 || day > 6) return [];
      return [
        {
          day,
          start: typeof f["start"] === "string" ? f["start"] : "",
          end: typeof f["end"] === "string" ? f["end"] : "",
        },
      ];
    }),
  };
}

export function traspasoDeConfig(c: ConfigAgente): ValoresTraspaso {
  return {
    conditions: c.conditions,
    checkResponse: c.check_response === 1,
    mensaje: c.send_to_human_message,
    whatsappNumeros: leerLista(c.send_to_human_whatsapp_number),
    whatsappMensaje: c.send_to_human_whatsapp_message,
    emails: leerLista(c.send_to_human_email),
    emailMensaje: c.send_to_human_email_message,
    mensajesPorCanal: textos(leerObjetoO(c.send_to_human_message_by_channel, {})),
    horario: horario(c.send_to_human_hours),
    mensajeFueraHorario: c.send_to_human_message_out_of_hours,
    mensajesFueraHorarioPorCanal: textos(leerObjetoO(c.send_to_human_message_out_of_hours_by_channel, {})),
  };
}

/** The list with the number added (country code and the digits typed), unless it is empty or listed. */
export function agregarNumero(lista: readonly string[], codigo: string, escrito: string): readonly string[] {
  const digitos = escrito.replace(/\D/g, "");
  if (digitos === "") return lista;
  const numero = codigo + digitos;
  return lista.includes(numero) ? lista : [...lista, numero];
}

export type ResultadoCorreo =
  { readonly lista: readonly string[] } | { readonly error: "emailInvalido" | "emailDemasiados" } | null;

/** Adding an address: null when blank; an error when it is not an address or the list is full. */
export function agregarCorreo(lista: readonly string[], escrito: string): ResultadoCorreo {
  const correo = escrito.trim().toLowerCase();
  if (correo === "") return null;
  if (!direccionValida(correo)) return { error: "emailInvalido" };
  if (lista.includes(correo)) return { lista };
  if (lista.length >= MAXIMO_CORREOS) return { error: "emailDemasiados" };
  return { lista: [...lista, correo] };
}
