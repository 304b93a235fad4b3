// What the thread says about a send: the outbox and delivery wording, the failure text that the core's stored
// error maps to (the stored text itself is never shown), and the delivery mark.

import type { Envio, Mensaje } from "../../datos/mensajes";

export interface TextoTraducible {
  readonly clave: string;
  readonly valores?: Record<string, string>;
}

const F = "inbox.transcripto.falla.";

// Stored text → [message key, reaction key]; a missing key means the core never writes it for that kind.
const CONOCIDAS: Record<string, readonly [string | null, string | null]> = {
  pedido_invalido: [F + "pedidoInvalido", F + "reaccionPedidoInvalido"],
  canal_caido: [F + "canalCaido", F + "canalCaido"],
  medio_ilegible: [F + "medioIlegible", null],
  medio_invalido: [F + "medioInvalido", null],
  nota_de_voz_sin_duracion: [F + "notaVozSinDuracion", null],
  "sin eco propio dentro de la ventana: no se sabe si salió": [F + "sinEco", null],
  "El operador resolvió no reenviar un envío de resultado desconocido.": [F + "noEnviado", null],
  "no se envió: una persona intervino en la conversación antes de que saliera la respuesta": [
    F + "intervinoPersona",
    null,
  ],
  "la reacción no llegó al servidor": [null, F + "reaccionPerdida"],
};

export type ClaseFalla = "mensaje" | "reaccion";

/** The failure text of a stored error, or null for an empty one. */
export function textoFalla(guardado: string | null | undefined, clase: ClaseFalla): TextoTraducible | null {
  const t = (guardado ?? "").trim();
  if (t === "") return null;
  const conocida = Object.hasOwn(CONOCIDAS, t) ? CONOCIDAS[t]![clase === "mensaje" ? 0 : 1] : null;
  if (conocida) return { clave: conocida };
  if (clase === "mensaje" && t.startsWith("medio: ")) return { clave: F + "medioIlegible" };
  if (/^\d{1,6}$/.test(t)) {
    return {
      clave: F + (clase === "mensaje" ? "genericaConReferencia" : "reaccionGenericaConReferencia"),
      valores: { referencia: t },
    };
  }
  return { clave: F + (clase === "mensaje" ? "generica" : "reaccionGenerica") };
}

export type IconoEntrega = "fallo" | "duda" | "reloj" | "leido" | "entregado" | "salio";

export interface EntradaMarca {
  readonly envio: Envio["estado"] | null;
  readonly entrega: Mensaje["deliveryStatus"];
  /** Cloud views: no outbox row, treated as uncertain. */
  readonly incierto?: boolean;
  readonly falloMeta?: boolean;
}

export function iconoEntrega({ envio, entrega, incierto }: EntradaMarca): IconoEntrega | null {
  const estado = envio ?? (incierto ? "ambiguous" : null);
  if (estado === "failed" || entrega === "failed") return "fallo";
  if (estado === "ambiguous") return "duda";
  if (estado === "pending" || estado === "sending") return "reloj";
  if (entrega === "read") return "leido";
  if (entrega === "delivered") return "entregado";
  if (estado === "sent" || entrega === "sent" || entrega === "pending") return "salio";
  return null;
}

/** The title of the mark: the parts are joined with " · " by the caller's translation. */
export function tituloEntrega(
  entrada: EntradaMarca,
  t: (clave: string, valores?: Record<string, string>) => string,
  lastError: string | null = null,
): string {
  if (entrada.falloMeta && entrada.entrega === "failed") return t("inbox.burbuja.noEntregado");
  if (entrada.incierto && !entrada.envio) return t("inbox.transcripto.envio.ambiguous");
  const partes: string[] = [];
  if (entrada.envio) {
    let texto = t("inbox.transcripto.envio." + entrada.envio);
    if (entrada.envio === "failed") {
      const falla = textoFalla(lastError, "mensaje");
      if (falla) texto += ": " + t(falla.clave, falla.valores);
    }
    partes.push(texto);
  }
  if (entrada.entrega) partes.push(t("inbox.transcripto.entrega." + entrada.entrega));
  return partes.join(" · ");
}

/** The failure line under a bubble, or null. */
export function lineaFalla(m: Pick<Mensaje, "envio" | "deliveryStatus">): TextoTraducible | null {
  if (m.envio?.estado === "failed") return textoFalla(m.envio.lastError, "mensaje") ?? { clave: F + "generica" };
  if (m.deliveryStatus === "failed") return { clave: F + "generica" };
  return null;
}
