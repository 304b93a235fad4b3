import { describe, expect, it } from "vitest";

import type { PuertoIngeniero, Version } from "./puerto";
import {
  aplicarTodas,
  conversacionParaComparar,
  deshacerPropuesta,
  preguntasValidas,
  propuestasRestauradas,
  turnoDeRespuesta,
  type ResultadoCambio,
} from "./propuestas";
import type { Propuesta } from "./turnos";

const propuesta = (id: string, extra: Partial<Propuesta> = {}): Propuesta => ({
  id,
  campo: "saludo",
  titulo: "Saludo",
  documento: "",
  antes: `antes ${id}`,
  despues: `después ${id}`,
  porque: "más claro",
  estado: "pendiente",
  deshacer: "",
  hayDeshacer: false,
  reindexando: false,
  versionId: "",
  comparacion: null,
  comparando: false,
  ...extra,
});

const version = (id: string, estado: Version["estado"]): Version => ({
  id,
  titulo: "t",
  estado,
  origen: "probar",
  fecha: "2026-01-01T00:00:00.000Z",
  porque: "",
});

describe("an engineer answer as a turn", () => {
  it("drops questions with fewer than two options and offers the test only with proposals", () => {
    let n = 0;
    const conversacion = [{ del_negocio: false, texto: "¿Abren el domingo?" }];
    const t = turnoDeRespuesta(
      {
        texto: "Listo",
        propuestas: [{ campo: "saludo", titulo: "Saludo", documento: "", antes: "a", despues: "b", porque: "c" }],
        preguntas: [
          { pregunta: "¿Una?", opciones: [{ titulo: "sí", detalle: "" }] },
          {
            pregunta: "¿Dos?",
            opciones: [
              { titulo: "sí", detalle: "" },
              { titulo: "no", detalle: "" },
            ],
          },
        ],
        sin_leer: [],
      },
      "ing-1-x",
      (tipo) => `${tipo}-${++n}`,
      conversacion,
    );
    expect(t.preguntas?.map((p) => p.pregunta)).toEqual(["¿Dos?"]);
    expect(t.propuestas?.map((p) => [p.id, p.estado, p.versionId, p.hayDeshacer])).toEqual([
      ["prop-1", "pendiente", "", false],
    ]);
    expect(t.oferta).toBe("pendiente");
    expect(t.conversacion).toEqual(conversacion);
    expect(t.sinLeer).toBeUndefined();

    const sinPropuestas = turnoDeRespuesta(
      { texto: "ok", sin_leer: ["precios.pdf"] },
      "ing-2",
      () => "p",
      conversacion,
    );
    expect([sinPropuestas.oferta, sinPropuestas.conversacion, sinPropuestas.sinLeer]).toEqual([
      undefined,
      undefined,
      ["precios.pdf"],
    ]);
    expect(preguntasValidas("x")).toEqual([]);
    expect(preguntasValidas([{ pregunta: 3, opciones: [{ titulo: "a" }, { titulo: "b" }] }, null])).toEqual([]);
  });
});

describe("proposals restored from a saved chat", () => {
  it.each([
    ["its version now applied", { estado: "fallo" as const, versionId: "v1" }, ["aplicada", true]],
    [
      "its version restored since",
      { estado: "aplicada" as const, versionId: "v2", hayDeshacer: true },
      ["restaurada", false],
    ],
    ["left half applied", { estado: "aplicando" as const }, ["pendiente", false]],
    [
      "applied without a version but with its undo text",
      { estado: "aplicada" as const, hayDeshacer: true },
      ["aplicada", true],
    ],
    [
      "applied with a version the core no longer lists",
      { estado: "aplicada" as const, versionId: "v9" },
      ["aplicada", false],
    ],
    ["discarded", { estado: "descartada" as const }, ["descartada", false]],
  ])("%s", (_n, extra, [estado, hayDeshacer]) => {
    const [p] = propuestasRestauradas(
      [propuesta("p", { ...extra, comparando: true })],
      [version("v1", "aplicada"), version("v2", "restaurada")],
    );
    expect([p?.estado, p?.hayDeshacer, p?.comparando]).toEqual([estado, hayDeshacer, false]);
  });
});

describe("the conversation a comparison answers", () => {
  const cliente = (texto: string) => ({ del_negocio: false, texto });
  const negocio = (texto: string) => ({ del_negocio: true, texto });
  const charla = [cliente("¿Abren hoy?"), negocio("Sí, hasta las 20."), cliente("  ")];
  it.each([
    ["the last customer message as it is adds nothing", charla, " ¿Abren hoy? ", charla],
    ["a blank message adds nothing", charla, "  ", charla],
    ["another message is added as the customer's", charla, "¿Y mañana?", [...charla, cliente("¿Y mañana?")]],
    ["a message with no conversation stands alone", [], "¿Hacen envíos?", [cliente("¿Hacen envíos?")]],
    ["nothing to answer sends nothing", [negocio("Hola")], " ", null],
    ["a long message is cut", [], "x".repeat(4001), [cliente("x".repeat(4000))]],
  ])("%s", (_n, conversacion, mensaje, esperada) => {
    expect(conversacionParaComparar(conversacion, mensaje)).toEqual(esperada);
  });

  it("a saved chat's comparison is kept only with its shape", () => {
    const buena = { mensaje: "m", actual: "a", actual_deriva: false, propuesta: "p", propuesta_deriva: true };
    const [kept, dropped] = propuestasRestauradas(
      [
        propuesta("a", { comparacion: buena }),
        propuesta("b", { comparacion: { ...buena, actual_deriva: "no" } as never }),
      ],
      [],
    );
    expect([kept?.comparacion, dropped?.comparacion]).toEqual([buena, null]);
  });
});

// A core that answers applies in order, failing those whose after-text is listed, and records every call.
function nucleo(fallan: string[] = []) {
  const llamadas: unknown[] = [];
  let version = 0;
  const puerto: Pick<PuertoIngeniero, "aplicarCambio" | "aplicar" | "restaurar"> = {
    aplicarCambio: async (c) => {
      llamadas.push(["aplicarCambio", c.despues, c.esperado]);
      if (fallan.includes(c.despues)) throw new Error("TL_ING_CAMBIO_AJENO");
      return {
        aplicado: { antes: c.esperado ?? "viejo", reindexando: c.campo === "documento" },
        version: { id: `v${++version}` },
      };
    },
    aplicar: async (c) => {
      llamadas.push(["aplicar", c.despues, c.esperado]);
      if (fallan.includes(c.despues)) throw new Error("Error: TL_ING_NO_SE_GUARDO");
      return { antes: "", reindexando: false };
    },
    restaurar: async (_a, v) => {
      llamadas.push(["restaurar", v]);
      if (fallan.includes(v)) throw new Error("TL_ING_VERSION_NO_RESTAURABLE");
    },
  };
  return { llamadas, puerto };
}

describe("applying all of a turn", () => {
  it("goes on past a failure, one after the other, skipping what is not pending or failed", async () => {
    const { llamadas, puerto } = nucleo(["después 2"]);
    const vistos: ResultadoCambio[] = [];
    const propuestas = [
      propuesta("1"),
      propuesta("2"),
      propuesta("x", { estado: "descartada" }),
      propuesta("3", { estado: "fallo", campo: "documento", documento: "precios" }),
    ];
    await aplicarTodas(puerto, "a1", "probar", propuestas, (r) => vistos.push(r));
    // a document is written whole: no expected before-text
    expect(llamadas).toEqual([
      ["aplicarCambio", "después 1", "antes 1"],
      ["aplicarCambio", "después 2", "antes 2"],
      ["aplicarCambio", "después 3", null],
    ]);
    expect(vistos.map((r) => [r.propuesta.id, r.propuesta.estado, r.propuesta.versionId, r.error])).toEqual([
      ["1", "aplicando", "", null],
      ["1", "aplicada", "v1", null],
      ["2", "aplicando", "", null],
      ["2", "fallo", "", "ingeniero.error.cambioAjeno"],
      ["3", "aplicando", "", null],
      ["3", "aplicada", "v2", null],
    ]);
    expect(vistos[5]?.propuesta).toMatchObject({ deshacer: "viejo", hayDeshacer: true, reindexando: true });
  });
});

describe("undoing a proposal", () => {
  const todas = [
    propuesta("1", { estado: "aplicada", versionId: "v1", hayDeshacer: true }),
    propuesta("2", { estado: "aplicada", versionId: "v1", hayDeshacer: true }),
    propuesta("3", { estado: "aplicada", versionId: "v2", hayDeshacer: true }),
  ];

  it("restores its version and marks every proposal that carries it", async () => {
    const { llamadas, puerto } = nucleo();
    const r = await deshacerPropuesta(puerto, "a1", todas[0] as Propuesta, todas);
    expect(llamadas).toEqual([["restaurar", "v1"]]);
    expect(r.cambiadas.map((p) => [p.id, p.estado, p.hayDeshacer])).toEqual([
      ["1", "restaurada", false],
      ["2", "restaurada", false],
    ]);
    expect(r.restaurada).toBe(true);
  });

  it.each([
    ["a refused restore changes nothing", todas[0] as Propuesta, ["v1"], [], "ingeniero.error.version"],
    [
      "without a version writes the old text back over its own",
      propuesta("4", { estado: "aplicada", deshacer: "viejo", hayDeshacer: true }),
      [],
      [["4", "restaurada"]],
      null,
    ],
    [
      "without a version, a failed write leaves it failed",
      propuesta("5", { estado: "aplicada", deshacer: "viejo", hayDeshacer: true }),
      ["viejo"],
      [["5", "fallo"]],
      "ingeniero.error.noSeGuardo",
    ],
  ])("%s", async (_n, p, fallan, cambiadas, error) => {
    const { llamadas, puerto } = nucleo(fallan);
    const r = await deshacerPropuesta(puerto, "a1", p, todas);
    expect(r.cambiadas.map((c) => [c.id, c.estado])).toEqual(cambiadas);
    expect(r.error).toBe(error);
    if (!p.versionId) expect(llamadas).toEqual([["aplicar", "viejo", p.despues]]);
  });
});
