// The one check for a link that the skills may store and later hand to customers (the payment link).

export const LARGO_MAXIMO = 2_048;
const ESPACIO_O_CONTROL = /[\s\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const HOST_PERMITIDO = /^[A-Za-z0-9._\-[\]:]+$/;

/** True for an https link without credentials, spaces or controls, with a plain host and a numeric port. */
export function esEnlaceSeguro(texto: unknown): boolean {
  if (typeof texto !== "string" || texto.length > LARGO_MAXIMO) return false;
  if (new TextEncoder().encode(texto).length > LARGO_MAXIMO) return false;
  if (ESPACIO_O_CONTROL.test(texto)) return false;
  if (texto.slice(0, 8).toLowerCase() !== "https://") return false;
  const resto = texto.slice(8);
  const fin = resto.search(/[/?#]/);
  const autoridad = fin < 0 ? resto : resto.slice(0, fin);
  if (autoridad.includes("@")) return false;
  let host = autoridad;
  const dosPuntos = autoridad.lastIndexOf(":");
  // A colon inside a bracketed IPv6 host is not a port's.
  if (dosPuntos >= 0 && dosPuntos > autoridad.lastIndexOf("]")) {
    const puerto = autoridad.slice(dosPuntos + 1);
    if (!/^\d+$/.test(puerto)) return false;
    host = autoridad.slice(0, dosPuntos);
  }
  if (host === "" || !HOST_PERMITIDO.test(host)) return false;
  let url: URL;
  try {
    url = new URL(texto);
  } catch {
    return false;
  }
  return url.protocol === "https:" && url.hostname !== "" && url.username === "" && url.password === "";
}
