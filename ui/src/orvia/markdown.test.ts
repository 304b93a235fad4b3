import { describe, expect, it } from "vitest";

import { bloquesDe, tramosDe } from "./markdown";

describe("the light Markdown of answers", () => {
  it.each([
    ["plain", [{ tipo: "texto", texto: "plain" }]],
    [
      "a **b** __c__ *d* _e_ `f`",
      [
        { tipo: "texto", texto: "a " },
        { tipo: "negrita", texto: "b" },
        { tipo: "texto", texto: " " },
        { tipo: "negrita", texto: "c" },
        { tipo: "texto", texto: " " },
        { tipo: "cursiva", texto: "d" },
        { tipo: "texto", texto: " " },
        { tipo: "cursiva", texto: "e" },
        { tipo: "texto", texto: " " },
        { tipo: "codigo", texto: "f" },
      ],
    ],
    ["<script>x</script>", [{ tipo: "texto", texto: "<script>x</script>" }]],
  ])("reads the spans of %j", (linea, tramos) => {
    expect(tramosDe(linea)).toEqual(tramos);
  });

  it("gathers bullets, makes titles of one to four #, skips blank lines and keeps the rest as paragraphs", () => {
    const t = (texto: string) => [{ tipo: "texto", texto }];
    expect(bloquesDe("## Resumen\n\n  - uno \n* dos\n\nFin\n##### cinco\n#sin espacio")).toEqual([
      { tipo: "titulo", tramos: t("Resumen") },
      { tipo: "lista", items: [t("uno"), t("dos")] },
      { tipo: "parrafo", tramos: t("Fin") },
      { tipo: "parrafo", tramos: t("##### cinco") },
      { tipo: "parrafo", tramos: t("#sin espacio") },
    ]);
  });
});
