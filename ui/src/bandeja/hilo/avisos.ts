// The system notices between the messages (hand-overs, orders, skill notices): built from the thread port's
// records and placed before the first loaded message that is later than each of them.

import type { AvisoHabilidad, Pedido } from "../../datos/mensajesAnexos";
import type { TraspasoHistorico } from "../../datos/mensajes";
import { instanteDe } from "../../datos/bandejaTiempo";
import { diaEnZona, type Renglon } from "./dias";

export type AvisoSistema =
  | { readonly clave: string; readonly tipo: "aHumano"; readonly cuando: number; readonly porAgente: boolean }
  | { readonly clave: string; readonly tipo: "alAgente"; readonly cuando: number }
  | { readonly clave: string; readonly tipo: "pedido"; readonly cuando: number; readonly pedido: Pedido }
  | { readonly clave: string; readonly tipo: "habilidad"; readonly cuando: number; readonly evento: AvisoHabilidad };

export function avisosDe(
  traspasos: readonly TraspasoHistorico[],
  pedidos: readonly Pedido[],
  eventos: readonly AvisoHabilidad[],
): AvisoSistema[] {
  const avisos: AvisoSistema[] = [];
  for (const h of traspasos) {
    const desde = instanteDe(h.desde);
    if (desde !== null) {
      const porAgente = h.origen !== "operador" && h.origen !== "manual";
      avisos.push({ clave: "h:" + h.id, tipo: "aHumano", cuando: desde, porAgente });
    }
    const hasta = instanteDe(h.hasta);
    if (hasta !== null) avisos.push({ clave: "a:" + h.id, tipo: "alAgente", cuando: hasta });
  }
  for (const p of pedidos) {
    const cuando = instanteDe(p.cuando);
    if (cuando !== null) avisos.push({ clave: "p:" + p.id, tipo: "pedido", cuando, pedido: p });
  }
  for (const ev of eventos) {
    const cuando = instanteDe(ev.cuando);
    if (cuando !== null) avisos.push({ clave: "e:" + ev.id, tipo: "habilidad", cuando, evento: ev });
  }
  return avisos.sort((a, b) => a.cuando - b.cuando);
}

export interface Colocacion {
  /** By index of the message they precede: drawn above its day separator. */
  readonly antesDelSeparador: ReadonlyMap<number, AvisoSistema[]>;
  /** By index of the message they precede: drawn under its day separator, right above the bubble. */
  readonly antes: ReadonlyMap<number, AvisoSistema[]>;
  /** After the last message. */
  readonly alFinal: AvisoSistema[];
}

export function colocar(
  avisos: readonly AvisoSistema[],
  renglones: readonly Renglon[],
  hayMasAntes: boolean,
  zona: string,
): Colocacion {
  const antesDelSeparador = new Map<number, AvisoSistema[]>();
  const antes = new Map<number, AvisoSistema[]>();
  const alFinal: AvisoSistema[] = [];
  for (const aviso of avisos) {
    const i = renglones.findIndex((r) => r.instante !== null && r.instante > aviso.cuando);
    if (i < 0) {
      alFinal.push(aviso);
      continue;
    }
    // Older than every loaded message while history remains: it belongs to what is not loaded yet.
    if (i === 0 && hayMasAntes) continue;
    const r = renglones[i]!;
    const destino = r.separador && r.dia !== diaEnZona(aviso.cuando, zona) ? antesDelSeparador : antes;
    const lista = destino.get(i) ?? [];
    lista.push(aviso);
    destino.set(i, lista);
  }
  return { antesDelSeparador, antes, alFinal };
}
