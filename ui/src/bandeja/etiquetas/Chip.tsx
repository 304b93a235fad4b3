// A tag as the inbox draws it: the theme gives each palette colour its light and dark shades.

import type { Color } from "../../datos/etiquetas";
import { normalizar } from "../../datos/sql";

import "./etiquetas.css";

export function ChipEtiqueta({ nombre, color }: { readonly nombre: string; readonly color: Color | null }) {
  return (
    <span className={"inbox-tag " + (color ? "inbox-tag-" + color : "inbox-tag-neutra")} title={nombre}>
      {nombre}
    </span>
  );
}

/** Names the tags without accents, in lower case and trimmed, as the search compares them. */
export function formaDeBusqueda(texto: string): string {
  return normalizar(texto).trim();
}
