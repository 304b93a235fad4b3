// The WhatsApp linking window's logic, apart from the screen: what the channel's answers mean, how the window's state
// moves on each answer, the local check of a phone number, and the QR drawn from its module matrix.

/** A link state as the channel's commands answer it, after checking; anything malformed is `desconocido`. */
export type EstadoVinculo =
  | {
      readonly estado: "vigente";
      readonly lado: number;
      readonly modulos: readonly boolean[];
      readonly venceEnMs: number;
      readonly n: number;
    }
  | { readonly estado: "expirado"; readonly n: number }
  | { readonly estado: "ninguno"; readonly motivo: number | null }
  | { readonly estado: "codigo"; readonly codigo: string }
  | { readonly estado: "codigo_fallo"; readonly motivo: string }
  | { readonly estado: "vinculado" | "no_conecta" | "desconocido" | "sin_canal" | "codigo_pedido" };

export type Ventana =
  | { readonly tipo: "cerrado" | "pidiendo" | "vinculado" | "no_conecta" | "desconocido" | "sin_canal" }
  | { readonly tipo: "esperando"; readonly sinQr: number; readonly demorado: boolean }
  | {
      readonly tipo: "vigente";
      readonly lado: number;
      readonly modulos: readonly boolean[];
      readonly n: number;
      readonly venceEnMs: number;
    }
  | { readonly tipo: "expirado"; readonly n: number; readonly sinQr: number; readonly demorado: boolean }
  | { readonly tipo: "rechazado"; readonly motivo: number }
  | { readonly tipo: "fallo"; readonly detalle: string }
  | { readonly tipo: "numero"; readonly motivo: string | null }
  | { readonly tipo: "codigo_pedido"; readonly sinCodigo: number; readonly demorado: boolean }
  | { readonly tipo: "codigo"; readonly codigo: string }
  | { readonly tipo: "codigo_fallo"; readonly motivo: string };

export const CERRADO: Ventana = { tipo: "cerrado" };

/** Polls without a usable QR or code before the owner is told: 15 × 2 s = 30 s. */
export const SONDEOS_DEMORA = 15;
export const PERIODO_SONDEO_MS = 2_000;
export const SEGUNDOS_DEMORA = (SONDEOS_DEMORA * PERIODO_SONDEO_MS) / 1000;

const LADO_MAXIMO = 185;
const MOTIVO = /^[a-z_]{1,32}$/;
const CODIGO = /^[A-Z0-9]{8}$/;

function entero(v: unknown): number {
  return typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : 0;
}

/** Reads one answer of `dulvo_canal_vincular` or `dulvo_canal_qr`. */
export function leerEstadoVinculo(v: unknown): EstadoVinculo {
  const desconocido = { estado: "desconocido" } as const;
  if (typeof v !== "object" || v === null) return desconocido;
  const r = v as Record<string, unknown>;
  switch (r["estado"]) {
    case "vigente": {
      const lado = r["lado"];
      const modulos = r["modulos"];
      if (typeof lado !== "number" || !Number.isInteger(lado) || lado < 1 || lado > LADO_MAXIMO) return desconocido;
      if (!Array.isArray(modulos) || modulos.length !== lado * lado) return desconocido;
      if (!modulos.every((m) => typeof m === "boolean")) return desconocido;
      const vence = r["venceEnMs"];
      const venceEnMs = typeof vence === "number" && Number.isFinite(vence) && vence >= 0 ? vence : 0;
      return { estado: "vigente", lado, modulos: modulos, venceEnMs, n: entero(r["n"]) };
    }
    case "expirado":
      return { estado: "expirado", n: entero(r["n"]) };
    case "ninguno": {
      const motivo = r["motivo"];
      return { estado: "ninguno", motivo: typeof motivo === "number" ? motivo : null };
    }
    case "codigo": {
      const codigo = r["codigo"];
      return typeof codigo === "string" && CODIGO.test(codigo) ? { estado: "codigo", codigo } : desconocido;
    }
    case "codigo_fallo": {
      const motivo = r["motivo"];
      return {
        estado: "codigo_fallo",
        motivo: typeof motivo === "string" && MOTIVO.test(motivo) ? motivo : "codigo_fallo",
      };
    }
    case "vinculado":
    case "no_conecta":
    case "desconocido":
    case "sin_canal":
    case "codigo_pedido":
      return { estado: r["estado"] };
    default:
      return desconocido;
  }
}

/** Reads the answer of `dulvo_canal_pedir_codigo`: null when accepted, else the refusal's reason. */
export function leerPedidoCodigo(v: unknown): string | null {
  if (typeof v !== "object" || v === null) return "sin_canal";
  const r = v as Record<string, unknown>;
  if (r["ok"] === true) return null;
  if (r["ok"] !== false) return "sin_canal";
  const motivo = r["motivo"];
  return typeof motivo === "string" && MOTIVO.test(motivo) ? motivo : "sin_canal";
}

/** The digits of a phone number as typed, or null when they are not 10 to 15 digits. */
export function numeroLimpio(escrito: string): string | null {
  const limpio = escrito.replace(/[\s+\-().]/g, "");
  return /^[0-9]{10,15}$/.test(limpio) ? limpio : null;
}

/** "ABCDEFGH" as the phone asks for it: "ABCD-EFGH". */
export function codigoVisible(codigo: string): string {
  return `${codigo.slice(0, 4)}-${codigo.slice(4)}`;
}

function esperando(previa: Ventana): Ventana {
  const sinQr = (previa.tipo === "esperando" || previa.tipo === "expirado" ? previa.sinQr : 0) + 1;
  return { tipo: "esperando", sinQr, demorado: sinQr >= SONDEOS_DEMORA };
}

function codigoPedido(previa: Ventana): Ventana {
  const sinCodigo = (previa.tipo === "codigo_pedido" ? previa.sinCodigo : 0) + 1;
  return { tipo: "codigo_pedido", sinCodigo, demorado: sinCodigo >= SONDEOS_DEMORA };
}

/** The window's next state after one answer of the channel. */
export function siguiente(previa: Ventana, e: EstadoVinculo): Ventana {
  const enCodigo = previa.tipo === "codigo_pedido" || previa.tipo === "codigo";
  if (
    enCodigo &&
    (e.estado === "vigente" || e.estado === "expirado" || (e.estado === "ninguno" && e.motivo === null))
  ) {
    // The child may still report its QR side while the code is on its way.
    return codigoPedido(previa);
  }
  switch (e.estado) {
    case "vigente":
      if (previa.tipo === "vigente" && previa.n === e.n && previa.lado === e.lado) return previa;
      return { tipo: "vigente", lado: e.lado, modulos: e.modulos, n: e.n, venceEnMs: e.venceEnMs };
    case "expirado": {
      const sinQr = (previa.tipo === "esperando" || previa.tipo === "expirado" ? previa.sinQr : 0) + 1;
      return { tipo: "expirado", n: e.n, sinQr, demorado: sinQr >= SONDEOS_DEMORA };
    }
    case "ninguno":
      return e.motivo !== null ? { tipo: "rechazado", motivo: e.motivo } : esperando(previa);
    case "codigo_pedido":
      return codigoPedido(previa);
    case "codigo":
      if (previa.tipo === "codigo" && previa.codigo === e.codigo) return previa;
      return { tipo: "codigo", codigo: e.codigo };
    case "codigo_fallo":
      return { tipo: "codigo_fallo", motivo: e.motivo };
    default:
      return { tipo: e.estado };
  }
}

/** Whether the window polls the channel in this state. */
export function sondea(v: Ventana): boolean {
  switch (v.tipo) {
    case "vigente":
    case "codigo":
      return true;
    case "esperando":
    case "expirado":
    case "codigo_pedido":
      return !v.demorado;
    default:
      return false;
  }
}

export function esTropiezo(v: Ventana): boolean {
  return v.tipo === "rechazado" || v.tipo === "no_conecta" || v.tipo === "desconocido" || v.tipo === "fallo";
}

export function enModoCodigo(v: Ventana): boolean {
  return v.tipo === "numero" || v.tipo === "codigo_pedido" || v.tipo === "codigo" || v.tipo === "codigo_fallo";
}

/** Consecutive stumbles of the linking, kept by the screen that hosts the window. */
export interface Tropiezos {
  readonly cuenta: number;
  readonly permanente: boolean;
}

export const SIN_TROPIEZOS: Tropiezos = { cuenta: 0, permanente: false };

export function tropezar(t: Tropiezos): Tropiezos {
  const cuenta = t.cuenta + 1;
  return cuenta >= 3 ? { cuenta: 0, permanente: true } : { cuenta, permanente: t.permanente };
}

/** The SVG path of a QR's dark modules: one rectangle per run of dark modules in a row. Empty when inconsistent. */
export function caminoQr(lado: number, modulos: readonly boolean[]): string {
  if (lado < 1 || modulos.length !== lado * lado) return "";
  let d = "";
  for (let y = 0; y < lado; y++) {
    let x = 0;
    while (x < lado) {
      if (!modulos[y * lado + x]) {
        x++;
        continue;
      }
      let largo = 1;
      while (x + largo < lado && modulos[y * lado + x + largo]) largo++;
      d += `M${x} ${y}h${largo}v1h-${largo}z`;
      x += largo;
    }
  }
  return d;
}

/** The linked account's profile, or null when the answer does not describe one. */
export interface Perfil {
  readonly numero: string;
  readonly nombre: string | null;
  readonly foto: string | null;
}

export function leerPerfil(v: unknown): Perfil | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  const numero = r["numero"];
  if (typeof numero !== "string" || !/^[0-9]{6,20}$/.test(numero)) return null;
  const nombre = typeof r["nombre"] === "string" ? r["nombre"].trim() : "";
  const foto = r["foto"];
  return {
    numero,
    nombre: nombre === "" ? null : nombre,
    foto: typeof foto === "string" && /^https:\/\//i.test(foto) ? foto : null,
  };
}
