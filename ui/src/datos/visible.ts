// Background polls of the interface run only while the page is visible: a hidden window costs the store nothing.

export type AlVolver = "enseguida" | "si_vencio" | "nunca";

export interface AjustesRepeticion {
  /** The first run happens at once instead of after one interval. */
  readonly ahora?: boolean;
  /** What happens when the page becomes visible again; "enseguida" when not given. */
  readonly alVolver?: AlVolver;
}

interface DocumentoVisible {
  readonly visibilityState?: string;
  addEventListener(tipo: "visibilitychange", oyente: () => void): void;
  removeEventListener(tipo: "visibilitychange", oyente: () => void): void;
}

// Read at call time, so that a setting without a document (a worker, a test) counts as always visible.
function documento(): DocumentoVisible | undefined {
  return (globalThis as { document?: DocumentoVisible }).document;
}

function esVisible(doc: DocumentoVisible | undefined): boolean {
  return !doc || doc.visibilityState === undefined || doc.visibilityState === "visible";
}

function esPromesa(valor: unknown): valor is PromiseLike<unknown> {
  return typeof valor === "object" && valor !== null && typeof (valor as { then?: unknown }).then === "function";
}

/**
 * Runs `tarea` repeatedly, one `intervalo` after the previous run has finished, only while the page is visible.
 * Yields the function that stops it.
 */
export function repetirVisible(tarea: () => unknown, intervalo: number, ajustes: AjustesRepeticion = {}): () => void {
  const doc = documento();
  const alVolver = ajustes.alVolver ?? "enseguida";
  let activa = true;
  let reloj: ReturnType<typeof setTimeout> | null = null;
  let corriendo = false;
  // When the last run began; before any run, the moment the first one was due to be counted from.
  let ultimoInicio = Date.now() - (ajustes.ahora ? intervalo : 0);

  function programar(ms: number): void {
    if (!activa || reloj !== null || corriendo || !esVisible(doc)) return;
    reloj = setTimeout(correr, ms);
  }

  function terminar(): void {
    corriendo = false;
    programar(intervalo);
  }

  function correr(): void {
    reloj = null;
    if (!activa || !esVisible(doc)) return;
    ultimoInicio = Date.now();
    corriendo = true;
    let resultado: unknown;
    try {
      resultado = tarea();
    } catch {
      resultado = undefined;
    }
    if (esPromesa(resultado)) resultado.then(terminar, terminar);
    else terminar();
  }

  function alCambiar(): void {
    if (!esVisible(doc)) {
      if (reloj !== null) {
        clearTimeout(reloj);
        reloj = null;
      }
      return;
    }
    if (reloj !== null || corriendo) return;
    if (alVolver === "enseguida") programar(0);
    else if (alVolver === "nunca") programar(intervalo);
    else programar(Math.max(0, intervalo - (Date.now() - ultimoInicio)));
  }

  doc?.addEventListener("visibilitychange", alCambiar);
  programar(ajustes.ahora ? 0 : intervalo);

  return () => {
    activa = false;
    if (reloj !== null) clearTimeout(reloj);
    reloj = null;
    doc?.removeEventListener("visibilitychange", alCambiar);
  };
}

/**
 * Calls `fn` once, `ms` after this call, counting only the time the page is visible. Yields the function that
 * cancels it.
 */
export function unaVezVisible(fn: () => unknown, ms: number): () => void {
  const doc = documento();
  let restante = ms;
  let armadoEn = 0;
  let reloj: ReturnType<typeof setTimeout> | null = null;
  let hecho = false;

  function disparar(): void {
    reloj = null;
    hecho = true;
    doc?.removeEventListener("visibilitychange", alCambiar);
    fn();
  }

  function armar(): void {
    if (hecho || reloj !== null || !esVisible(doc)) return;
    armadoEn = Date.now();
    reloj = setTimeout(disparar, restante);
  }

  function alCambiar(): void {
    if (esVisible(doc)) {
      armar();
    } else if (reloj !== null) {
      clearTimeout(reloj);
      reloj = null;
      restante = Math.max(0, restante - (Date.now() - armadoEn));
    }
  }

  doc?.addEventListener("visibilitychange", alCambiar);
  armar();

  return () => {
    hecho = true;
    if (reloj !== null) clearTimeout(reloj);
    reloj = null;
    doc?.removeEventListener("visibilitychange", alCambiar);
  };
}
