import { describe, expect, it } from "vitest";

import es from "../../i18n/diccionarios/es.json";
import { iconoEntrega, lineaFalla, textoFalla, tituloEntrega, type EntradaMarca } from "./fallas";

// The real Spanish dictionary, so a key that does not exist shows up as a failure here.
function t(clave: string, valores: Record<string, string> = {}): string {
  let n: unknown = es;
  for (const p of clave.split(".")) n = (n as Record<string, unknown> | undefined)?.[p];
  if (typeof n !== "string") return `[${clave}]`;
  return n.replace(/\{\{(\w+)\}\}/g, (_, k: string) => valores[k] ?? "");
}
const texto = (guardado: string | null, clase: "mensaje" | "reaccion") => {
  const f = textoFalla(guardado, clase);
  return f ? t(f.clave, f.valores) : null;
};

describe("the failure text of a stored error", () => {
  it.each([
    ["pedido_invalido", "el mensaje no se pudo armar para enviarlo", "la reacción no se pudo armar para enviarla"],
    ["  canal_caido \n", "el WhatsApp de la app no estaba conectado", "el WhatsApp de la app no estaba conectado"],
    ["medio_ilegible", "no se pudo leer el archivo adjunto", "WhatsApp no la aceptó"],
    ["medio_invalido", "el archivo adjunto no sirve para WhatsApp", "WhatsApp no la aceptó"],
    ["nota_de_voz_sin_duracion", "la nota de voz no tiene duración; grabala de nuevo", "WhatsApp no la aceptó"],
    [
      "sin eco propio dentro de la ventana: no se sabe si salió",
      "no sabemos si este mensaje salió: no llegó la confirmación de WhatsApp a tiempo",
      "WhatsApp no la aceptó",
    ],
    [
      "El operador resolvió no reenviar un envío de resultado desconocido.",
      "lo diste por no enviado",
      "WhatsApp no la aceptó",
    ],
    [
      "no se envió: una persona intervino en la conversación antes de que saliera la respuesta",
      "No se envió: una persona tomó la conversación antes de que saliera.",
      "WhatsApp no la aceptó",
    ],
    ["la reacción no llegó al servidor", "WhatsApp no lo aceptó", "la reacción no llegó al servidor de WhatsApp"],
    ["medio: ruta fuera del préstamo", "no se pudo leer el archivo adjunto", "WhatsApp no la aceptó"],
    ["Medio: mayúscula", "WhatsApp no lo aceptó", "WhatsApp no la aceptó"],
    ["CANAL_CAIDO", "WhatsApp no lo aceptó", "WhatsApp no la aceptó"],
    ["7", "WhatsApp no lo aceptó (referencia 7)", "WhatsApp no la aceptó (referencia 7)"],
    ["12345", "WhatsApp no lo aceptó (referencia 12345)", "WhatsApp no la aceptó (referencia 12345)"],
    ["463000", "WhatsApp no lo aceptó (referencia 463000)", "WhatsApp no la aceptó (referencia 463000)"],
    ["1234567", "WhatsApp no lo aceptó", "WhatsApp no la aceptó"],
    ["-12", "WhatsApp no lo aceptó", "WhatsApp no la aceptó"],
    ["toString", "WhatsApp no lo aceptó", "WhatsApp no la aceptó"],
    ["Error: <b>ECONNRESET</b> at 10.0.0.1", "WhatsApp no lo aceptó", "WhatsApp no la aceptó"],
  ])("%j reads %j for a message and %j for a reaction", (guardado, mensaje, reaccion) => {
    expect(texto(guardado, "mensaje")).toBe(mensaje);
    expect(texto(guardado, "reaccion")).toBe(reaccion);
  });

  it.each([null, "", "   "])("an empty error (%j) gives none", (guardado) => {
    expect(textoFalla(guardado, "mensaje")).toBeNull();
    expect(textoFalla(guardado, "reaccion")).toBeNull();
  });

  it("shows the generic text for a failed send without error and for a delivery the channel rejected", () => {
    const envio = { outboxId: "o", attempts: 5, providerMessageId: null, sentAt: null } as const;
    expect(lineaFalla({ envio: { ...envio, estado: "failed", lastError: null }, deliveryStatus: null })?.clave).toBe(
      "inbox.transcripto.falla.generica",
    );
    expect(lineaFalla({ envio: null, deliveryStatus: "failed" })?.clave).toBe("inbox.transcripto.falla.generica");
    expect(lineaFalla({ envio: { ...envio, estado: "sent", lastError: "canal_caido" }, deliveryStatus: "read" })).toBe(
      null,
    );
  });
});

describe("the delivery mark", () => {
  const casos: [EntradaMarca, ReturnType<typeof iconoEntrega>][] = [
    [{ envio: "failed", entrega: "read" }, "fallo"],
    [{ envio: "sent", entrega: "failed" }, "fallo"],
    [{ envio: null, entrega: "failed" }, "fallo"],
    [{ envio: "ambiguous", entrega: "delivered" }, "duda"],
    [{ envio: null, entrega: null, incierto: true }, "duda"],
    [{ envio: "pending", entrega: null }, "reloj"],
    [{ envio: "sending", entrega: "read" }, "reloj"],
    [{ envio: "sent", entrega: "read" }, "leido"],
    [{ envio: null, entrega: "read" }, "leido"],
    [{ envio: "sent", entrega: "delivered" }, "entregado"],
    [{ envio: "sent", entrega: null }, "salio"],
    [{ envio: null, entrega: "sent" }, "salio"],
    [{ envio: null, entrega: "pending" }, "salio"],
    [{ envio: null, entrega: null }, null],
  ];
  it.each(casos)("%j shows %s", (entrada, icono) => {
    expect(iconoEntrega(entrada)).toBe(icono);
  });

  it.each([
    [{ envio: "sent", entrega: "delivered" }, null, "Entregado a WhatsApp · Entregado al destinatario"],
    [{ envio: "failed", entrega: null }, "12345", "No salió: WhatsApp no lo aceptó (referencia 12345)"],
    [{ envio: "failed", entrega: null }, null, "No salió"],
    [{ envio: null, entrega: "failed", falloMeta: true }, null, "Error al entregar"],
    [{ envio: null, entrega: null, incierto: true }, null, "No se sabe si salió"],
    [{ envio: null, entrega: "read" }, null, "Leído por el destinatario"],
    [{ envio: null, entrega: null }, null, ""],
  ] as [EntradaMarca, string | null, string][])("%j titled with error %j reads %j", (entrada, error, titulo) => {
    expect(tituloEntrega(entrada, t, error)).toBe(titulo);
  });
});
