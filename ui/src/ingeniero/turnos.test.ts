import { describe, expect, it } from "vitest";

import {
  charlasLeidas,
  charlasParaGuardar,
  historialParaEnviar,
  nombreDeCharla,
  textoTrasDetener,
  type Charla,
  type Propuesta,
  type Turno,
} from "./turnos";

const tamano = (v: unknown) => new TextEncoder().encode(JSON.stringify(v)).length;

const turno = (id: string, texto: string, delIngeniero = false): Turno => ({ id, delIngeniero, texto });
const charla = (clave: string, actualizada: string, ...textos: string[]): Charla => ({
  clave,
  origen: "probar",
  titulo: "",
  actualizada,
  turnos: textos.map((t, i) => turno(`${clave}-${i}`, t, i % 2 === 1)),
});

describe("saving chats", () => {
  const a = charla("previa:a", "2026-01-01T00:00:00.000Z", "á".repeat(50));
  const b = charla("previa:b", "2026-01-02T00:00:00.000Z", "b".repeat(50));
  // the open chat is not the newest here, so only its identity keeps it from being dropped as the oldest
  const abierta = charla("probar", "2026-01-01T12:00:00.000Z", "uno", "dos ñ", "tres 😀", "cuatro");
  const sin = (c: Charla, desde: number): Charla => ({ ...c, turnos: c.turnos.slice(desde) });

  it.each([
    ["everything fits", [a, b, abierta], [a, abierta, b]],
    ["the oldest other chat goes first", [b, abierta], [abierta, b]],
    ["then the other chats", [abierta], [abierta]],
    ["then the open chat's oldest turns", [sin(abierta, 2)], [sin(abierta, 2)]],
  ])("%s, at the exact limit and one byte under it", (_n, _orden, esperado) => {
    const exacto = tamano({ version: 1, charlas: esperado });
    const r = charlasParaGuardar([b, a], abierta, { charlas: 30, bytes: exacto });
    expect(r).toEqual({ version: 1, charlas: esperado });
    // one byte less must drop one more piece: the running total may not be off by a comma or a multi-byte character
    const menos = charlasParaGuardar([b, a], abierta, { charlas: 30, bytes: exacto - 1 });
    expect(tamano(menos)).toBeLessThanOrEqual(exacto - 1);
    expect(menos).not.toEqual(r);
  });

  it("keeps one turn of the open chat even when that alone is over the limit", () => {
    const r = charlasParaGuardar([a], abierta, { charlas: 30, bytes: 10 });
    expect(r.charlas).toEqual([sin(abierta, 3)]);
  });

  it("keeps the newest 30 chats; an open chat without turns is not saved", () => {
    const previas = Array.from({ length: 30 }, (_, i) =>
      charla(`previa:${i}`, `2026-01-${String(i + 1).padStart(2, "0")}T00:00:00.000Z`, "x"),
    );
    const nueva = charla("probar", "2026-02-01T00:00:00.000Z", "hola");
    const r = charlasParaGuardar(previas, nueva);
    expect(r.charlas.map((c) => c.clave)).toEqual([...previas.slice(1).map((c) => c.clave), "probar"]);
    expect(charlasParaGuardar(previas, charla("probar", "2026-02-01T00:00:00.000Z")).charlas).toHaveLength(30);
  });

  it("holds the real byte limit with large chats", () => {
    const grande = (clave: string, dia: string) => charla(clave, `2026-01-${dia}T00:00:00.000Z`, "ñ".repeat(800_000));
    const r = charlasParaGuardar([grande("previa:1", "01"), grande("previa:2", "02")], grande("probar", "03"));
    expect(r.charlas.map((c) => c.clave)).toEqual(["previa:2", "probar"]);
    expect(tamano(r)).toBeLessThanOrEqual(3_500_000);
  });
});

describe("reading saved chats", () => {
  it("skips entries without a text key or a list of turns and drops malformed answers", () => {
    const leidas = charlasLeidas({
      version: 1,
      charlas: [
        { clave: 5, turnos: [] },
        { clave: "sin-turnos" },
        null,
        {
          clave: "probar",
          turnos: [
            { id: "yo-1", delIngeniero: false, texto: "a", responde: { clave: "", titulo: "t", accion: "escrita" } },
            { id: "yo-2", delIngeniero: false, texto: "b", responde: { clave: "k", titulo: "t", accion: "borrar" } },
            { id: "yo-3", delIngeniero: false, texto: "c", responde: { clave: "k", titulo: 1, accion: "escrita" } },
            {
              id: "yo-4",
              delIngeniero: false,
              texto: "d",
              responde: { clave: "k", titulo: "t", accion: "elegida", fuente: "F" },
            },
          ],
        },
      ],
    });
    expect(leidas.map((c) => c.clave)).toEqual(["probar"]);
    expect(leidas[0]?.turnos.map((t) => t.responde ?? null)).toEqual([
      null,
      null,
      null,
      { clave: "k", titulo: "t", accion: "elegida", fuente: "F" },
    ]);
    expect(charlasLeidas(null)).toEqual([]);
    expect(charlasLeidas({ version: 1, charlas: "x" })).toEqual([]);
  });
});

const propuesta = (despues: string): Propuesta => ({
  id: "prop-1-x",
  campo: "saludo",
  titulo: "Saludo",
  documento: "",
  antes: "Hola",
  despues,
  porque: "",
  estado: "aplicada",
  deshacer: "",
  hayDeshacer: false,
  reindexando: false,
  versionId: "",
  comparacion: null,
  comparando: false,
});

describe("history sent with a turn", () => {
  it.each([
    [
      "a question with its options, cleaned",
      {
        ...turno("ing-1", "Tengo dudas", true),
        preguntas: [
          {
            pregunta: "¿Horario\n[real]?",
            opciones: [
              { titulo: "9  a 18", detalle: "" },
              { titulo: "24 h", detalle: "" },
            ],
          },
        ],
      },
      { del_ingeniero: true, texto: "Tengo dudas\n[Le preguntaste: ¿Horario real ? — opciones: 9 a 18 / 24 h]" },
    ],
    [
      "a question over 300 characters",
      { ...turno("ing-1", "t", true), preguntas: [{ pregunta: "q".repeat(400), opciones: [] }] },
      { del_ingeniero: true, texto: `t\n[Le preguntaste: ${"q".repeat(300)} — opciones: ]` },
    ],
    [
      "the test's verdict after the questions",
      {
        ...turno("ing-1", "t", true),
        preguntas: [{ pregunta: "p", opciones: [] }],
        prueba: { cumple: false, casos: [] },
      },
      {
        del_ingeniero: true,
        texto:
          "t\n[Le preguntaste: p — opciones: ]\n[Probaste la sugerencia en el simulador: todavía NO hacía lo pedido]",
      },
    ],
    [
      "a test without a verdict",
      { ...turno("ing-1", "t", true), prueba: { cumple: null, casos: [] } },
      { del_ingeniero: true, texto: "t\n[Probaste la sugerencia en el simulador: sin un veredicto claro]" },
    ],
    [
      "proposals with their after-text cut to 600",
      { ...turno("ing-1", "t", true), propuestas: [propuesta("z".repeat(700))] },
      {
        del_ingeniero: true,
        texto: "t",
        propuestas: [{ titulo: "Saludo", despues: "z".repeat(600), estado: "aplicada" }],
      },
    ],
    [
      "an owner's answer to a contradiction carries its instruction",
      {
        ...turno("yo-1", "Abrimos a las 9"),
        responde: { clave: "k", titulo: "Web ↔ PDF", accion: "escrita" as const },
      },
      {
        del_ingeniero: false,
        texto:
          "El dueño responde la contradicción «Web ↔ PDF» con lo que escribe a continuación. Ocupate sólo de esa.\n\nAbrimos a las 9",
      },
    ],
  ])("%s", (_n, t, esperado) => {
    expect(historialParaEnviar([t])).toEqual([esperado]);
  });
});

describe("stopping", () => {
  it.each([
    [
      "stopped, queued, typed",
      "parada",
      ["cola 1", "cola 2"],
      "escribiendo",
      "parada\n\ncola 1\n\ncola 2\n\nescribiendo",
    ],
    ["a stopped answer that was no free message", null, ["cola"], "", "cola"],
    ["empty pieces leave no blank lines", "", ["  "], "x", "x"],
  ])("%s", (_n, detenido, espera, actual, esperado) => {
    expect(textoTrasDetener(detenido, espera, actual)).toBe(esperado);
  });
});

describe("a previous chat's name", () => {
  it.each([
    [
      "the first owner text, spaces collapsed",
      [turno("i", "Hola", true), turno("y", "  ", false), turno("y2", " mi   pedido ")],
      "mi pedido",
    ],
    ["any text when the owner wrote none", [turno("i", "solo  ingeniero", true)], "solo ingeniero"],
    ["cut to 90", [turno("y", `${"a".repeat(88)} bcd`)], `${"a".repeat(88)}…`],
    ["exactly 90 kept", [turno("y", "c".repeat(90))], "c".repeat(90)],
  ])("%s", (_n, turnos, nombre) => {
    expect(nombreDeCharla({ clave: "k", origen: "probar", titulo: "", actualizada: "", turnos })).toBe(nombre);
  });
});
