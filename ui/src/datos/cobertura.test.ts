import { describe, expect, it } from "vitest";
import { esCierreCortes, textoDePayload } from "./cobertura";

describe("courtesy closing", () => {
  // [text, covered]
  const casos: [string, boolean][] = [
    ["muchas gracias Ana", true],
    ["Muchas gracias!!", true],
    ["gracias", true],
    ["mil gracias, que tenga buen día", true],
    ["Gracias, igualmente 🙏", true],
    ["muy amable", true],
    ["que amables, saludos", true],
    ["chau, hasta luego", true],
    ["Adiós, bendiciones para todos", true],
    ["thanks", true],
    ["thank you so much", true],
    ["Thanks a lot, have a nice day", true],
    ["bye, see you later", true],
    ["obrigado", true],
    ["muito obrigada, boa noite", true],
    ["valeu, tchau", true],
    ["gracias Pedro", true],
    ["Gracias María", true],
    ["gracias, ¿y el precio?", false],
    ["gracias?", false],
    ["ok gracias", false],
    ["gracias pedro", false],
    ["gracias Bartolomeuzinhos", false],
    ["gracias Ana Pedro", false],
    ["gracias Sí", false],
    ["gracias 123", false],
    ["hola", false],
    ["buenas tardes", false],
    ["muy bien", false],
    ["gracias, quiero dos", false],
    ["", false],
    ["gracias por todo", false],
    ["te agradezco mucho", true],
  ];
  it.each(casos)("%j → %s", (texto, cubre) => {
    expect(esCierreCortes(texto, "text")).toBe(cubre);
  });

  it("only a text message can be a closing", () => {
    expect(esCierreCortes("gracias", "image")).toBe(false);
  });
});

describe("text of a raw WhatsApp payload", () => {
  const casos: [string, string | null][] = [
    [JSON.stringify({ message: { conversation: "hola" } }), "hola"],
    [JSON.stringify({ message: { extendedTextMessage: { text: "con enlace" } } }), "con enlace"],
    [JSON.stringify({ message: { ephemeralMessage: { message: { conversation: "efímero" } } } }), "efímero"],
    [
      JSON.stringify({
        message: { viewOnceMessageV2: { message: { documentWithCaptionMessage: { message: { conversation: "x" } } } } },
      }),
      "x",
    ],
    [JSON.stringify({ message: { imageMessage: {}, conversation: "pie" } }), null],
    [JSON.stringify({ message: { locationMessage: {} } }), null],
    ["no es json", null],
    [JSON.stringify({ mensaje: {} }), null],
  ];
  it.each(casos)("%s → %j", (payload, texto) => {
    expect(textoDePayload(payload)).toBe(texto);
  });

  it("stops after five levels of wrappers", () => {
    let m: Record<string, unknown> = { conversation: "hondo" };
    for (let i = 0; i < 5; i++) m = { ephemeralMessage: { message: m } };
    expect(textoDePayload(JSON.stringify({ message: m }))).toBeNull();
    expect(textoDePayload(JSON.stringify({ message: (m["ephemeralMessage"] as { message: unknown }).message }))).toBe(
      "hondo",
    );
  });
});
