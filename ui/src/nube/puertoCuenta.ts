// The account port the activation guide's account step and the settings window receive: the account row, the three
// remote calls, and the session measurement. A verification that brings a refresh token stores the session at once.

import type { BaseDatos } from "../datos/base";
import {
  AJUSTES_HOSPEDADO,
  guardarCuenta,
  guardarPerfilRemoto,
  leerCuenta,
  pedirCodigo,
  sellarCuenta,
  verificarCodigo,
  type AjustesHospedado,
  type CuentaGuardada,
  type DatosCuenta,
  type Fallo,
  type Verificacion,
} from "./cuenta";
import { guardarSesion, medirSesion, type Medicion } from "./sesion";

export interface PuertoCuenta {
  leer(): Promise<CuentaGuardada | null>;
  pedirCodigo(email: string): Promise<{ readonly ok: true } | Fallo>;
  verificar(email: string, codigo: string): Promise<Verificacion>;
  sellar(datos: DatosCuenta, remotoId: string): Promise<void>;
  guardar(datos: DatosCuenta): Promise<void>;
  subirPerfil(accessToken: string, remotoId: string, datos: DatosCuenta): Promise<{ readonly ok: true } | Fallo>;
  medirSesion(): Promise<Medicion>;
}

export function crearPuertoCuenta(
  baseMigrada: () => Promise<BaseDatos>,
  hospedado: AjustesHospedado = AJUSTES_HOSPEDADO,
  ahora: () => Date = () => new Date(),
): PuertoCuenta {
  return {
    leer: async () => leerCuenta(await baseMigrada()),
    pedirCodigo: (email) => pedirCodigo(email, hospedado),
    async verificar(email, codigo) {
      const v = await verificarCodigo(email, codigo, hospedado, () => ahora().getTime());
      if (v.ok && v.refreshToken !== "") {
        try {
          await guardarSesion(await baseMigrada(), v, ahora().toISOString());
        } catch {
          // The code was checked: the verification stands even if the session could not be kept.
        }
      }
      return v;
    },
    sellar: async (datos, remotoId) => sellarCuenta(await baseMigrada(), datos, remotoId, ahora().toISOString()),
    guardar: async (datos) => guardarCuenta(await baseMigrada(), datos, ahora().toISOString()),
    subirPerfil: (accessToken, remotoId, datos) => guardarPerfilRemoto(accessToken, remotoId, datos, hospedado),
    async medirSesion() {
      try {
        return await medirSesion({ base: baseMigrada, hospedado });
      } catch {
        return "no_se_sabe";
      }
    },
  };
}
