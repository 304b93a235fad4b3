// What the main module does before the first render, in this order: language, theme, the frame's global handlers,
// and a window that ignores files dropped outside a drop zone.

import type { i18n } from "i18next";

import type { Invocar } from "./datos/nucleo";
import { crearInformeIdioma } from "./i18n/informeIdioma";
import { CLAVE_IDIOMA, detectarIdioma, esCodigoIdioma, idiomaDelDocumento } from "./i18n/idiomas";
import { crearTraducciones } from "./i18n/traducciones";
import { almacenDelNavegador, esquemaDelSistema, idiomasPreferidos, puenteDelShell } from "./navegador";
import { crearControlTema, type ControlTema } from "./theme/tema";

export type Inicio = {
  traducciones: i18n;
  tema: ControlTema;
  /** The shell's command function; null outside the application's window. */
  invocar: Invocar | null;
};

export function iniciar(): Inicio {
  const almacen = almacenDelNavegador();
  const raiz = document.documentElement;
  const invocar = puenteDelShell();

  const idioma = detectarIdioma(almacen.leer(CLAVE_IDIOMA), idiomasPreferidos());
  const traducciones = crearTraducciones(idioma);
  const informarIdioma = invocar ? crearInformeIdioma(invocar) : null;
  const alCambiarIdioma = (codigo: string): void => {
    if (!esCodigoIdioma(codigo)) return;
    raiz.lang = idiomaDelDocumento(codigo);
    void informarIdioma?.(codigo);
  };
  alCambiarIdioma(idioma);
  traducciones.on("languageChanged", alCambiarIdioma);

  const tema = crearControlTema(almacen, esquemaDelSistema(), (t) => raiz.setAttribute("data-theme", t));

  // Seam: the frame's global handlers (context menu, keyboard shortcuts, restored zoom) are installed here.

  for (const evento of ["dragover", "drop"]) window.addEventListener(evento, (e) => e.preventDefault());

  return { traducciones, tema, invocar };
}
