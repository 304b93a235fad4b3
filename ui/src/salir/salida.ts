// The quit confirmation's decisions: the core asks before quitting because quitting stops the AI; the owner stays
// or quits, and quitting first makes sure no conversation draft is lost.

export type EstadoSalida = "cerrado" | "abierto" | "saliendo";

export interface PuertoSalida {
  confirmar(): Promise<unknown>;
  cancelar(): Promise<unknown>;
  /** Waits at most `limiteMs` for pending draft writes; true when all finished and nothing is left unsaved. */
  asentarBorradores(limiteMs: number): Promise<boolean>;
}

export const LIMITE_BORRADORES_MS = 5_000;

export class ControladorSalida {
  private estado_: { readonly estado: EstadoSalida; readonly avisoBorrador: boolean } = {
    estado: "cerrado",
    avisoBorrador: false,
  };
  private readonly oyentes = new Set<() => void>();

  constructor(private readonly puerto: PuertoSalida) {}

  estado = () => this.estado_;

  suscribir = (f: () => void): (() => void) => {
    this.oyentes.add(f);
    return () => this.oyentes.delete(f);
  };

  private poner(cambio: Partial<ControladorSalida["estado_"]>) {
    this.estado_ = { ...this.estado_, ...cambio };
    this.oyentes.forEach((f) => f());
  }

  /** The core's "dulvo://salir-pedido". */
  pedido() {
    if (this.estado_.estado === "cerrado") this.poner({ estado: "abierto" });
  }

  /** "Seguir contestando", Escape or the backdrop; nothing while quitting. */
  seguir() {
    if (this.estado_.estado !== "abierto") return;
    this.poner({ estado: "cerrado", avisoBorrador: false });
    this.puerto.cancelar().catch(() => undefined);
  }

  /** "Salir y apagar la IA". A second press after the draft warning quits without settling the drafts again. */
  async salir() {
    if (this.estado_.estado !== "abierto") return;
    const saltar = this.estado_.avisoBorrador;
    this.poner({ estado: "saliendo" });
    if (!saltar) {
      let asentados: boolean;
      try {
        asentados = await this.puerto.asentarBorradores(LIMITE_BORRADORES_MS);
      } catch {
        asentados = false;
      }
      if (!asentados) {
        this.poner({ estado: "abierto", avisoBorrador: true });
        return;
      }
    }
    try {
      await this.puerto.confirmar();
    } catch {
      this.poner({ estado: "abierto" });
    }
  }
}
