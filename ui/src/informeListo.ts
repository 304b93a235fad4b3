// The ready report: once the frame has mounted, the core learns that the interface rendered, what its two themes
// measured and which version label it shows. Nothing here may disturb the interface, so every failure is ignored.

import { useEffect } from "react";

import type { Invocar } from "./datos/nucleo";
import { medirTemas, vistaDelDocumento, type SondaTema } from "./theme/sonda";

/** The attribute that marks the header's version label, whose text the report carries. */
export const ATRIBUTO_VERSION = "data-version-mostrada";

export function versionMostrada(doc: Document): string {
  return doc.querySelector(`[${ATRIBUTO_VERSION}]`)?.textContent?.trim() ?? "";
}

/** `runtime_info`, then (once that has answered, either way) `ui_ready` with the probe measured at that moment. */
export async function informarListo(invocar: Invocar, medir: () => SondaTema, version: () => string): Promise<void> {
  try {
    await invocar("runtime_info");
  } catch {
    // The readiness report is still worth sending.
  }
  try {
    await invocar("ui_ready", { themeProbe: medir(), versionShown: version() });
  } catch {
    // The core records what it can; the interface goes on.
  }
}

let informado = false;

/** Sends the report once per page, after the first mount of the component that calls it (the frame). */
export function useInformeListo(invocar: Invocar | null): void {
  useEffect(() => {
    if (informado || !invocar) return;
    informado = true;
    void informarListo(
      invocar,
      () => medirTemas(vistaDelDocumento(document)),
      () => versionMostrada(document),
    );
  }, [invocar]);
}
