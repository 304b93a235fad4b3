// How the inbox names a contact: its phone from the number or from a WhatsApp address, its display name and the
// initial on its avatar.

const SUFIJO_WHATSAPP = "@s.whatsapp.net";

/** "+" and the digits of the number, else of a phone's WhatsApp address; null when there are none. */
export function telefonoDe(telefono: string | null, jid: string | null): string | null {
  const digitos = (telefono ?? "").replace(/\D/g, "");
  if (digitos !== "") return "+" + digitos;
  if (jid && jid.toLowerCase().endsWith(SUFIJO_WHATSAPP)) {
    const usuario = jid.slice(0, jid.indexOf("@")).split(":")[0] ?? "";
    if (/^\d+$/.test(usuario)) return "+" + usuario;
  }
  return null;
}

/** The trimmed name, else the phone; null when there is neither. */
export function nombreVisible(nombre: string | null, jid: string | null, telefono: string | null): string | null {
  const n = (nombre ?? "").trim();
  return n !== "" ? n : telefonoDe(telefono, jid);
}

/** The first letter or digit, in capitals; "?" when there is none. */
export function inicialDe(texto: string | null): string {
  const m = (texto ?? "").match(/[\p{L}\p{N}]/u);
  return m ? m[0].toLocaleUpperCase() : "?";
}
