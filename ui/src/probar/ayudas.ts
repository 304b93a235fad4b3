// What the test bench borrows from the page besides its service, in both its layouts: the web chat widget's look and
// the configuration engineer's commands.

import type { Puertos } from "../datos/puertos";
import { crearPuertoWeb, leerAspectoWidget } from "../guia/web/puertoWeb";
import type { PropsPantallaProbar } from "./PantallaProbar";

export type AyudasDelBanco = Pick<PropsPantallaProbar, "aspectoWidget" | "invocar">;

export function ayudasDelBanco(puertos: Puertos): AyudasDelBanco {
  return {
    aspectoWidget: () => leerAspectoWidget(crearPuertoWeb(puertos.baseMigrada)),
    invocar: puertos.invocar,
  };
}
