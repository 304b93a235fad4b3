// What the web chat widget window reaches: the cloud's provision and widget services, and the site address kept in
// the local account row. Also the widget appearance as the test bench draws it.

import type { BaseDatos } from "../../datos/base";
import { K7_NUBE_URL } from "../../nube/bandeja";
import type { Fallo } from "../../nube/cuenta";
import {
  guardarApariencia,
  leerApariencia,
  provisionar,
  provisionLocal,
  quitarIcono,
  subirIcono,
  type Apariencia,
  type Provision,
  type ResultadoIcono,
  type TipoIcono,
} from "../../nube/provision";
import { ajustesPeticion, type AjustesPeticion } from "../../nube/sesion";
import { prepararIcono } from "./imagen";
import { CLAVES_COLOR, leerLetra, resolverColor, type AparienciaLeida, type Cambios, type ClaveColor } from "./reglas";

export interface PuertoWeb {
  /** The cloud inbox's address, from which the embed snippet loads the widget. */
  readonly bandeja: string;
  provisionLocal(): Provision | null;
  provisionar(): Promise<({ readonly ok: true } & Provision) | Fallo>;
  leerApariencia(configurationId: string): Promise<Apariencia | Fallo>;
  guardarApariencia(cambios: Cambios): Promise<{ readonly ok: true } | Fallo>;
  subirImagen(tipo: TipoIcono, archivo: Blob): Promise<ResultadoIcono>;
  quitarImagen(tipo: TipoIcono): Promise<ResultadoIcono>;
  sitio(): Promise<string>;
  /** False when there is no account row to hold it. */
  guardarSitio(normalizado: string): Promise<boolean>;
}

export function crearPuertoWeb(
  baseMigrada: () => Promise<BaseDatos>,
  ajustes: AjustesPeticion = ajustesPeticion({ base: baseMigrada }),
  bandeja: string = K7_NUBE_URL,
  ahora: () => Date = () => new Date(),
): PuertoWeb {
  return {
    bandeja,
    provisionLocal: () => provisionLocal(),
    provisionar: () => provisionar(ajustes),
    leerApariencia: (id) => leerApariencia(ajustes, id, bandeja),
    guardarApariencia: async (c) => {
      const r = await guardarApariencia(ajustes, c);
      return r.ok ? { ok: true } : r;
    },
    subirImagen: (tipo, archivo) => subirIcono(ajustes, tipo, () => prepararIcono(archivo)),
    quitarImagen: (tipo) => quitarIcono(ajustes, tipo),
    async sitio() {
      const [f] = await (
        await baseMigrada()
      ).select<{ sitio: string | null }>("SELECT sitio FROM dulvo_cuenta WHERE id = 'local'");
      return f?.sitio ?? "";
    },
    async guardarSitio(normalizado) {
      const r = await (
        await baseMigrada()
      ).execute("UPDATE dulvo_cuenta SET sitio = ?, updated_at = ? WHERE id = 'local'", [
        normalizado.trim(),
        ahora().toISOString(),
      ]);
      return r.rowsAffected > 0;
    },
  };
}

// ---- the look the test bench borrows

export interface AspectoWidget {
  readonly colores: Readonly<Record<ClaveColor, string>>;
  readonly letra: number;
  /** The widget's chat name, or empty when it has none. */
  readonly titulo: string;
}

export type LecturaAspecto =
  | { readonly estado: "sinWidget" }
  | { readonly estado: "fallo"; readonly motivo: string }
  | { readonly estado: "configurada"; readonly aspecto: AspectoWidget };

export function aspectoDe(a: AparienciaLeida): AspectoWidget {
  const colores = Object.fromEntries(CLAVES_COLOR.map((c) => [c, resolverColor(c, a.estilos[c])])) as Record<
    ClaveColor,
    string
  >;
  const nombre = a.estilos.chat_name;
  return { colores, letra: leerLetra(a.estilos.font_size), titulo: typeof nombre === "string" ? nombre.trim() : "" };
}

/** The widget appearance port: without a local provision there is no widget to borrow from. */
export async function leerAspectoWidget(
  puerto: Pick<PuertoWeb, "provisionLocal" | "leerApariencia">,
): Promise<LecturaAspecto> {
  const p = puerto.provisionLocal();
  if (!p) return { estado: "sinWidget" };
  try {
    const a = await puerto.leerApariencia(p.configurationId);
    return a.ok ? { estado: "configurada", aspecto: aspectoDe(a) } : { estado: "fallo", motivo: a.motivo };
  } catch (e) {
    return { estado: "fallo", motivo: e instanceof Error ? e.message : String(e) };
  }
}
