// What the main module does before the first render, in this order: language, theme, the frame's global handlers,
// and a window that ignores files dropped outside a drop zone.

import type { i18n } from "i18next";

import type { Invocar } from "./datos/nucleo";
import { crearInformeIdioma } from "./i18n/informeIdioma";
import { CLAVE_IDIOMA, detectarIdioma, esCodigoIdioma, idiomaDelDocumento } from "./i18n/idiomas";
import { crearTraducciones } from "./i18n/traducciones";
import { crearRegistroAcciones, type RegistroAcciones } from "./marco/acciones";
import type { Escuchar } from "./marco/Marco";
import { instalarMenuContextual } from "./marco/menuContextual";
import { instalarTeclado } from "./marco/teclado";
import { COMANDO_ZOOM, crearZoom, type Zoom } from "./marco/zoom";
import {
  almacenDelNavegador,
  escuchaDelShell,
  esquemaDelSistema,
  idiomasPreferidos,
  puenteDelShell,
} from "./navegador";
import { crearControlTema, type Almacen, type ControlTema } from "./theme/tema";

export type Inicio = {
  traducciones: i18n;
  tema: ControlTema;
  almacen: Almacen;
  acciones: RegistroAcciones;
  zoom: Zoom;
  /** The shell's command function; null outside the application's window. */
  invocar: Invocar | null;
  escuchar: Escuchar | null;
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

  // This build has no native menu, so every shortcut goes through the window's own listener.
  const acciones = crearRegistroAcciones();
  instalarMenuContextual(window);
  instalarTeclado(window, acciones, { mac: false, menuNativo: false });
  const zoom = crearZoom(almacen, (nivel) =>
    invocar ? invocar(COMANDO_ZOOM, { value: nivel }) : Promise.reject(new Error("sin ventana")),
  );
  void zoom.restaurar();

  for (const evento of ["dragover", "drop"]) window.addEventListener(evento, (e) => e.preventDefault());

  return { traducciones, tema, almacen, acciones, zoom, invocar, escuchar: escuchaDelShell() };
}
