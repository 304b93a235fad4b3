// The recipients of a report as the editor takes them: e-mail addresses and WhatsApp numbers, each list checked on
// adding, and what a save keeps of them.

export const MAXIMO_DESTINOS = 10;
const MAXIMO_DIGITOS = 15;
const MINIMO_DIGITOS_LOCALES = 7;

export type MotivoRechazo = "invalido" | "repetido" | "tope";

export type Agregado =
  { readonly ok: true; readonly lista: readonly string[] } | { readonly ok: false; readonly motivo: MotivoRechazo };

export function correoValido(correo: string): boolean {
  if (correo.length < 5 || /\s/.test(correo)) return false;
  const partes = correo.split("@");
  if (partes.length !== 2) return false;
  const [antes, despues] = partes as [string, string];
  if (antes === "" || despues.length < 3) return false;
  return despues.includes(".") && !despues.startsWith(".") && !despues.endsWith(".") && !despues.includes("..");
}

function agregar(lista: readonly string[], valor: string | null): Agregado {
  if (valor === null) return { ok: false, motivo: "invalido" };
  if (lista.includes(valor)) return { ok: false, motivo: "repetido" };
  if (lista.length >= MAXIMO_DESTINOS) return { ok: false, motivo: "tope" };
  return { ok: true, lista: [...lista, valor] };
}

export function agregarCorreo(lista: readonly string[], escrito: string): Agregado {
  const correo = escrito.trim().toLowerCase();
  return agregar(lista, correoValido(correo) ? correo : null);
}

/**
 * The stored form of a typed number: the calling code's digits ("1-809" gives "1809") and the typed digits, or null
 * when the text holds other characters, has fewer than 7 digits, or makes more than 15.
 */
export function numeroDe(codigoPais: string, escrito: string): string | null {
  if (!/^[\d\s()+.-]*$/.test(escrito)) return null;
  const locales = escrito.replace(/\D/g, "");
  if (locales.length < MINIMO_DIGITOS_LOCALES) return null;
  const numero = codigoPais.replace(/\D/g, "") + locales;
  return numero.length <= MAXIMO_DIGITOS ? numero : null;
}

export function agregarNumero(lista: readonly string[], codigoPais: string, escrito: string): Agregado {
  return agregar(lista, numeroDe(codigoPais, escrito));
}

export interface Entrega {
  readonly porCorreo: boolean;
  readonly porWhatsapp: boolean;
  readonly correos: readonly string[];
  readonly numeros: readonly string[];
}

/** What is saved: a channel that is not checked keeps no recipients, whatever was typed into it. */
export function destinosAGuardar(e: Entrega): { destinoEmail: readonly string[]; destinoWhatsapp: readonly string[] } {
  return { destinoEmail: e.porCorreo ? e.correos : [], destinoWhatsapp: e.porWhatsapp ? e.numeros : [] };
}

export type MotivoNoGuardar = "sinNombre" | "sinContenido" | "sinDestino";

/** Why a report cannot be saved yet, in the order the editor checks, or null. */
export function motivoNoGuardar(nombre: string, contenido: string, e: Entrega): MotivoNoGuardar | null {
  if (nombre.trim() === "") return "sinNombre";
  if (contenido.trim() === "") return "sinContenido";
  const d = destinosAGuardar(e);
  return d.destinoEmail.length + d.destinoWhatsapp.length === 0 ? "sinDestino" : null;
}
