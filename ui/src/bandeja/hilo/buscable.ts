// The text a message is searched on: a text message's formatted text without its marks, else its content. Read once
// per message and kept while the message is: a search runs on every keystroke over the whole thread, and reading
// every message's formatting again each time would make typing cost as much as drawing the thread.

import type { Mensaje } from "../../datos/mensajes";
import { textoPlano } from "./formato";

const leidos = new WeakMap<Mensaje, string>();

export function textoBuscable(m: Mensaje, plano: (texto: string) => string = textoPlano): string {
  let t = leidos.get(m);
  if (t === undefined) {
    const contenido = m.content ?? "";
    t = m.messageType === "text" ? plano(contenido) : contenido;
    leidos.set(m, t);
  }
  return t;
}
