// The sections of the settings window, in rail order.

export const SECCIONES = [
  { clave: "primeros", rotulo: "config.secciones.primeros", soloApp: true },
  { clave: "general", rotulo: "admin.editor.tabs.general", soloApp: false },
  { clave: "journey", rotulo: "admin.editor.tabs.journey", soloApp: false },
  { clave: "traspaso", rotulo: "admin.editor.tabs.mensajes", soloApp: false },
  { clave: "seguimiento", rotulo: "admin.editor.tabs.seguimiento", soloApp: false },
  { clave: "habilidades", rotulo: "admin.editor.tabs.habilidades", soloApp: false },
  { clave: "documentos", rotulo: "admin.editor.tabs.documentos", soloApp: false },
  { clave: "whatsapp", rotulo: "admin.editor.tabs.whatsapp", soloApp: false },
  { clave: "linkedin", rotulo: "admin.linkedin.title", soloApp: false },
  { clave: "tiktok", rotulo: "tiktok.seccion", soloApp: false },
  { clave: "precios", rotulo: "admin.editor.tabs.precios", soloApp: false },
  { clave: "motor", rotulo: "admin.editor.tabs.motor", soloApp: false },
  { clave: "reportes", rotulo: "config.secciones.reportes", soloApp: false },
  { clave: "tirsa", rotulo: "config.secciones.tirsa", soloApp: true },
  { clave: "correo", rotulo: "config.secciones.correo", soloApp: true },
  { clave: "computadora", rotulo: "config.secciones.computadora", soloApp: true },
  { clave: "ayuda", rotulo: "config.secciones.ayuda", soloApp: false },
] as const;

export type ClaveSeccion = (typeof SECCIONES)[number]["clave"];

/** The four parts of the one agent form: moving between them loses nothing. */
const FORMULARIO_AGENTE: readonly ClaveSeccion[] = ["general", "journey", "traspaso", "seguimiento"];

export function mismoFormulario(a: ClaveSeccion, b: ClaveSeccion): boolean {
  return FORMULARIO_AGENTE.includes(a) && FORMULARIO_AGENTE.includes(b);
}

export function seccion(clave: string): (typeof SECCIONES)[number] {
  const s = SECCIONES.find((x) => x.clave === clave);
  if (!s) throw new Error(`config: la sección «${clave}» no tiene pantalla`);
  return s;
}
