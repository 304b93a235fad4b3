import type { CuentaCorreo } from "../cuenta";

/** An account that passes every check, as the e-mail tests start from. */
export const CUENTA_EJEMPLO: CuentaCorreo = {
  servidor: "mail.negocio.test",
  puerto: 587,
  seguridad: "starttls",
  usuario: "dueno",
  remitente: "avisos@negocio.test",
  nombre: "Negocio",
  avisoA: "dueno@negocio.test",
};
