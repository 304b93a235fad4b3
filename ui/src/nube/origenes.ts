// Where the maker's cloud lives: the build setting that the core and the window's content-security policy read too.

import nube from "../../../shell/nube.json";

export interface Origenes {
  readonly hospedado: string;
  readonly api: string;
  readonly bandeja: string;
}

export const ORIGENES: Origenes = nube;
