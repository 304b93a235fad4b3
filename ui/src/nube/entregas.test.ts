// The delivery marks of Facebook and Instagram replies, and the warnings of the replies still in doubt.
import { describe, expect, it } from "vitest";

import type { MensajeNube } from "./clienteBandeja";
import { estadoConfirmado, marcaEntrega, MemoriaEntregas } from "./entregas";
import { avisosPendientes } from "./enviosPendientes";
import type { IntencionEnvio } from "./envios";

const respuesta = (metadata: Record<string, unknown>, extra: Partial<MensajeNube> = {}): MensajeNube => ({
  _id: "m1",
  role: "human",
  content: "Hola",
  metadata,
  ...extra,
});

describe("the state a reply proves by itself", () => {
  it.each<{ caso: string; m: MensajeNube; canal: string; estado: string | null }>([
    { caso: "a Meta id", m: respuesta({ meta_message_id: "mid.1" }), canal: "facebook", estado: "sent" },
    {
      caso: "a Meta id and a read mark",
      m: respuesta({ instagram_message_id: "x", delivery_status: "read" }),
      canal: "instagram",
      estado: "read",
    },
    { caso: "a list of Meta ids", m: respuesta({ meta_message_ids: ["a", "b"] }), canal: "facebook", estado: "sent" },
    { caso: "a list with a blank id", m: respuesta({ meta_message_ids: ["a", " "] }), canal: "facebook", estado: null },
    {
      caso: "only a queued WATI id",
      m: respuesta({ meta_message_id: "wati-queued:9" }),
      canal: "facebook",
      estado: null,
    },
    {
      caso: "a forwarded Whapi id",
      m: respuesta({ forwarded: true, whapi_message_id: "w1" }),
      canal: "facebook",
      estado: "sent",
    },
    { caso: "a Whapi id not forwarded", m: respuesta({ whapi_message_id: "w1" }), canal: "facebook", estado: null },
    { caso: "no provider id", m: respuesta({ delivery_status: "delivered" }), canal: "facebook", estado: null },
    {
      caso: "a send error",
      m: respuesta({ meta_message_id: "x", send_error: "boom" }),
      canal: "facebook",
      estado: null,
    },
    {
      caso: "a doubtful send",
      m: respuesta({ meta_message_id: "x", estado_envio: "sin_confirmar" }),
      canal: "facebook",
      estado: null,
    },
    {
      caso: "a retry allowed",
      m: respuesta({ meta_message_id: "x", reintento_permitido: true }),
      canal: "facebook",
      estado: null,
    },
    {
      caso: "an unconfirmed mark",
      m: respuesta({ meta_message_id: "x", delivery_status: "unconfirmed" }),
      canal: "facebook",
      estado: null,
    },
    {
      caso: "a customer's message",
      m: respuesta({ meta_message_id: "x" }, { role: "user" }),
      canal: "facebook",
      estado: null,
    },
    { caso: "another channel", m: respuesta({ meta_message_id: "x" }), canal: "web", estado: null },
  ])("with $caso is $estado", ({ m, canal, estado }) => {
    expect(estadoConfirmado(m, canal)).toBe(estado);
  });

  it.each([
    { m: respuesta({ delivery_status: "failed", meta_message_id: "x" }), canal: "facebook", marca: "failed" },
    { m: respuesta({ meta_message_id: "wati-queued:1" }), canal: "facebook", marca: "incierta" },
    { m: respuesta({ meta_message_id: "x", delivery_status: "delivered" }), canal: "instagram", marca: "delivered" },
    { m: respuesta({ meta_message_id: "x" }), canal: "web", marca: null },
  ])("draws $marca", ({ m, canal, marca }) => {
    expect(marcaEntrega(m, canal)).toBe(marca);
  });
});

describe("the delivery memory", () => {
  const evento = (delivery_status: string, extra: Record<string, unknown> = {}) => ({
    institution_id: "inst-1",
    conversation_id: "c1",
    message_id: "m1",
    delivery_status,
    ...extra,
  });
  const fila = { id: "c1", channel: "facebook" as const };

  it("moves a message only up: sent, delivered, then sent again leaves delivered", () => {
    const memoria = new MemoriaEntregas("inst-1");
    expect(["sent", "delivered", "sent"].map((e) => memoria.anotar(evento(e)))).toEqual(["c1", "c1", "c1"]);
    const [m] = memoria.aplicar([respuesta({ meta_message_id: "x" })], fila);
    expect(m!.metadata).toEqual({ meta_message_id: "x", delivery_status: "delivered" });
    // The reply's own read mark is higher than what the stream said.
    const [leido] = memoria.aplicar([respuesta({ meta_message_id: "x", delivery_status: "read" })], fila);
    expect(leido!.metadata).toMatchObject({ delivery_status: "read" });
  });

  it.each([
    { caso: "another institution", datos: evento("read", { institution_id: "inst-2" }) },
    { caso: "a blank message id", datos: evento("read", { message_id: " " }) },
    { caso: "an unknown state", datos: evento("failed") },
    { caso: "no object", datos: "read" },
  ])("ignores an event of $caso", ({ datos }) => {
    const memoria = new MemoriaEntregas("inst-1");
    expect(memoria.anotar(datos)).toBeNull();
    expect(memoria.aplicar([respuesta({})], fila)[0]!.metadata).toEqual({});
  });

  it("leaves failed, doubtful and foreign replies, customer messages and other channels as they are", () => {
    const memoria = new MemoriaEntregas("inst-1");
    memoria.anotar(evento("read"));
    const mensajes = [
      respuesta({ delivery_status: "failed" }),
      respuesta({ estado_envio: "sin_confirmar" }),
      respuesta({ error: "x" }),
      respuesta({}, { institution_id: "inst-2" }),
      respuesta({}, { role: "user" }),
    ];
    expect(memoria.aplicar(mensajes, fila)).toEqual(mensajes);
    expect(memoria.aplicar([respuesta({})], { id: "c1", channel: "web" })[0]!.metadata).toEqual({});
  });
});

describe("the warnings of replies in doubt", () => {
  const intencion = (llave: string, contenido: string, estado: IntencionEnvio["estado"]): IntencionEnvio => ({
    llave,
    conversacionId: "c1",
    contenido,
    estado,
    reintentoPermitido: estado === "no_enviado",
    fecha: "2026-12-18T04:00:00.000Z",
  });

  it("goes under the thread's copy of the reply, or stands alone, and vanishes once a provider confirmed it", () => {
    const avisos = avisosPendientes(
      [
        intencion("k1", "Hola", "sin_confirmar"),
        intencion("k2", "Chau", "no_enviado"),
        intencion("k3", "Sí", "sin_confirmar"),
      ],
      [
        respuesta({ client_message_id: "k1" }, { _id: "m1", content: "Hola" }),
        respuesta({ client_message_id: "k2" }, { _id: "m2", content: "Otro texto" }),
        respuesta({ client_message_id: "k3", meta_message_id: "mid" }, { _id: "m3", content: "Sí" }),
      ],
      "facebook",
    );
    expect(avisos.map((a) => [a.llave, a.aviso, a.detalle, a.mensajeId])).toEqual([
      ["k1", "inbox.nube.sinConfirmar", "inbox.nube.sinConfirmarDetalle", "m1"],
      ["k2", "inbox.nube.noEnviado", "inbox.nube.noEnviadoDetalle", null],
    ]);
  });
});
