import { describe, expect, it } from "vitest";

import { etiquetaTamano } from "./tamano";

describe("the size label of a sendable file", () => {
  it.each([
    { bytes: 1, texto: "1 KB" },
    { bytes: 1_500, texto: "1 KB" },
    { bytes: 1_600, texto: "2 KB" },
    { bytes: 1_048_575, texto: "1024 KB" },
    { bytes: 1_048_576, texto: "1.0 MB" },
    { bytes: 1_572_864, texto: "1.5 MB" },
    { bytes: 16_777_216, texto: "16.0 MB" },
  ])("labels $bytes bytes $texto", ({ bytes, texto }) => {
    expect(etiquetaTamano(bytes)).toBe(texto);
  });
});
