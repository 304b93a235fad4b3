// The "help with this reply" request: what the owner ticked and wrote about one test-bench reply, turned into the
// first message of the engineer panel.

export const MOTIVOS = ["muyLarga", "noRespondio", "datoIncorrecto", "tonoInadecuado"] as const;
export type Motivo = (typeof MOTIVOS)[number];
export const TOPE_CAMPO = 4000;

export interface Ayuda {
  readonly respuesta: string;
  readonly motivos: readonly Motivo[];
  readonly porque: string;
  readonly esperada: string;
}

/** Nothing ticked and nothing written: there is nothing to ask the engineer. */
export function faltaAlgo(a: Ayuda): boolean {
  return a.motivos.length === 0 && a.porque.trim() === "" && a.esperada.trim() === "";
}

type Traducir = (clave: string, valores?: Record<string, string>) => string;

/** The request's lines; the reasons always in their fixed order, whatever order they were ticked in. */
export function pedidoDeAyuda(a: Ayuda, t: Traducir): string {
  const lineas = [t("inbox.ayudaRespuesta.pedido.intro"), `«${a.respuesta}»`];
  const motivos = MOTIVOS.filter((m) => a.motivos.includes(m));
  if (motivos.length > 0) {
    const nombres = motivos.map((m) => t(`inbox.ayudaRespuesta.motivos.${m}`)).join(", ");
    lineas.push(t("inbox.ayudaRespuesta.pedido.motivos", { motivos: nombres }));
  }
  const porque = a.porque.trim();
  if (porque !== "") lineas.push(t("inbox.ayudaRespuesta.pedido.porque", { texto: porque }));
  const esperada = a.esperada.trim();
  if (esperada !== "") lineas.push(t("inbox.ayudaRespuesta.pedido.esperada", { texto: esperada }));
  return lineas.join("\n");
}
