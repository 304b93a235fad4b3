import { describe, expect, it } from "vitest";

import { eventoDeBloque, SeparadorBloques, TECHO_BLOQUE, type TipoEventoNube } from "./bloquesSse";

const INST = "inst-1";

describe("splitting the stream into blocks", () => {
  it.each([
    ["whole block in one chunk", ["data: a\n\n"], [["a"]]],
    ["block split inside its text", ['data: {"x', '":1}\n\n'], [[], ['{"x":1}']]],
    ["CRLF separator split between its characters", ["data: a\r", "\n\r", "\n"], [[], [], ["a"]]],
    ["two blocks and a partial one", ["data: a\n\ndata: b\r\n\r\ndata: c"], [["a", "b"]]],
  ])("%s", (_, trozos, esperados) => {
    const s = new SeparadorBloques();
    const vistos = trozos.map((t) => s.empujar(t).map((b) => b.replace(/^data: /, "")));
    expect(vistos).toEqual(esperados);
  });

  it("fails past the ceiling, whether the block is pending or closed, and accepts exactly the ceiling", () => {
    const lleno = "x".repeat(TECHO_BLOQUE);
    expect(new SeparadorBloques().empujar(lleno + "\n\n")).toEqual([lleno]);
    expect(() => new SeparadorBloques().empujar(lleno + "x")).toThrow("aviso en vivo demasiado largo");
    expect(() => new SeparadorBloques().empujar(lleno + "x\n\n")).toThrow("aviso en vivo demasiado largo");
    const poco = new SeparadorBloques();
    poco.empujar("x".repeat(TECHO_BLOQUE - 10));
    expect(() => poco.empujar("x".repeat(11))).toThrow("aviso en vivo demasiado largo");
  });
});

const bloque = (v: unknown) => `event: mensaje\n: comentario\ndata: ${JSON.stringify(v)}`;
const mensaje = { id: "c1", content: "hola", role: "user", institution_id: INST };

describe("events from blocks", () => {
  it.each<[string, TipoEventoNube, Record<string, unknown>]>([
    ["new_message", "new_message", mensaje],
    ["web_message_persisted", "web_message_persisted", { ...mensaje, persisted_message_id: "m9" }],
    ["new_conversation with _id only", "new_conversation", { conversation: { _id: "c2", institution_id: INST } }],
    ["conversation_updated", "conversation_updated", { conversation_id: "c1", automatic: false, id_institution: INST }],
    [
      "delivery_status_update without institution",
      "delivery_status_update",
      {
        message_id: "m1",
        conversation_id: "c1",
        delivery_status: "delivered",
      },
    ],
    [
      "comment_reactions_update",
      "comment_reactions_update",
      {
        conversation_id: "c1",
        comment_id: "k1",
        reacciones: {},
        institution_id: INST,
      },
    ],
  ])("keeps a valid %s", (_, type, data) => {
    expect(eventoDeBloque(bloque({ type, data }), INST)).toEqual({ type, data });
  });

  it.each<[string, string]>([
    ["no data line", "event: new_message\n: solo un comentario"],
    ["unreadable JSON", "data: {no"],
    ["a list", bloque([])],
    ["unknown type", bloque({ type: "otro", data: mensaje })],
    ["inherited type name", bloque({ type: "toString", data: mensaje })],
    ["data not an object", bloque({ type: "new_message", data: [] })],
    ["message without conversation id", bloque({ type: "new_message", data: { ...mensaje, id: "" } })],
    ["message with an unknown role", bloque({ type: "new_message", data: { ...mensaje, role: "bot" } })],
    ["message with a text epoch", bloque({ type: "new_message", data: { ...mensaje, unix_epoch: "1" } })],
    [
      "update with a text automatic",
      bloque({ type: "conversation_updated", data: { conversation_id: "c", automatic: "no", institution_id: INST } }),
    ],
    [
      "delivery without status",
      bloque({ type: "delivery_status_update", data: { message_id: "m", conversation_id: "c" } }),
    ],
    [
      "reactions as a list",
      bloque({
        type: "comment_reactions_update",
        data: { conversation_id: "c", comment_id: "k", reacciones: [], institution_id: INST },
      }),
    ],
    [
      "message of no declared institution",
      bloque({ type: "new_message", data: { id: "c1", content: "x", role: "user" } }),
    ],
    ["message of another institution", bloque({ type: "new_message", data: { ...mensaje, institution_id: "otra" } })],
    ["second name differs", bloque({ type: "new_message", data: { ...mensaje, id_institution: "otra" } })],
    [
      "conversation of another institution",
      bloque({
        type: "new_conversation",
        data: { conversation: { id: "c", institution_id: INST, id_institution: 7 } },
      }),
    ],
    [
      "delivery of another institution",
      bloque({
        type: "delivery_status_update",
        data: { message_id: "m", conversation_id: "c", delivery_status: "d", institution_id: "otra" },
      }),
    ],
  ])("drops %s", (_, texto) => {
    expect(eventoDeBloque(texto, INST)).toBeNull();
  });

  it("joins several data lines with a line feed and compares institutions as text", () => {
    const partes = JSON.stringify({ type: "new_message", data: { ...mensaje, institution_id: 42 } }).split(",");
    const texto = partes.map((p, i) => (i % 2 === 0 ? `data: ${p}` : `data:${p}`)).join(",\n");
    expect(eventoDeBloque(texto, "42")?.data).toMatchObject({ institution_id: 42 });
  });
});
