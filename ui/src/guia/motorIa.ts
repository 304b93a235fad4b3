// The AI engines as the interface sees them: the two keys, a measurement read from the core's answer, and the state
// a card shows, derived from the selected engine's check or from discovery.

export const MOTORES = ["claude", "codex"] as const;
export type Motor = (typeof MOTORES)[number];

export const NOMBRE_MOTOR: Record<Motor, string> = { claude: "Claude", codex: "ChatGPT" };

export const PLANES_MOTOR: Record<Motor, string> = {
  claude: "https://claude.com/pricing",
  codex: "https://chatgpt.com/pricing",
};

/** Any stored value that is not an engine key reads as `claude`. */
export function motorDe(v: unknown): Motor {
  return v === "codex" ? "codex" : "claude";
}

export function esMotor(v: unknown): v is Motor {
  return v === "claude" || v === "codex";
}

export type EstadoMedido = "disponible" | "ausente" | "deslogueado" | "vencido" | "ocupado" | "timeout" | "inservible";
const ESTADOS: readonly EstadoMedido[] = [
  "disponible",
  "ausente",
  "deslogueado",
  "vencido",
  "ocupado",
  "timeout",
  "inservible",
];

export interface Medicion {
  readonly cli: Motor;
  readonly estado: EstadoMedido;
  readonly detalle: string;
  readonly ruta: string;
  readonly version: string;
  readonly listo: boolean;
  readonly probado: boolean;
  readonly breakerAbierto: boolean;
  readonly sinCupo: boolean;
}

/** Reads an answer of `dulvo_estado_ia_comprobar` or `dulvo_estado_ia_registrar_prueba`; throws when malformed. */
export function leerMedicion(v: unknown): Medicion {
  const r = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  const estado = r["estado"];
  if (!ESTADOS.includes(estado as EstadoMedido) || !esMotor(r["cli"])) {
    throw new Error("el estado de la IA llegó incompleto");
  }
  const texto = (k: string): string => (typeof r[k] === "string" ? r[k] : "");
  return {
    cli: r["cli"],
    estado: estado as EstadoMedido,
    detalle: texto("detalle"),
    ruta: texto("ruta"),
    version: texto("version"),
    listo: r["listo"] === true,
    probado: r["probado"] === true,
    breakerAbierto: r["breakerAbierto"] === true,
    sinCupo: r["sinCupo"] === true,
  };
}

export type FaseSeleccion = "sin_medir" | "comprobando" | "medido" | "error";

export interface EstadoSeleccion {
  readonly cli: Motor;
  readonly fase: FaseSeleccion;
  readonly medicion: Medicion | null;
  readonly revision: number;
}

export type FaseDescubrimiento = "sin_medir" | "buscando" | "medido" | "error";

export interface Descubierto {
  readonly fase: FaseDescubrimiento;
  readonly instalado: boolean | null;
  readonly medicion: Medicion | null;
}

export const SIN_DESCUBRIR: Descubierto = { fase: "sin_medir", instalado: null, medicion: null };

export function listo(s: EstadoSeleccion): boolean {
  return s.fase === "medido" && s.medicion?.listo === true;
}

/** Signed in but not yet shown to answer. */
export function recuperando(s: EstadoSeleccion): boolean {
  const m = s.medicion;
  return s.fase === "medido" && m !== null && !m.sinCupo && m.estado === "disponible" && !m.listo;
}

export type EstadoTarjeta =
  | "buscando"
  | "ausente"
  | "deslogueado"
  | "vencido"
  | "disponible"
  | "sin_cupo"
  | "ocupado"
  | "timeout"
  | "inservible"
  | "recuperando"
  | "incierta";

function desdeMedicion(m: Medicion): EstadoTarjeta {
  if (m.sinCupo) return "sin_cupo";
  if (m.estado === "disponible" && !m.listo) return "recuperando";
  return m.estado;
}

export function estadoTarjeta(motor: Motor, sel: EstadoSeleccion, desc: Descubierto): EstadoTarjeta {
  if (sel.cli === motor) {
    if (sel.fase === "comprobando") return "buscando";
    if (sel.fase === "error") return "incierta";
    if (sel.fase === "medido" && sel.medicion) return desdeMedicion(sel.medicion);
  }
  if (desc.fase === "error") return "incierta";
  if (desc.instalado === false) return "ausente";
  if (desc.medicion) return desdeMedicion(desc.medicion);
  return "buscando";
}

export type AccionTarjeta = "instalador" | "sesion" | "ninguna" | "revisar";

export function accionTarjeta(e: EstadoTarjeta): AccionTarjeta {
  if (e === "ausente") return "instalador";
  if (e === "deslogueado" || e === "vencido") return "sesion";
  if (e === "buscando") return "ninguna";
  return "revisar";
}

const MB = 1_048_576;

/** The download line's figures: done and total in MB (done never above total) and the bar's percentage. */
export function avanceDescarga(hechos: number, total: number): { hechos: number; total: number; porciento: number } {
  const totalMb = Math.round(total / MB);
  return {
    hechos: Math.min(Math.round(hechos / MB), totalMb),
    total: totalMb,
    porciento: Math.min(100, Math.floor((hechos / total) * 100)),
  };
}

export interface ProgresoInstalacion {
  readonly cli: Motor;
  readonly fase: "descargando" | "preparando" | "listo" | "fallo";
  readonly hechos: number;
  readonly total: number;
}

export function leerProgreso(v: unknown): ProgresoInstalacion | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  const fase = r["fase"];
  if (!esMotor(r["cli"]) || !["descargando", "preparando", "listo", "fallo"].includes(fase as string)) return null;
  const n = (k: string): number => (typeof r[k] === "number" && r[k] >= 0 ? r[k] : 0);
  return { cli: r["cli"], fase: fase as ProgresoInstalacion["fase"], hechos: n("hechos"), total: n("total") };
}

export interface EstadoLogin {
  readonly activo: boolean;
  readonly cli: string;
  readonly pideCodigo: boolean;
  readonly url: string;
  readonly codigoRechazado: boolean;
}

export function leerLogin(v: unknown): EstadoLogin {
  const r = (typeof v === "object" && v !== null ? v : {}) as Record<string, unknown>;
  return {
    activo: r["activo"] === true,
    cli: typeof r["cli"] === "string" ? r["cli"] : "",
    pideCodigo: r["pideCodigo"] === true,
    url: typeof r["url"] === "string" ? r["url"] : "",
    codigoRechazado: r["codigoRechazado"] === true,
  };
}

/** Whether an answer test run passed: exit 0, no time-out, no abort, no error, and some text. */
export function pruebaPaso(v: unknown): boolean {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  const salida = (typeof r["salida"] === "object" && r["salida"] !== null ? r["salida"] : {}) as Record<
    string,
    unknown
  >;
  const texto = r["texto"];
  return (
    salida["status"] === 0 &&
    salida["agotado"] !== true &&
    salida["abortado"] !== true &&
    (salida["error"] === undefined || salida["error"] === null || salida["error"] === "") &&
    typeof texto === "string" &&
    texto.trim() !== ""
  );
}

/**
 * The header's AI light: connected only once a check of the chosen engine found it ready (an engine merely found
 * signed in has answered nothing yet), searching while that check or any search runs.
 */
export function luzDeIa(
  sel: EstadoSeleccion,
  descubiertos: readonly Descubierto[],
): "conectada" | "buscando" | "desconectada" {
  if (listo(sel)) return "conectada";
  if (sel.fase === "comprobando" || descubiertos.some((d) => d.fase === "sin_medir" || d.fase === "buscando")) {
    return "buscando";
  }
  return "desconectada";
}
