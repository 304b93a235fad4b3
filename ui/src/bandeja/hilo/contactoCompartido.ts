// A shared contact arrives from the channel as a message of its own kind ("contact" or "contact_list") whose text the
// channel wrote from the card; when every entry has the expected form it is drawn as cards, otherwise the text stays
// as written. A message of any other kind is never a card, whatever its text says: a customer can type the same line.

const PREFIJOS = ["[El usuario compartió contactos]", "[El usuario compartió un contacto]"];
const ENTRADA = /^Nombre: ?(.*?) · Teléfono:(.*)$/s;

export interface ContactoCompartido {
  readonly nombre: string | null;
  readonly telefonos: string[];
}

const TIPOS = new Set(["contact", "contact_list"]);

export function contactosCompartidos(tipo: string, texto: string | null | undefined): ContactoCompartido[] | null {
  if (!TIPOS.has(tipo) || !texto) return null;
  const prefijo = PREFIJOS.find((p) => texto.startsWith(p));
  if (!prefijo) return null;
  const cuerpo = texto.slice(prefijo.length).trim();
  if (cuerpo === "") return null;
  const contactos: ContactoCompartido[] = [];
  for (const entrada of cuerpo.split(" | ")) {
    const m = ENTRADA.exec(entrada.trim());
    if (!m) return null;
    const nombre = m[1]!.trim();
    const telefonos = m[2]!.trim();
    contactos.push({
      nombre: nombre === "" ? null : nombre,
      telefonos:
        telefonos === "" || telefonos === "sin teléfono"
          ? []
          : telefonos
              .split(", ")
              .map((t) => t.trim())
              .filter((t) => t !== ""),
    });
  }
  return contactos;
}
