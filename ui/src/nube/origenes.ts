// Where the maker's cloud lives: the build setting that the core and the window's content-security policy read too.
// Only a test-only build of the window names other origins (a fake cloud's), in a global it defines before the page
// loads; the release window defines none.

import nube from "../../../shell/nube.json";

export interface Origenes {
  readonly hospedado: string;
  readonly api: string;
  readonly bandeja: string;
}

declare global {
  interface Window {
    __TIRSA_DULVO_NUBE__?: unknown;
  }
}

/** The window's origins when it names all three, else the build's. */
export function elegirOrigenes(deLaVentana: unknown, deFabrica: Origenes): Origenes {
  const v = deLaVentana as Partial<Record<keyof Origenes, unknown>> | null | undefined;
  return typeof v?.hospedado === "string" && typeof v.api === "string" && typeof v.bandeja === "string"
    ? { hospedado: v.hospedado, api: v.api, bandeja: v.bandeja }
    : deFabrica;
}

export const ORIGENES: Origenes = elegirOrigenes(
  typeof window === "undefined" ? undefined : window.__TIRSA_DULVO_NUBE__,
  nube,
);
