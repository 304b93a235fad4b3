import { describe, expect, it } from "vitest";

import { citas, clavesCondicion, corteDevolucion, fechaAyer, textosEspera } from "./textos";

const AHORA = Date.parse("2026-03-02T10:00:00Z");

describe("the waiting text", () => {
  it.each([
    {
      caso: "minutes only",
      espera: { estado: "pendiente" as const, desde: "2026-03-02T09:47:10Z", mensajesNuevos: 0 },
      partes: [{ clave: "inbox.automatico.esperaMinutos", valores: { minutos: 12 } }],
    },
    {
      caso: "hours and minutes, with new messages",
      espera: { estado: "pendiente" as const, desde: "2026-03-02T07:00:00Z", mensajesNuevos: 3 },
      partes: [
        { clave: "inbox.automatico.esperaHoras", valores: { horas: 3, minutos: 0 } },
        { clave: "inbox.automatico.mensajesNuevos", valores: { cantidad: 3 } },
      ],
    },
    {
      caso: "a record ahead of the clock, as zero",
      espera: { estado: "pendiente" as const, desde: "2026-03-02T10:05:00Z", mensajesNuevos: 0 },
      partes: [{ clave: "inbox.automatico.esperaMinutos", valores: { minutos: 0 } }],
    },
    {
      caso: "an unreadable time, without the waiting",
      espera: { estado: "pendiente" as const, desde: "ayer", mensajesNuevos: 0 },
      partes: [],
    },
    {
      caso: "an attended chat, without the waiting",
      espera: { estado: "atendida" as const, desde: "2026-03-02T07:00:00Z", mensajesNuevos: 1 },
      partes: [{ clave: "inbox.automatico.mensajesNuevos", valores: { cantidad: 1 } }],
    },
  ])("$caso", ({ espera, partes }) => {
    const r = textosEspera(espera, AHORA);
    expect(r?.titulo.clave).toBe(
      espera.estado === "pendiente" ? "inbox.automatico.pendiente" : "inbox.automatico.atendida",
    );
    expect(r?.partes).toEqual(partes);
  });
});

describe("the hand-over texts", () => {
  it.each([
    { tipo: "queja", origen: "condiciones", claves: ["tipos.queja", "origenes.condiciones"] },
    { tipo: "otra", origen: "check_response", claves: ["tipos.otra", "origenes.check_response"] },
    { tipo: "grave", origen: "validador", claves: ["origenes.validador"] },
    { tipo: "salud", origen: "constructor", claves: ["tipos.salud"] },
    { tipo: "", origen: "", claves: [] },
  ])("a $tipo/$origen condition names only the known parts", ({ tipo, origen, claves }) => {
    const t = { motivo: "", desde: "", origen, tipoCondicion: tipo, evidencia: [] };
    expect(clavesCondicion(t)).toEqual(claves.map((c) => "inbox.automatico." + c));
  });

  it("quotes each piece of evidence and skips empty ones", () => {
    expect(citas(["hola", "", "me cobraron"])).toBe("“hola” · “me cobraron”");
    expect(citas([])).toBe("");
  });
});

describe("the hand-back cutoff", () => {
  const ahora = new Date(2026, 2, 2, 0, 30);
  it.each([
    { eleccion: "all" as const, corte: null },
    { eleccion: "yesterday_back" as const, corte: new Date(2026, 2, 2, 0, 0).toISOString() },
    { eleccion: "48h_back" as const, corte: new Date(ahora.getTime() - 48 * 3_600_000).toISOString() },
    { eleccion: "72h_back" as const, corte: new Date(ahora.getTime() - 72 * 3_600_000).toISOString() },
  ])("$eleccion", ({ eleccion, corte }) => {
    expect(corteDevolucion(eleccion, ahora)).toBe(corte);
  });

  it("names yesterday in the language's order, across a month's start", () => {
    expect(fechaAyer(ahora, "es")).toBe("01/03/2026");
    expect(fechaAyer(ahora, "en")).toBe("03/01/2026");
  });
});
