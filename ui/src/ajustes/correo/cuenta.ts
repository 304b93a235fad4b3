// The outgoing e-mail account as the screen edits it: its defaults, the local checks that mirror the core's, the
// port shortcuts, the rule that a stored password belongs to another account, and the outcome codes of a test.

export type Seguridad = "starttls" | "tls" | "ninguna";

export interface CuentaCorreo {
  readonly servidor: string;
  readonly puerto: number;
  readonly seguridad: Seguridad;
  readonly usuario: string;
  readonly remitente: string;
  readonly nombre: string;
  readonly avisoA: string;
}

export type CampoCorreo = keyof CuentaCorreo;

export const CUENTA_POR_DEFECTO: CuentaCorreo = {
  servidor: "",
  puerto: 587,
  seguridad: "starttls",
  usuario: "",
  remitente: "",
  nombre: "",
  avisoA: "",
};

export const CAMPOS: readonly CampoCorreo[] = [
  "servidor",
  "puerto",
  "seguridad",
  "usuario",
  "remitente",
  "nombre",
  "avisoA",
];

export const PUERTOS_RAPIDOS = [587, 465, 25] as const;

/** The address check used for the sender and the notify-to address. */
export function direccionValida(texto: string): boolean {
  const d = texto.trim();
  if (d.length < 5 || /\s/.test(d)) return false;
  const partes = d.split("@");
  if (partes.length !== 2) return false;
  const [local, dominio] = partes as [string, string];
  return (
    local.length > 0 &&
    dominio.length >= 3 &&
    dominio.includes(".") &&
    !dominio.startsWith(".") &&
    !dominio.endsWith(".") &&
    !dominio.includes("..")
  );
}

/** The first field that fails the account check, in the core's order; null when the account passes. */
export function campoFaltante(c: CuentaCorreo): CampoCorreo | null {
  const servidor = c.servidor.trim();
  if (servidor === "" || /[@ /]/.test(servidor)) return "servidor";
  if (!Number.isInteger(c.puerto) || c.puerto < 1 || c.puerto > 65535) return "puerto";
  if (c.usuario.trim() === "") return "usuario";
  if (!direccionValida(c.remitente)) return "remitente";
  if (!direccionValida(c.avisoA)) return "avisoA";
  return null;
}

/** A typed or chosen port: decimal, anything unparseable is 0; 465 means TLS from the start, 587 and 25 STARTTLS. */
export function conPuerto(c: CuentaCorreo, texto: string): CuentaCorreo {
  const puerto = /^\s*\d+\s*$/.test(texto) ? Number.parseInt(texto, 10) : 0;
  const seguridad: Seguridad = puerto === 465 ? "tls" : puerto === 587 || puerto === 25 ? "starttls" : c.seguridad;
  return { ...c, puerto, seguridad };
}

/** Whether the stored password belongs to another account than the one being edited. */
export function esOtraCuenta(tieneContrasena: boolean, guardada: CuentaCorreo, editada: CuentaCorreo): boolean {
  if (!tieneContrasena) return false;
  return (
    guardada.servidor.trim().toLowerCase() !== editada.servidor.trim().toLowerCase() ||
    guardada.usuario.trim() !== editada.usuario.trim()
  );
}

export function distintas(a: CuentaCorreo, b: CuentaCorreo): boolean {
  return CAMPOS.some((campo) => a[campo] !== b[campo]);
}

/** The account as the core sent it, with the defaults where it sent nothing usable. */
export function cuentaDesdeNucleo(valor: unknown): CuentaCorreo {
  if (typeof valor !== "object" || valor === null) return CUENTA_POR_DEFECTO;
  const v = valor as Record<string, unknown>;
  const texto = (k: CampoCorreo) => (typeof v[k] === "string" ? v[k] : String(CUENTA_POR_DEFECTO[k]));
  const seguridad = v["seguridad"];
  return {
    servidor: texto("servidor"),
    puerto: typeof v["puerto"] === "number" ? v["puerto"] : CUENTA_POR_DEFECTO.puerto,
    seguridad: seguridad === "tls" || seguridad === "ninguna" || seguridad === "starttls" ? seguridad : "starttls",
    usuario: texto("usuario"),
    remitente: texto("remitente"),
    nombre: texto("nombre"),
    avisoA: texto("avisoA"),
  };
}

/** The outcome codes of a test message, as the core sends them. */
export const CODIGOS_DESENLACE = [
  "ok",
  "falta",
  "servidor_raro",
  "dns",
  "rechazo",
  "timeout",
  "tls",
  "sin_starttls",
  "sin_auth",
  "auth",
  "sin_contrasena",
  "otra_cuenta",
  "remitente",
  "destinatario",
  "mensaje",
  "protocolo",
  "red",
  "sin_configurar",
] as const;

/** The key of an outcome code: an underscore followed by a letter becomes that letter in capitals. */
export function claveDesenlace(codigo: string): string {
  return codigo.replace(/_([a-zA-Z])/g, (_, letra: string) => letra.toUpperCase());
}
