// The cloud composer's send condition and the TikTok limit, counted in code points.
import { describe, expect, it } from "vitest";

import { contadorTikTok, puedeEnviarNube, recortarTikTok, type EstadoComposerNube } from "./composerNube";

const LISTO: EstadoComposerNube = {
  borradoresListos: true,
  texto: "Hola",
  enviando: false,
  bloqueado: false,
  esTikTok: false,
  comentarioElegido: false,
};

describe("the cloud composer", () => {
  it.each<{ caso: string; cambio: Partial<EstadoComposerNube>; puede: boolean }>([
    { caso: "a ready text", cambio: {}, puede: true },
    { caso: "drafts not ready", cambio: { borradoresListos: false }, puede: false },
    { caso: "a blank text", cambio: { texto: "  \n" }, puede: false },
    { caso: "a send running", cambio: { enviando: true }, puede: false },
    { caso: "a text in doubt", cambio: { bloqueado: true }, puede: false },
    { caso: "TikTok without a chosen comment", cambio: { esTikTok: true }, puede: false },
    { caso: "TikTok with its comment", cambio: { esTikTok: true, comentarioElegido: true }, puede: true },
    {
      caso: "TikTok with 1,201 code points",
      cambio: { esTikTok: true, comentarioElegido: true, texto: "😀".repeat(1_201) },
      puede: false,
    },
  ])("with $caso may send: $puede", ({ cambio, puede }) => {
    expect(puedeEnviarNube({ ...LISTO, ...cambio })).toBe(puede);
  });

  it("counts and cuts TikTok text by code points, never splitting an emoji", () => {
    const largo = "a" + "😀".repeat(1_200);
    expect(contadorTikTok(largo)).toEqual({ actual: 1_201, limite: 1_200 });
    const corto = recortarTikTok(largo);
    expect([...corto]).toHaveLength(1_200);
    expect(corto.endsWith("😀")).toBe(true);
    expect(recortarTikTok("hola")).toBe("hola");
  });
});
