import { describe, expect, it } from "vitest";
import { leerAviso } from "./bandejaBus";
import { cerebroDe, documentoDe, reaccionesDe, ubicacionDe, vistaPreviaDe } from "./mensajesModelo";

const R = "\u001e";
const U = "\u001f";

describe("reaction records", () => {
  it("keeps complete records with a known state and author, the contact's first and by emoji", () => {
    const texto = [
      ["propio", "pendiente", "👍", ""].join(U),
      ["contacto", "puesta", "😀", ""].join(U),
      ["contacto", "puesta", "❤", ""].join(U),
      ["contacto", "puesta", "🔥"].join(U),
      ["propio", "perdida", "🔥", ""].join(U),
      ["otro", "puesta", "🔥", ""].join(U),
      ["contacto", "puesta", "", ""].join(U),
    ].join(R);
    expect(reaccionesDe(texto)).toEqual([
      { emoji: "❤", propia: false, estado: "puesta", motivo: null },
      { emoji: "😀", propia: false, estado: "puesta", motivo: null },
      { emoji: "👍", propia: true, estado: "pendiente", motivo: null },
    ]);
    expect(reaccionesDe(["propio", "fallida", "👍", "sin red"].join(U))[0]?.motivo).toBe("sin red");
  });
});

describe("locations", () => {
  it("reads the usual spellings, checks the ranges and writes six decimals", () => {
    expect(ubicacionDe({ raw: { degreesLatitude: 95, degreesLongitude: 10 } }, "location")).toBeNull();
    const u = ubicacionDe(
      { raw: { lat: "9.93", coordinates: { lng: -84.0833333 }, name: "Café · Central — https://x.example/a\n" } },
      "live_location",
    );
    expect(u).toMatchObject({
      lat: 9.93,
      lng: -84.083333,
      coordenadas: "9.93, -84.083333",
      nombre: "Café Central",
      direccion: null,
      enVivo: true,
    });
    expect(ubicacionDe({ raw: { latitude: 0, longitude: -0 } }, "location")?.coordenadas).toBe("0, 0");
  });
});

describe("documents, previews and the reasoning record", () => {
  it("takes the type from the name, else from the MIME type", () => {
    expect(documentoDe({ file_name: " informe.pdf ", caption: "informe.pdf" })).toEqual({
      nombre: "informe.pdf",
      tipo: "PDF",
      pie: null,
    });
    expect(
      documentoDe({
        file_name: "sin extension",
        mime_type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document; x=1",
        caption: "mira",
      }),
    ).toEqual({ nombre: "sin extension", tipo: "DOCX", pie: "mira" });
  });

  it("keeps only http(s) links in a preview", () => {
    expect(vistaPreviaDe({ link_preview: { url: "javascript:alert(1)", title: "t" } })).toMatchObject({
      enlace: null,
      titulo: "t",
    });
    expect(vistaPreviaDe({ link_preview: { url: "www.ejemplo.com/a b", title: "t" } })).toMatchObject({
      enlace: "https://www.ejemplo.com/ab",
      sitio: "ejemplo.com",
    });
    expect(vistaPreviaDe({ link_preview: { url: "https://a.example" } })).toBeNull();
  });

  it("normalises the reasoning record", () => {
    expect(
      cerebroDe({
        fuentes: [{ tipo: "documento", nombre: "lista.pdf" }, { tipo: "otro", nombre: "x" }, { tipo: "datos" }],
        leidos: ["a", "", 3],
        condiciones: "rara",
        cj_total: "2",
        traspaso: { origen: "" },
      }),
    ).toEqual({
      fuentes: [{ tipo: "documento", nombre: "lista.pdf", cita: "" }],
      leidos: ["a"],
      parciales: [],
      recortado: false,
      condiciones: "",
      cj_entraron: null,
      cj_total: 0,
      traspaso: null,
    });
    expect(cerebroDe([1])).toBeNull();
  });
});

describe("notices of the core", () => {
  it.each([
    [
      { conversacionId: "c", mensajeId: "m" },
      { conversacionId: "c", mensajeId: "m", nuevo: true },
    ],
    [
      { conversacionId: "c", mensajeId: "m", clase: null },
      { conversacionId: "c", mensajeId: "m", nuevo: true },
    ],
    [
      { conversacionId: "c", mensajeId: "m", clase: "actualizado" },
      { conversacionId: "c", mensajeId: "m", nuevo: false },
    ],
    [{ conversacionId: "c", mensajeId: "m", clase: "borrado" }, null],
    [{ conversacionId: "", mensajeId: "m" }, null],
    [{ conversacionId: "c", mensajeId: 3 }, null],
    ["c", null],
  ])("%j", (carga, aviso) => {
    expect(leerAviso(carga)).toEqual(aviso);
  });
});
