// The notice service: a pass every 4 s, and one more on each new message, reads what came in since the last pass,
// shows desktop notices while the window is in the background, and keeps the unread count on the badge and in the
// window title. The first pass only sets the cursor, so what arrived before the start never notifies.

import { TOPE_NOVEDADES, type CursorAvisos, type Novedades } from "../../datos/avisosBandeja";
import { construirAvisos, type Aviso, type ItemNube, type Traducir } from "./construir";

export const PERIODO_AVISOS_MS = 4_000;
const TOPE_NUBE = 200;

export interface PlataformaAvisos {
  enfocada(): boolean;
  /** Shows one notice, asking for the permission first when needed. */
  mostrar(aviso: Aviso): Promise<void>;
  insignia(n: number): Promise<void>;
  titulo(texto: string): Promise<void>;
}

export interface Reloj {
  programar(f: () => void, ms: number): () => void;
}

const RELOJ_REAL: Reloj = {
  programar: (f, ms) => {
    const id = setTimeout(f, ms);
    return () => clearTimeout(id);
  },
};

export function tituloVentana(n: number): string {
  return n > 0 ? `(${n}) Tirsa Dulvo` : "Tirsa Dulvo";
}

/** The next cursor of one table: where a full page stopped, else the newest row seen. */
function avanzar(viejo: number | undefined, filas: readonly { fila: number }[], ultimo: number): number {
  if (filas.length === TOPE_NOVEDADES) return filas[filas.length - 1]!.fila;
  return Math.max(ultimo, viejo ?? 0);
}

export function crearServicioAvisos(opciones: {
  readonly leer: (cursor: CursorAvisos | null) => Promise<Novedades>;
  readonly plataforma: PlataformaAvisos;
  readonly t: Traducir;
  readonly reloj?: Reloj;
}) {
  const { leer, plataforma, t } = opciones;
  const reloj = opciones.reloj ?? RELOJ_REAL;
  let cursor: CursorAvisos | null = null;
  let mostrado: number | null = null;
  let nube: ItemNube[] = [];
  let noLeidosNube = 0;
  let corriendo = false;
  let otraPasada = false;
  let detenido = false;
  let cancelarProxima: (() => void) | null = null;

  async function pasada(): Promise<void> {
    let n: Novedades;
    try {
      n = await leer(cursor);
    } catch {
      return;
    }
    const items = nube;
    nube = [];
    if (cursor !== null && !plataforma.enfocada()) {
      for (const aviso of construirAvisos(n, items, t)) await plataforma.mostrar(aviso).catch(() => undefined);
    }
    const cuenta = n.noLeidos + noLeidosNube;
    if (cuenta !== mostrado) {
      await plataforma.insignia(cuenta).catch(() => undefined);
      await plataforma.titulo(tituloVentana(cuenta)).catch(() => undefined);
      mostrado = cuenta;
    }
    cursor = {
      mensaje: avanzar(cursor?.mensaje, n.mensajes, n.ultimoMensaje),
      traspaso: avanzar(cursor?.traspaso, n.traspasos, n.ultimoTraspaso),
    };
  }

  async function correr(): Promise<void> {
    if (detenido) return;
    if (corriendo) {
      otraPasada = true;
      return;
    }
    corriendo = true;
    cancelarProxima?.();
    cancelarProxima = null;
    do {
      otraPasada = false;
      await pasada();
    } while (otraPasada && !detenido);
    corriendo = false;
    if (!detenido) cancelarProxima = reloj.programar(() => void correr(), PERIODO_AVISOS_MS);
  }

  return {
    iniciar: () => correr(),
    /** A new message of the core, or news of the cloud: one more pass, right after the running one. */
    pedirPasada: () => void correr(),
    empujarNube(item: ItemNube): void {
      nube = [...nube, item].slice(-TOPE_NUBE);
      void correr();
    },
    fijarNoLeidosNube(n: number): void {
      if (n === noLeidosNube) return;
      noLeidosNube = Math.max(0, Math.floor(n));
      void correr();
    },
    detener(): void {
      detenido = true;
      cancelarProxima?.();
    },
  };
}
