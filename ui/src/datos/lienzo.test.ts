import { describe, expect, it } from "vitest";

import { agregarArista, lienzoDeFila, LIENZO_VACIO, nuevoNodo } from "./lienzo";
import { combinar, diasConHorasMalas, leerLista, leerObjeto, leerObjetoO } from "./lecturasConfig";

describe("the canvas", () => {
  it("makes new blocks with their kind and their own defaults", () => {
    expect(nuevoNodo("ConditionalBlock", "n1", 10, 20)).toEqual({
      id: "n1",
      type: "ConditionalBlock",
      position: { x: 10, y: 20 },
      data: { formData: { type: "conditional", label: "", condition_type: "Yes/No" } },
    });
    expect(nuevoNodo("DelayBlock", "n2", 0, 0).data.formData).toEqual({ type: "delay", label: "", delayMinutes: 1 });
    expect(nuevoNodo("GoalBlock", "n3", 0, 0).data.formData).toEqual({ type: "goal", label: "" });
  });

  const lienzo = {
    ...LIENZO_VACIO,
    nodes: [nuevoNodo("TriggerBlock", "a", 0, 0), nuevoNodo("TaskBlock", "b", 0, 0)],
    edges: [
      { source: "a", target: "b", sourceHandle: "si" },
      { source: "a", target: "borrado" },
    ],
  };
  it.each([
    { caso: "the same edge", arista: { source: "a", target: "b", sourceHandle: "si" }, n: 1 },
    { caso: "the same ends from another handle", arista: { source: "a", target: "b" }, n: 2 },
    { caso: "an edge to a deleted node", arista: { source: "b", target: "borrado" }, n: 1 },
  ])("adds $caso and drops the edges left hanging", ({ arista, n }) => {
    const aristas = agregarArista(lienzo, arista);
    expect(aristas).toHaveLength(n);
    expect(aristas.every((a) => a.target !== "borrado")).toBe(true);
  });

  it("reads a damaged row as what can be read of it", () => {
    expect(lienzoDeFila(undefined)).toEqual(LIENZO_VACIO);
    expect(lienzoDeFila({ nodes: "{", edges: '{"a":1}', viewport: '{"x":1,"y":2,"zoom":0}' })).toEqual(LIENZO_VACIO);
  });
});

describe("the configuration's readers", () => {
  it.each([
    { json: '["a", " ", 3, "b"]', lista: ["a", "b"] },
    { json: '{"a":1}', lista: [] },
    { json: "no es json", lista: [] },
    { json: null, lista: [] },
  ])("lists $json", ({ json, lista }) => {
    expect(leerLista(json)).toEqual(lista);
  });

  it("reads objects and nothing else", () => {
    expect(leerObjeto('{"a":1}')).toEqual({ a: 1 });
    expect(leerObjeto("[1]")).toEqual({});
    expect(leerObjetoO("null", "alterno")).toBe("alterno");
    expect(combinar({ a: 1, b: 2 }, { a: undefined, b: 3 })).toEqual({ a: 1, b: 3 });
  });

  it("names the days whose hours are missing or backwards", () => {
    const slots = [
      { day: "lun", start: "09:00", end: "18:00" },
      { day: "mar", start: "18:00", end: "09:00" },
      { day: "mie", start: "09:00" },
      { day: "jue", start: "10:00", end: "10:00" },
    ];
    expect(diasConHorasMalas({ enabled: true, slots })).toEqual(["mar", "mie", "jue"]);
  });
});
