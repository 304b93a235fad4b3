import { describe, expect, it } from "vitest";

import en from "./i18n/diccionarios/en.json";
import es from "./i18n/diccionarios/es.json";
import { sistemaDelEscritorio, type Sistema } from "./navegador";

describe("the desktop the window runs on", () => {
  it.each<[string, string, Sistema]>([
    [
      "WebKitGTK on Linux",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
      "linux",
    ],
    [
      "WebKitGTK claiming a Mac for old sites",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) AppleWebKit/605.1.15 (KHTML, like Gecko) X11 Linux",
      "linux",
    ],
    ["Chromium on Linux", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/140 Safari/537.36", "linux"],
    [
      "WebKit on a Mac",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)",
      "mac",
    ],
    ["WebView2 on Windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/140", "windows"],
  ])("%s", (_caso, agente, sistema) => {
    expect(sistemaDelEscritorio(agente)).toBe(sistema);
  });

  it("has the close and quit advice of each desktop in both languages, and Linux names no Mac part", () => {
    for (const d of [es, en]) {
      for (const s of ["mac", "windows", "linux"] as const) {
        expect(d.escritorio.computadora.cerrar[s]).toBeTruthy();
        expect(d.escritorio.salir.consejo[s]).toBeTruthy();
      }
      for (const texto of [d.escritorio.computadora.cerrar.linux, d.escritorio.salir.consejo.linux])
        expect(texto).not.toMatch(/rojo|red button|barra de menú|menu bar/i);
    }
  });
});
