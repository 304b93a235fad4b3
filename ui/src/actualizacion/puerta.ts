// The update gate's decisions: a controller over injected ports and clocks, so that every rule (the start-up check
// that holds the frame, the half-hourly re-checks while visible, the stumble check, "later", the installation with
// its progress and its failures) runs under test with fake timers.

export type Fase = "checking" | "available" | "solo-manual" | "downloading" | "installing" | "failed";

export interface Actualizacion {
  readonly version: string;
}

export interface EstadoPuerta {
  readonly fase: Fase;
  readonly update: Actualizacion | null;
  readonly downloaded: number;
  readonly total: number;
  readonly failures: number;
  /** The frame is usable. */
  readonly liberada: boolean;
  readonly masTarde: boolean;
  readonly diferida: string | null;
}

/** One check: an update, none, or no answer (no network, an error, the time limit). */
export type Comprobacion = "current" | "unavailable" | Actualizacion;

export interface Aptitud {
  readonly integradaPosible: boolean;
  readonly motivo: string;
}

/** The updater's download events, as the shell sends them. */
export type EventoDescarga =
  | { readonly event: "Started"; readonly data?: { readonly contentLength?: number | null } }
  | { readonly event: "Progress"; readonly data: { readonly chunkLength: number } }
  | { readonly event: string; readonly data?: unknown };

export interface PuertoActualizacion {
  comprobar(): Promise<Comprobacion>;
  aptitud(): Promise<Aptitud>;
  /** Downloads and installs the update last found, reporting each event; rejects on any failure. */
  instalar(alEvento: (e: EventoDescarga) => void): Promise<void>;
  reiniciar(): Promise<void>;
}

export interface Relojes {
  ahora(): number;
  programar(f: () => void, ms: number): () => void;
}

export type RespuestaComprobar = "al-dia" | "sin-red" | "nueva" | "ocupado";

export const LIMITE_COMPROBAR_MS = 5_000;
export const PERIODO_MS = 1_800_000;
export const TROPIEZO_MS = 300_000;
export const FALLOS_PARA_MANUAL = 3;

const INICIAL: EstadoPuerta = {
  fase: "checking",
  update: null,
  downloaded: 0,
  total: 0,
  failures: 0,
  liberada: false,
  masTarde: false,
  diferida: null,
};

/** The bar's percentage, or null for an indeterminate bar. */
export function porcentaje(e: EstadoPuerta): number | null {
  return e.total > 0 ? Math.min(100, Math.round((e.downloaded / e.total) * 100)) : null;
}

/** The system's manual installer: Windows and macOS as published; Linux, our own package beside them. */
export function direccionInstalador(sitio: string, agente: string): string {
  if (/windows|win32|win64/i.test(agente))
    return `${sitio}/downloads/apps/win/tirsa_dulvo/Tirsa_Dulvo_latest_x64-setup.exe`;
  if (/linux/i.test(agente) && !/android/i.test(agente)) {
    return `${sitio}/downloads/apps/linux/tirsa_dulvo/tirsa-dulvo_latest_amd64.deb`;
  }
  return `${sitio}/downloads/apps/mac/tirsa_dulvo/Tirsa_Dulvo_latest_universal.dmg`;
}

export class ControladorPuerta {
  private estado_: EstadoPuerta = INICIAL;
  private readonly oyentes = new Set<() => void>();
  private ultima = 0;
  private corriendo = false;
  private visible = true;
  private cancelarPeriodo: (() => void) | null = null;
  private iniciado = false;

  constructor(
    private readonly puerto: PuertoActualizacion,
    private readonly relojes: Relojes,
    /** Remembers and gives back the focus around a gate that appears while the frame is in use. */
    private readonly foco: { recordar(): void; devolver(): void } = { recordar() {}, devolver() {} },
  ) {}

  estado = (): EstadoPuerta => this.estado_;

  suscribir = (f: () => void): (() => void) => {
    this.oyentes.add(f);
    return () => this.oyentes.delete(f);
  };

  private poner(cambio: Partial<EstadoPuerta>) {
    this.estado_ = { ...this.estado_, ...cambio };
    this.oyentes.forEach((f) => f());
  }

  /** The start-up check: the gate holds the frame until it answers, and keeps holding it for an update. */
  async iniciar(): Promise<void> {
    if (this.iniciado) return;
    this.iniciado = true;
    this.ultima = this.relojes.ahora();
    this.corriendo = true;
    const r = await this.puerto.comprobar();
    if (typeof r === "object") {
      await this.mostrar(r, false);
      this.corriendo = false;
    } else {
      this.corriendo = false;
      this.poner({ liberada: true });
    }
    this.programarPeriodo(PERIODO_MS);
  }

  private async mostrar(update: Actualizacion, masTarde: boolean) {
    const aptitud = await this.puerto.aptitud();
    this.poner({
      fase: aptitud.integradaPosible ? "available" : "solo-manual",
      update,
      masTarde,
      liberada: false,
    });
  }

  private programarPeriodo(ms: number) {
    this.cancelarPeriodo?.();
    this.cancelarPeriodo = null;
    if (!this.visible) return;
    this.cancelarPeriodo = this.relojes.programar(() => {
      this.cancelarPeriodo = null;
      void this.comprobar(false).finally(() => this.programarPeriodo(PERIODO_MS));
    }, ms);
  }

  /** The window's visibility: hidden stops the half-hourly check; visible again runs it when it is due. */
  cambiarVisibilidad(visible: boolean) {
    this.visible = visible;
    if (!this.iniciado) return;
    if (!visible) {
      this.cancelarPeriodo?.();
      this.cancelarPeriodo = null;
      return;
    }
    const pasado = this.relojes.ahora() - this.ultima;
    this.programarPeriodo(Math.max(0, PERIODO_MS - pasado));
  }

  /** A stumble elsewhere (the WhatsApp linking failed): a check, if five minutes passed since the last one. */
  tropiezo(): Promise<RespuestaComprobar> | null {
    if (this.relojes.ahora() - this.ultima < TROPIEZO_MS) return null;
    return this.comprobar(true);
  }

  /** The menu's and the help centre's "check for updates". */
  comprobarAhora(): Promise<RespuestaComprobar> {
    return this.comprobar(false);
  }

  private async comprobar(porTropiezo: boolean): Promise<RespuestaComprobar> {
    if (this.corriendo || !this.estado_.liberada) return "ocupado";
    this.corriendo = true;
    this.ultima = this.relojes.ahora();
    try {
      const r = await this.puerto.comprobar();
      if (r === "current") return "al-dia";
      if (r === "unavailable") return "sin-red";
      if (porTropiezo && r.version === this.estado_.diferida) return "nueva";
      this.foco.recordar();
      await this.mostrar(r, true);
      return "nueva";
    } finally {
      this.corriendo = false;
    }
  }

  /** "Más tarde": this version is not shown again by a stumble, and the frame is usable again. */
  masTarde() {
    if (!this.estado_.masTarde || !this.estado_.update) return;
    this.poner({ diferida: this.estado_.update.version, liberada: true });
    this.foco.devolver();
  }

  /** "Actualizar y reiniciar" or "Reintentar". */
  async instalar(): Promise<void> {
    const f = this.estado_.fase;
    if (f !== "available" && f !== "failed") return;
    this.poner({ fase: "downloading", downloaded: 0, total: 0 });
    try {
      await this.puerto.instalar((e) => {
        if (e.event === "Started") {
          const largo = (e.data as { contentLength?: number | null } | undefined)?.contentLength;
          this.poner({ total: typeof largo === "number" && largo > 0 ? largo : 0, downloaded: 0 });
        } else if (e.event === "Progress") {
          this.poner({ downloaded: this.estado_.downloaded + (e.data as { chunkLength: number }).chunkLength });
        } else {
          this.poner({ fase: "installing" });
        }
      });
      await this.puerto.reiniciar();
    } catch (error) {
      console.error("[updater] no se pudo instalar la actualización integrada", error);
      this.poner({ fase: "failed", failures: this.estado_.failures + 1 });
    }
  }

  detener() {
    this.cancelarPeriodo?.();
    this.cancelarPeriodo = null;
  }
}

/** What the gate shows in a phase: its title, body and buttons, as keys. */
export function contenido(e: EstadoPuerta): {
  readonly icono: "girando" | "listo" | "alerta" | "error";
  readonly titulo: string;
  readonly cuerpo: string;
  readonly botones: readonly ("masTarde" | "instalar" | "reintentar" | "manual")[];
  readonly progreso: boolean;
} {
  const masTarde = e.masTarde ? (["masTarde"] as const) : [];
  switch (e.fase) {
    case "checking":
      return {
        icono: "girando",
        titulo: "updater.comprobando",
        cuerpo: "updater.comprobandoCuerpo",
        botones: [],
        progreso: false,
      };
    case "available":
      return {
        icono: "listo",
        titulo: "updater.disponibleTitulo",
        cuerpo: "updater.disponibleCuerpo",
        botones: [...masTarde, "instalar"],
        progreso: false,
      };
    case "solo-manual":
      return {
        icono: "alerta",
        titulo: "updater.disponibleTitulo",
        cuerpo: "updater.soloManualCuerpo",
        botones: [...masTarde, "manual"],
        progreso: false,
      };
    case "downloading":
    case "installing":
      return {
        icono: "girando",
        titulo: "updater.disponibleTitulo",
        cuerpo: "updater.disponibleCuerpo",
        botones: ["instalar"],
        progreso: true,
      };
    case "failed": {
      const permanente = e.failures >= FALLOS_PARA_MANUAL;
      return {
        icono: "error",
        titulo: "updater.disponibleTitulo",
        cuerpo: permanente ? "updater.falloPermanenteCuerpo" : "updater.falloCuerpo",
        botones: [...(permanente ? (["manual"] as const) : []), ...masTarde, "reintentar"],
        progreso: false,
      };
    }
  }
}
