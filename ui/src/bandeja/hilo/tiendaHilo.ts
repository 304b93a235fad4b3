// The thread's state outside React, so that the long operations (older pages, the search that loads all history,
// the jump to a quoted message) read the current state between their awaits instead of a captured copy.

import type { Mensaje, PaginaTranscripto } from "../../datos/mensajes";
import { HILO_VACIO, PAGINA, reducirHilo, type AccionHilo, type EstadoHilo } from "./estadoHilo";

export interface PuertoHilo {
  leer(conversacionId: string, ancla: number | null, limite: number): Promise<PaginaTranscripto>;
}

export const TOPE_PAGINAS_CITA = 50;

export function crearTiendaHilo(
  conversacionId: string,
  puerto: PuertoHilo,
  registrarFallo: (clase: string, detalle: unknown) => void,
) {
  let estado: EstadoHilo = HILO_VACIO;
  const oyentes = new Set<() => void>();
  let cerrada = false;
  // Each opening supersedes the previous one, whose late answers are dropped.
  let aperturas = 0;

  function despachar(a: AccionHilo): void {
    if (cerrada) return;
    const siguiente = reducirHilo(estado, a);
    if (siguiente === estado) return;
    estado = siguiente;
    for (const o of [...oyentes]) o();
  }

  async function abrir(): Promise<void> {
    cerrada = false;
    const mia = ++aperturas;
    despachar({ t: "abrir" });
    try {
      const pagina = await puerto.leer(conversacionId, null, PAGINA);
      if (mia === aperturas) despachar({ t: "primera", pagina });
    } catch (fallo) {
      if (mia !== aperturas) return;
      registrarFallo("inbox_hilo_leer", fallo);
      despachar({ t: "falloLeer" });
    }
  }

  /** Reads one older page; false when nothing more could be loaded. */
  async function cargarMas(): Promise<boolean> {
    const e = estado;
    if (!e.hayMas || e.ancla === null || e.cargando || e.cargandoMas || cerrada) return false;
    const generacion = e.generacionMas;
    despachar({ t: "masInicio" });
    try {
      const pagina = await puerto.leer(conversacionId, e.ancla, PAGINA);
      despachar({ t: "mas", pagina, generacion });
      return estado.generacionMas === generacion;
    } catch (fallo) {
      registrarFallo("inbox_hilo_leer", fallo);
      despachar({ t: "falloLeer" });
      return false;
    }
  }

  /** Waits for a running older-page read to end. */
  function esperarQuieto(): Promise<void> {
    if (!estado.cargandoMas && !estado.cargando) return Promise.resolve();
    return new Promise((listo) => {
      const oyente = () => {
        if (estado.cargandoMas || estado.cargando) return;
        oyentes.delete(oyente);
        listo();
      };
      oyentes.add(oyente);
    });
  }

  return {
    leer: () => estado,
    suscribir: (oyente: () => void): (() => void) => {
      oyentes.add(oyente);
      return () => void oyentes.delete(oyente);
    },
    despachar,
    abrir,
    cargarMas,
    /** Loads every older page while more exist and nothing failed. */
    async cargarTodo(): Promise<void> {
      for (;;) {
        await esperarQuieto();
        if (!estado.hayMas || estado.error || cerrada) return;
        if (!(await cargarMas()) && (estado.error || !estado.hayMas)) return;
      }
    },
    /** Loads older pages until `id` is loaded; false when it is not within reach. */
    async cargarHasta(id: string): Promise<boolean> {
      for (let paginas = 0; ; paginas++) {
        if (estado.mensajes.some((m: Mensaje) => m.id === id)) return true;
        if (paginas >= TOPE_PAGINAS_CITA || cerrada) return false;
        await esperarQuieto();
        if (!estado.hayMas || estado.error) return false;
        await cargarMas();
      }
    },
    cerrar(): void {
      cerrada = true;
      aperturas++;
    },
  };
}

export type TiendaHilo = ReturnType<typeof crearTiendaHilo>;
