// Which desktop notices a pass shows: hand-overs first, then one notice per conversation with its latest message,
// the most recently updated first, and at most four in all (three and a summary of the rest).

import type { Novedades } from "../../datos/avisosBandeja";
import { sinControlesDeDireccion } from "../hilo/formato";

export interface ItemNube {
  readonly tipo: "mensaje" | "traspaso";
  readonly conversacionId: string;
  readonly nombre: string | null;
  readonly contenido: string | null;
  readonly tipoMensaje: string | null;
}

export interface Aviso {
  readonly titulo: string;
  readonly cuerpo: string;
}

export type Traducir = (clave: string, valores?: Record<string, unknown>) => string;

const TOPE_CUERPO = 80;
const TOPE_AVISOS = 4;

// A notice is plain text on one line: a direction control in a customer's name or text could make it read as
// another sender or another address, and the notice has no link to check before trusting it.
const limpio = (s: string | null | undefined) =>
  sinControlesDeDireccion(s ?? "")
    .replace(/\s+/g, " ")
    .trim();

function nombreDe(nombre: string | null, telefono: string | null): string | null {
  return limpio(nombre) || limpio(telefono) || null;
}

function cuerpoMensaje(tipo: string | null, contenido: string | null, t: Traducir): string {
  const texto = limpio(contenido);
  if ((tipo ?? "text") !== "text" || texto === "") return t("avisosSistema.mensaje.sinTexto");
  const letras = [...texto];
  return letras.length > TOPE_CUERPO ? letras.slice(0, TOPE_CUERPO).join("") + "…" : texto;
}

export function construirAvisos(n: Novedades, nube: readonly ItemNube[], t: Traducir): Aviso[] {
  const traspaso = (nombre: string | null): Aviso => ({
    titulo: t("avisosSistema.traspaso.titulo", { nombre: nombre ?? t("avisosSistema.sinNombre") }),
    cuerpo: t("avisosSistema.traspaso.cuerpo"),
  });
  const traspasos = [
    ...n.traspasos.map((x) => traspaso(nombreDe(x.nombre, x.telefono))),
    ...nube.filter((x) => x.tipo === "traspaso").map((x) => traspaso(nombreDe(x.nombre, null))),
  ];

  // A later message of the same conversation replaces the earlier notice and moves it to the end.
  const porConversacion = new Map<string, Aviso>();
  const poner = (clave: string, nombre: string | null, tipo: string | null, contenido: string | null) => {
    porConversacion.delete(clave);
    porConversacion.set(clave, {
      titulo: nombre ? t("avisosSistema.mensaje.titulo", { nombre }) : t("avisosSistema.mensaje.tituloSinNombre"),
      cuerpo: cuerpoMensaje(tipo, contenido, t),
    });
  };
  for (const m of n.mensajes) poner("local:" + m.conversacionId, nombreDe(m.nombre, m.telefono), m.tipo, m.contenido);
  for (const x of nube)
    if (x.tipo === "mensaje") poner("nube:" + x.conversacionId, nombreDe(x.nombre, null), x.tipoMensaje, x.contenido);

  const todos = [...traspasos, ...[...porConversacion.values()].reverse()];
  if (todos.length <= TOPE_AVISOS) return todos;
  return [
    ...todos.slice(0, TOPE_AVISOS - 1),
    {
      titulo: t("avisosSistema.resumen.titulo"),
      cuerpo: t("avisosSistema.resumen.cuerpo", { n: todos.length - (TOPE_AVISOS - 1) }),
    },
  ];
}
