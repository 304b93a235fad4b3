// The attack corpus of the tests (tests/fixtures/ataques.json): the hostile texts, names, link forms and mark forms
// that the inbox, the notices and the reply review are all tested against. Read by tests only, in Node.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export interface Ataques {
  /** Contact names meant to read as another sender: direction controls and line breaks. */
  readonly nombres_hostiles: string[];
  readonly tarjetas_falsas: string[];
  /** Texts whose link a direction control can make read as another address; `host` is where it really goes. */
  readonly enlaces_disfrazados: { readonly texto: string; readonly host: string }[];
  /** Link previews whose title names another site than their link. */
  readonly vistas_previas_falsas: { readonly url: string; readonly title: string; readonly host: string }[];
  /** Lines of `largo` characters made of one unit repeated: markers that open and never close. */
  readonly formatos_lentos: { readonly largo: number; readonly unidades: string[] };
  readonly [grupo: string]: unknown;
}

let leidos: Ataques | null = null;

/** The unit repeated to exactly `largo` characters. */
export function repetida(unidad: string, largo: number): string {
  return unidad.repeat(Math.ceil(largo / unidad.length)).slice(0, largo);
}

export function ataques(): Ataques {
  leidos ??= JSON.parse(
    readFileSync(resolve(import.meta.dirname, "../../../tests/fixtures/ataques.json"), "utf8"),
  ) as Ataques;
  return leidos;
}
