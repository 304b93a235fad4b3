// The e-mail account commands of the core, as the section uses them. The password only ever travels towards the
// core; the core answers whether one is stored.

import type { Invocar } from "../../datos/nucleo";
import { cuentaDesdeNucleo, type CuentaCorreo } from "./cuenta";

export interface LecturaCorreo {
  readonly cuenta: CuentaCorreo | null;
  readonly tieneContrasena: boolean;
  readonly probadoEn: string;
}

export interface DesenlacePrueba {
  readonly codigo: string;
  readonly campo: string;
  readonly detalle: string;
  readonly sospechaPuerto: boolean;
  readonly envioIncierto: boolean;
}

export interface PuertoCorreo {
  leer(): Promise<LecturaCorreo>;
  guardar(cuenta: CuentaCorreo, contrasena: string | null): Promise<void>;
  probar(cuenta: CuentaCorreo, contrasena: string | null, asunto: string, cuerpo: string): Promise<DesenlacePrueba>;
  olvidar(): Promise<void>;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : "");

/** The core's e-mail commands read and write the store: each waits for this page's migration first. */
export function crearPuertoCorreo(invocar: Invocar, baseMigrada: () => Promise<unknown>): PuertoCorreo {
  const config = (c: CuentaCorreo) => ({ ...c });
  return {
    async leer() {
      await baseMigrada();
      const r = (await invocar("dulvo_correo_leer")) as Record<string, unknown> | null;
      return {
        cuenta: r?.["config"] ? cuentaDesdeNucleo(r["config"]) : null,
        tieneContrasena: r?.["tieneContrasena"] === true,
        probadoEn: texto(r?.["probadoEn"]),
      };
    },
    async guardar(cuenta, contrasena) {
      await baseMigrada();
      await invocar("dulvo_correo_guardar", { config: config(cuenta), contrasena });
    },
    async probar(cuenta, contrasena, asunto, cuerpo) {
      await baseMigrada();
      const r = (await invocar("dulvo_correo_probar", {
        config: config(cuenta),
        contrasena,
        asunto,
        cuerpo,
      })) as Record<string, unknown> | null;
      return {
        codigo: texto(r?.["codigo"]),
        campo: texto(r?.["campo"]),
        detalle: texto(r?.["detalle"]),
        sospechaPuerto: r?.["sospechaPuerto"] === true,
        envioIncierto: r?.["envioIncierto"] === true,
      };
    },
    async olvidar() {
      await baseMigrada();
      await invocar("dulvo_correo_olvidar");
    },
  };
}
