// The negativa scan: after a list load, every customer text message at or after the institution's mark is handed to
// the do-not-contact check, and the mark moves forward only when nothing could have been missed. A message the core
// could not record is kept and retried before the next scan; until it goes through the mark stays where it was.

import type { ConversacionNube, MensajeNube, PaginaMensajesNube, RespuestaNube } from "./clienteBandeja";
import type { Almacen } from "./provision";
import { epoch, esTextoDelCliente } from "./seguidorMensajes";

export const PREFIJO_MARCA = "tirsa-dulvo-nube-negativas:";
const MARGEN_S = 900;
const RECORDADAS = 500;

export interface PuertoNegativas {
  readonly mensajes: (
    institucion: string,
    conversacion: string,
    pagina: number,
  ) => Promise<RespuestaNube<PaginaMensajesNube>>;
  readonly anotarNegativa: (
    institucion: string,
    conversacion: string,
    mensaje: MensajeNube,
    fila: ConversacionNube | null,
  ) => Promise<{ readonly ok: boolean }>;
}

interface Fallida {
  readonly conversacion: string;
  readonly mensaje: MensajeNube;
  readonly fila: ConversacionNube | null;
}

export function leerMarca(almacen: Almacen | null | undefined, institucion: string): number | null {
  try {
    const v = almacen?.getItem(PREFIJO_MARCA + institucion) ?? null;
    const n = v === null ? NaN : Number(v);
    return Number.isFinite(n) ? n : null;
  } catch {
    return null;
  }
}

export class EscanerNegativas {
  private cadena: Promise<unknown> = Promise.resolve();
  private readonly hechas = new Set<string>();
  private readonly fallidas = new Map<string, Fallida>();

  constructor(
    private readonly puerto: PuertoNegativas,
    private readonly institucion: string,
    private readonly almacen: Almacen | null | undefined,
    private readonly vigente: () => boolean,
  ) {}

  /** A message that failed elsewhere (the automatic step) joins the retries. */
  anotarFallida(conversacion: string, mensaje: MensajeNube, fila: ConversacionNube | null) {
    this.fallidas.set(mensaje._id, { conversacion, mensaje, fila });
  }

  olvidarFallida(id: string) {
    this.fallidas.delete(id);
  }

  get pendientes(): number {
    return this.fallidas.size;
  }

  /** One scan at a time: a new one waits for the running one. */
  escanear(filas: readonly ConversacionNube[], cargaCompleta: boolean): Promise<void> {
    const esta = this.cadena.then(() => this.uno(filas, cargaCompleta));
    this.cadena = esta.catch(() => undefined);
    return esta;
  }

  private async reportar(conversacion: string, mensaje: MensajeNube, fila: ConversacionNube | null) {
    const r = await this.puerto
      .anotarNegativa(this.institucion, conversacion, mensaje, fila)
      .catch(() => ({ ok: false }));
    if (!r.ok) {
      this.fallidas.set(mensaje._id, { conversacion, mensaje, fila });
      return false;
    }
    this.fallidas.delete(mensaje._id);
    this.hechas.add(mensaje._id);
    if (this.hechas.size > RECORDADAS) this.hechas.delete(this.hechas.values().next().value as string);
    return true;
  }

  private async uno(filas: readonly ConversacionNube[], cargaCompleta: boolean) {
    let todoBien = true;
    for (const f of [...this.fallidas.values()]) {
      if (!this.vigente()) return;
      if (!(await this.reportar(f.conversacion, f.mensaje, f.fila))) todoBien = false;
    }
    const marca = leerMarca(this.almacen, this.institucion);
    for (const fila of filas) {
      const actividad = epoch(fila) ?? 0;
      if (marca !== null && actividad < marca) continue;
      if (!this.vigente()) return;
      const r = await this.revisar(fila, marca);
      if (!r.completa) todoBien = false;
      if (!r.reportes) todoBien = false;
    }
    if (!this.vigente() || !todoBien || !cargaCompleta || this.fallidas.size > 0) return;
    const actividades = filas.map(epoch).filter((e): e is number => e !== null);
    if (actividades.length === 0) return;
    const nueva = Math.max(Math.max(...actividades) - MARGEN_S, marca ?? -Infinity);
    try {
      this.almacen?.setItem(PREFIJO_MARCA + this.institucion, String(nueva));
    } catch {
      // Without storage the next start scans again: reports are once per message in the core anyway.
    }
  }

  private async revisar(fila: ConversacionNube, marca: number | null) {
    const vistos = new Set<string>();
    let total: number | null = null;
    let reflejo = false;
    let repetido = false;
    let reportes = true;
    for (let pagina = 0; ; pagina++) {
      const r = await this.puerto.mensajes(this.institucion, fila.id, pagina);
      if (r.error || !this.vigente()) return { completa: false, reportes };
      const { messages, total_count, total_pages } = r.data;
      if (total === null) total = total_count;
      else if (total !== total_count) return { completa: false, reportes };
      if (pagina === 0) {
        const tiempos = messages.map(epoch).filter((e): e is number => e !== null);
        reflejo = tiempos.length > 0 ? Math.max(...tiempos) >= (epoch(fila) ?? 0) : epoch(fila) === null;
      }
      let alcanzada = false;
      for (const m of messages) {
        if (vistos.has(m._id)) repetido = true;
        vistos.add(m._id);
        const t = epoch(m);
        if (marca !== null && t !== null && t < marca) {
          alcanzada = true;
          continue;
        }
        if (!esTextoDelCliente(m) || this.hechas.has(m._id) || this.fallidas.has(m._id)) continue;
        if (!(await this.reportar(fila.id, m, fila))) reportes = false;
      }
      const ultima = messages.length === 0 || pagina + 1 >= total_pages;
      if (alcanzada || ultima) return { completa: reflejo && !repetido, reportes };
    }
  }
}
