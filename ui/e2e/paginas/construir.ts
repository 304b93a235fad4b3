// Builds one of this folder's test pages into a temporary folder that the bridge can serve.

import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { build } from "vite";

/** The folder holding the built `html` page (a file name of this folder); the caller removes it. */
export async function construirPagina(html: string): Promise<string> {
  const salida = mkdtempSync(join(tmpdir(), "tl-pagina-"));
  await build({
    root: import.meta.dirname,
    base: "/",
    logLevel: "warn",
    configFile: false,
    build: { outDir: salida, emptyOutDir: true, rollupOptions: { input: html } },
  });
  return salida;
}
