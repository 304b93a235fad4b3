// The cloud account's status as the settings window shows it: read from the store, and checked against the hosted
// back end only when a session exists.

import type { BaseDatos } from "../../datos/base";
import type { AjustesHospedado } from "../../nube/cuenta";
import { acceder, cerrarSesion } from "../../nube/sesion";

export type EstadoNube = "sin_conectar" | "comprobando" | "conectado" | "sin_internet" | "vencida" | "fallo";

/** A forced refresh of the stored session at the hosted back end. */
export type ResultadoValidacion = "ok" | "sin_red" | "rechazada" | "fallo";

export interface PuertoCuentaNube {
  /** The stored account e-mail and whether a session with both tokens non-blank exists. */
  leer(): Promise<{ readonly correo: string | null; readonly conSesion: boolean }>;
  /** Refreshes the session even if the access token has not expired; absent where there is no hosted session. */
  readonly validar?: () => Promise<ResultadoValidacion>;
  /** Signs out at the hosted back end; every failure is ignored by the caller. */
  readonly cerrarSesion?: () => Promise<void>;
  /** Deletes the local session row. */
  borrarSesion(): Promise<void>;
}

export async function comprobarNube(
  puerto: PuertoCuentaNube,
): Promise<{ readonly estado: EstadoNube; readonly correo: string | null }> {
  try {
    const { correo, conSesion } = await puerto.leer();
    // Without an account and a whole session nothing is asked of the server.
    if (!correo || !conSesion) return { estado: "sin_conectar", correo };
    if (!puerto.validar) return { estado: "fallo", correo };
    const r = await puerto.validar();
    const estado: EstadoNube =
      r === "ok" ? "conectado" : r === "sin_red" ? "sin_internet" : r === "rechazada" ? "vencida" : "fallo";
    return { estado, correo };
  } catch {
    return { estado: "fallo", correo: null };
  }
}

export function crearPuertoCuentaNube(
  baseMigrada: () => Promise<BaseDatos>,
  hospedado?: AjustesHospedado,
): PuertoCuentaNube {
  const entorno = { base: baseMigrada, ...(hospedado ? { hospedado } : {}) };
  return {
    async validar() {
      const a = await acceder(entorno, true);
      if (a.ok) return "ok";
      return a.causa === "sin_red" ? "sin_red" : a.causa === "rechazada" ? "rechazada" : "fallo";
    },
    cerrarSesion: () => cerrarSesion(entorno),
    async leer() {
      const base = await baseMigrada();
      const [cuenta] = await base.select<{ email: string }>("SELECT email FROM dulvo_cuenta WHERE id = 'local'");
      const [sesion] = await base.select<{ n: number }>(
        "SELECT count(*) AS n FROM dulvo_sesion WHERE id = 'local' AND trim(access_token) <> '' AND trim(refresh_token) <> ''",
      );
      return { correo: cuenta?.email ?? null, conSesion: (sesion?.n ?? 0) > 0 };
    },
    async borrarSesion() {
      const base = await baseMigrada();
      await base.execute("DELETE FROM dulvo_sesion WHERE id = 'local'");
    },
  };
}
