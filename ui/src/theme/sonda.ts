// The theme probe of the ready report: whether the two themes really give different colours in this window.

import type { Tema } from "./tema";

export type MedidaTema = {
  theme: Tema;
  bgApp: string;
  textPrimary: string;
  bodyBackground: string;
};

export type SondaTema = {
  light: MedidaTema;
  dark: MedidaTema;
  switches: boolean;
};

/** What the probe needs of the document. */
export interface VistaTema {
  atributo(): string | null;
  /** null removes the attribute. */
  ponerAtributo(valor: string | null): void;
  /** A custom property of the root element, as computed. */
  propiedadRaiz(nombre: string): string;
  fondoCuerpo(): string;
}

/**
 * Sets each theme in turn, reads its colours and puts the previous attribute back, all in one task, so nothing of
 * it is ever painted.
 */
export function medirTemas(vista: VistaTema): SondaTema {
  const previo = vista.atributo();
  const medir = (theme: Tema): MedidaTema => {
    vista.ponerAtributo(theme);
    return {
      theme,
      bgApp: vista.propiedadRaiz("--color-bg-app").trim(),
      textPrimary: vista.propiedadRaiz("--color-text-primary").trim(),
      bodyBackground: vista.fondoCuerpo(),
    };
  };
  let light: MedidaTema;
  let dark: MedidaTema;
  try {
    light = medir("light");
    dark = medir("dark");
  } finally {
    vista.ponerAtributo(previo);
  }
  const switches =
    light.bgApp !== "" &&
    dark.bgApp !== "" &&
    light.bgApp !== dark.bgApp &&
    light.bodyBackground !== dark.bodyBackground;
  return { light, dark, switches };
}

/** The probe's view of a real document. */
export function vistaDelDocumento(doc: Document): VistaTema {
  const raiz = doc.documentElement;
  const vista = doc.defaultView;
  return {
    atributo: () => raiz.getAttribute("data-theme"),
    ponerAtributo: (valor) => {
      if (valor === null) raiz.removeAttribute("data-theme");
      else raiz.setAttribute("data-theme", valor);
    },
    propiedadRaiz: (nombre) => vista?.getComputedStyle(raiz).getPropertyValue(nombre) ?? "",
    fondoCuerpo: () => (doc.body && vista ? vista.getComputedStyle(doc.body).backgroundColor : ""),
  };
}
