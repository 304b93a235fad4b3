// Where an agent's prices come from: its documents, or the connected online store.

import { escribirConfig } from "./agentes";
import type { BaseDatos } from "./base";
import type { ConexionTienda } from "./habilidades";

export type FuentePrecios = "store" | "documents";

export interface LecturaFuente {
  readonly fuente: FuentePrecios;
  readonly tienda: ConexionTienda;
}

export interface PuertoFuentePrecios {
  leer(agenteId: string): Promise<LecturaFuente>;
  guardar(agenteId: string, fuente: unknown): Promise<LecturaFuente>;
}

export interface OpcionesFuentePrecios {
  readonly base: () => Promise<BaseDatos>;
  readonly tienda: () => Promise<ConexionTienda>;
  readonly ahora?: () => string;
}

async function leerFuente(base: BaseDatos, agenteId: string): Promise<FuentePrecios> {
  const [fila] = await base.select("SELECT price_source FROM dulvo_agente_config WHERE agente_id = ?", [agenteId]);
  return fila?.["price_source"] === "store" ? "store" : "documents";
}

export function crearPuertoFuentePrecios(opciones: OpcionesFuentePrecios): PuertoFuentePrecios {
  const ahora = opciones.ahora ?? (() => new Date().toISOString());
  return {
    async leer(agenteId) {
      const base = await opciones.base();
      const [fuente, tienda] = await Promise.all([leerFuente(base, agenteId), opciones.tienda()]);
      return { fuente, tienda };
    },

    async guardar(agenteId, fuente) {
      const tienda = await opciones.tienda();
      if (fuente === "store" && !("conectado" in tienda && tienda.conectado)) throw new Error("Tienda no disponible");
      if (fuente !== "store" && fuente !== "documents") throw new Error("Fuente de precios inválida");
      const base = await opciones.base();
      await escribirConfig(base, agenteId, { price_source: fuente }, ahora());
      return { fuente: await leerFuente(base, agenteId), tienda };
    },
  };
}
