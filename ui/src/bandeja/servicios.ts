// What the inbox keeps for the whole page, whatever screen is shown: the drafts port (its unsaved rows must outlive
// the inbox view), the sends being saved and the messages waiting for their thread.

import type { Puertos } from "../datos/puertos";
import { crearPuertosBandeja } from "../datos/puertosBandeja";
import { crearPuertoBorradores, type PuertoBorradores } from "./borradores/almacen";
import { crearEntregas, type Entregas } from "./compositor/entregas";
import { enviarManual, type PedidoEnvio } from "./compositor/envioManual";
import { crearOptimista, type AlmacenOptimista } from "./compositor/optimista";

export interface ServiciosBandeja {
  readonly puertos: Puertos;
  readonly bandeja: ReturnType<typeof crearPuertosBandeja>;
  readonly borradores: PuertoBorradores;
  readonly optimista: AlmacenOptimista;
  readonly entregas: Entregas;
  readonly enviar: (p: PedidoEnvio) => ReturnType<typeof enviarManual>;
}

const porPagina = new WeakMap<Puertos, ServiciosBandeja>();

export function serviciosBandeja(puertos: Puertos): ServiciosBandeja {
  let s = porPagina.get(puertos);
  if (!s) {
    s = {
      puertos,
      bandeja: crearPuertosBandeja(puertos),
      borradores: crearPuertoBorradores(puertos.baseMigrada),
      optimista: crearOptimista(),
      entregas: crearEntregas(),
      enviar: async (p) => enviarManual(await puertos.baseMigrada(), puertos.contenedor("medios"), p),
    };
    porPagina.set(puertos, s);
  }
  return s;
}
