// Saves a value a while after its last change, when its normal form differs from what was last seen. One save runs
// at a time; what arrives meanwhile is saved after it, the latest only, and a failed value never overwrites a
// newer one.

export type EstadoAutoguardado = "limpio" | "pendiente" | "guardando" | "guardado" | "error";

export const DEMORA_AUTOGUARDADO_MS = 1500;

export interface Reloj {
  readonly setTimeout: (fn: () => void, ms: number) => unknown;
  readonly clearTimeout: (id: unknown) => void;
}

export interface OpcionesAutoguardado<V, N> {
  /** The value as it was loaded: its JSON is what the first change is compared with. */
  readonly inicial: V;
  readonly normalizar: (valor: V) => N;
  readonly guardar: (normal: N) => Promise<void>;
  readonly alCambiarEstado?: (estado: EstadoAutoguardado) => void;
  readonly demoraMs?: number;
  readonly reloj?: Reloj;
}

export interface Autoguardado<V> {
  readonly cambiar: (valor: V) => void;
  /** Saves what is pending now, after the save in progress; resolves once nothing more of it runs. */
  readonly vaciar: () => Promise<void>;
  readonly estado: () => EstadoAutoguardado;
  /** The text of the last failure, for the log; never shown. */
  readonly ultimoFallo: () => string;
  /** Stops the timer without saving. */
  readonly desechar: () => void;
}

export function crearAutoguardado<V, N>(o: OpcionesAutoguardado<V, N>): Autoguardado<V> {
  const reloj: Reloj = o.reloj ?? {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
  };
  const demora = o.demoraMs ?? DEMORA_AUTOGUARDADO_MS;
  let ultimo = JSON.stringify(o.inicial);
  let pendiente: { normal: N } | null = null;
  let enCurso: Promise<void> | null = null;
  let temporizador: unknown = null;
  let estado: EstadoAutoguardado = "limpio";
  let fallo = "";

  function poner(e: EstadoAutoguardado): void {
    if (e === estado) return;
    estado = e;
    o.alCambiarEstado?.(e);
  }

  function programar(): void {
    if (temporizador !== null) reloj.clearTimeout(temporizador);
    temporizador = reloj.setTimeout(() => {
      temporizador = null;
      void vaciar();
    }, demora);
  }

  async function vaciar(): Promise<void> {
    while (enCurso) await enCurso;
    const valor = pendiente;
    if (!valor) return;
    pendiente = null;
    poner("guardando");
    enCurso = (async () => {
      try {
        await o.guardar(valor.normal);
        poner(pendiente ? "pendiente" : "guardado");
      } catch (e) {
        fallo = e instanceof Error ? e.message : String(e);
        if (!pendiente) {
          pendiente = valor;
          poner("error");
        } else {
          poner("pendiente");
        }
      } finally {
        enCurso = null;
      }
    })();
    await enCurso;
  }

  return {
    cambiar(valor) {
      const normal = o.normalizar(valor);
      const texto = JSON.stringify(normal);
      if (texto === ultimo) {
        // Nothing new, but a failed value waits: the change is the owner's cue to try it again.
        if (estado === "error" && pendiente) programar();
        return;
      }
      ultimo = texto;
      pendiente = { normal };
      poner("pendiente");
      programar();
    },
    vaciar: () => {
      if (temporizador !== null) {
        reloj.clearTimeout(temporizador);
        temporizador = null;
      }
      return vaciar();
    },
    estado: () => estado,
    ultimoFallo: () => fallo,
    desechar: () => {
      if (temporizador !== null) reloj.clearTimeout(temporizador);
      temporizador = null;
    },
  };
}
