// Disconnecting WhatsApp: the core closes the session and removes it from this computer, and only a session that is
// really gone releases the channel's owner row. The core's answer is read strictly: what cannot be read counts as
// not done.

import type { Invocar } from "../../datos/nucleo";

const LOGOUTS = ["hecho", "sin_confirmar", "sin_socket", "sin_logout", "fallo", "sin_canal", "desconocido"] as const;
export type Logout = (typeof LOGOUTS)[number];

export const MOTIVO_ILEGIBLE = "el canal contestó algo que no se puede interpretar";

export interface RespuestaDesvincular {
  readonly ok: boolean;
  readonly logout: Logout;
  readonly borrados: number;
  readonly errores: number;
  readonly restantes: number;
  readonly reaparecidos: number;
  readonly sesionEnDisco: boolean;
  readonly canalVivo: boolean;
  readonly motivo: string | null;
}

const cuenta = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : 0);

export function leerDesvincular(respuesta: unknown): RespuestaDesvincular {
  const r = typeof respuesta === "object" && respuesta !== null && !Array.isArray(respuesta) ? respuesta : null;
  if (r === null || typeof (r as { ok?: unknown }).ok !== "boolean") {
    return {
      ok: false,
      logout: "desconocido",
      borrados: 0,
      errores: 0,
      restantes: 0,
      reaparecidos: 0,
      sesionEnDisco: true,
      canalVivo: false,
      motivo: MOTIVO_ILEGIBLE,
    };
  }
  return leerCampos(r as Record<string, unknown>);
}

function leerCampos(r: Record<string, unknown>): RespuestaDesvincular {
  const logout = (LOGOUTS as readonly unknown[]).includes(r["logout"]) ? (r["logout"] as Logout) : "desconocido";
  const motivo = typeof r["motivo"] === "string" && r["motivo"].trim() !== "" ? r["motivo"] : null;
  return {
    ok: r["ok"] === true,
    logout,
    borrados: cuenta(r["borrados"]),
    errores: cuenta(r["errores"]),
    restantes: cuenta(r["restantes"]),
    reaparecidos: cuenta(r["reaparecidos"]),
    sesionEnDisco: r["sesionEnDisco"] !== false,
    canalVivo: r["ok"] !== true && r["canalVivo"] === true,
    motivo,
  };
}

export type EstadoDesconexion =
  | { readonly estado: "quieto" }
  | { readonly estado: "confirmando" }
  | { readonly estado: "desconectando" }
  | { readonly estado: "listo"; readonly logoutConfirmado: boolean }
  | { readonly estado: "a_medias"; readonly detalle: string }
  | { readonly estado: "fallo"; readonly detalle: string; readonly canalVivo: boolean };

export interface OperacionesDesconexion {
  readonly desvincularCanal: () => Promise<unknown>;
  /** Deletes the channel's owner row. */
  readonly soltarDueno: () => Promise<unknown>;
}

export function operacionesDesconexion(invocar: Invocar, soltarDueno: () => Promise<unknown>): OperacionesDesconexion {
  return { desvincularCanal: () => invocar("dulvo_canal_desvincular"), soltarDueno };
}

/**
 * Runs the disconnection; never throws. A failure's own text goes to `registrar` only: the detail shown is one of
 * this file's texts or the channel's reason.
 */
export async function desconectar(
  ops: OperacionesDesconexion,
  registrar: (fallo: unknown) => void = () => undefined,
): Promise<EstadoDesconexion> {
  let r: RespuestaDesvincular;
  try {
    r = leerDesvincular(await ops.desvincularCanal());
  } catch (fallo) {
    registrar(fallo);
    return { estado: "fallo", detalle: "", canalVivo: false };
  }
  const logoutConfirmado = r.logout === "hecho";
  if (!r.ok || r.restantes > 0 || r.sesionEnDisco) {
    const detalle =
      (!r.ok ? r.motivo : null) ??
      (r.restantes > 0
        ? `quedaron ${r.restantes} archivos de la sesión en esta computadora`
        : "la sesión de WhatsApp sigue en esta computadora");
    registrar(detalle);
    return { estado: "fallo", detalle, canalVivo: r.canalVivo };
  }
  try {
    await ops.soltarDueno();
  } catch (fallo) {
    registrar(fallo);
    return { estado: "a_medias", detalle: "" };
  }
  return { estado: "listo", logoutConfirmado };
}
