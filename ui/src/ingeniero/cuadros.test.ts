import { describe, expect, it } from "vitest";

import { conCuadro, conEleccion, CUADRO_VACIO, cuadrosLeidos, type EstadoCuadro } from "./cuadros";

const bueno: EstadoCuadro = { paso: 1, elegidas: [{ opcion: 0, texto: "Sí" }], conOtra: false, otra: "" };

describe("answer boxes read back from a saved draft", () => {
  it.each([
    ["a sound state is kept", "preguntas:t1", bueno, bueno],
    ["an offer's box is kept", "oferta:t1", { ...bueno, elegidas: [{ opcion: 1, texto: "No" }] }, "kept"],
    [
      "a written answer has no option number",
      "preguntas:t1",
      { ...bueno, elegidas: [{ opcion: null, texto: "x" }] },
      "kept",
    ],
    ["a box of a turn no longer in the chat", "preguntas:otro", bueno, null],
    ["an unknown kind of box", "cuadro:t1", bueno, null],
    ["a step past the answers chosen", "preguntas:t1", { ...bueno, paso: 2 }, null],
    ["a step that is not a whole number", "preguntas:t1", { ...bueno, paso: 0.5 }, null],
    ["an option number below 0", "preguntas:t1", { ...bueno, elegidas: [{ opcion: -1, texto: "x" }] }, null],
    ["an answer without text", "preguntas:t1", { ...bueno, elegidas: [{ opcion: 0 }] }, null],
    ["a field flag that is not a boolean", "preguntas:t1", { ...bueno, conOtra: "si" }, null],
    ["an empty state", "preguntas:t1", CUADRO_VACIO, null],
    ["a list instead of a state", "preguntas:t1", [bueno], null],
  ])("%s", (_n, clave, valor, esperado) => {
    const leidos = cuadrosLeidos({ [clave]: valor as never, "preguntas:t2": bueno as never }, new Set(["t1", "t2"]));
    // a bad entry is dropped alone
    expect(leidos["preguntas:t2"]).toEqual(bueno);
    expect(leidos[clave]).toEqual(esperado === "kept" ? valor : (esperado ?? undefined));
  });

  it("cuts the written answer to 4,000 characters", () => {
    const leidos = cuadrosLeidos({ "oferta:t1": { ...bueno, otra: "x".repeat(4001) } as never }, new Set(["t1"]));
    expect(leidos["oferta:t1"]?.otra).toHaveLength(4000);
  });
});

describe("moving through a questions box", () => {
  it("going back and choosing again replaces that answer only, keeping the later one", () => {
    const dos = conEleccion(conEleccion(CUADRO_VACIO, { opcion: 0, texto: "A" }), { opcion: 1, texto: "B" });
    const otraVez = conEleccion({ ...dos, paso: 0 }, { opcion: null, texto: "C" });
    expect(otraVez).toEqual({
      paso: 1,
      elegidas: [
        { opcion: null, texto: "C" },
        { opcion: 1, texto: "B" },
      ],
      conOtra: false,
      otra: "",
    });
  });

  it("an empty state removes the box instead of saving it", () => {
    const con = conCuadro({}, "preguntas:t1", bueno);
    expect(conCuadro(con, "preguntas:t1", CUADRO_VACIO)).toEqual({});
  });
});
