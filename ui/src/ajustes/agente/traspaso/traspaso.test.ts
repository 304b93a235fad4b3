import { describe, expect, it } from "vitest";

import { configPredeterminada } from "../../../datos/agentes";
import { etiquetaPais, PAISES } from "./paises";
import { agregarCorreo, agregarNumero, traspasoDeConfig } from "./valores";

describe("hand-over alert lists", () => {
  it.each([
    { caso: "digits only", lista: [], codigo: "506", escrito: "8888-77 66", queda: ["50688887766"] },
    {
      caso: "the Dominican code with its hyphen",
      lista: [],
      codigo: "1-809",
      escrito: "5551234",
      queda: ["1-8095551234"],
    },
    {
      caso: "a listed number once",
      lista: ["50688887766"],
      codigo: "506",
      escrito: "88887766",
      queda: ["50688887766"],
    },
    { caso: "nothing when empty", lista: ["1"], codigo: "506", escrito: " - ", queda: ["1"] },
  ])("adds a number: $caso", ({ lista, codigo, escrito, queda }) => {
    expect(agregarNumero(lista, codigo, escrito)).toEqual(queda);
  });

  const diez = Array.from({ length: 10 }, (_, i) => `a${i}@x.test`);
  it.each([
    { caso: "trimmed and in lower case", lista: [], escrito: " Ana@Tienda.COM ", r: { lista: ["ana@tienda.com"] } },
    { caso: "blank", lista: [], escrito: "  ", r: null },
    { caso: "a domain without a dot", lista: [], escrito: "ana@tienda", r: { error: "emailInvalido" } },
    { caso: "a domain with ..", lista: [], escrito: "ana@tienda..com", r: { error: "emailInvalido" } },
    { caso: "an eleventh address", lista: diez, escrito: "nueva@x.test", r: { error: "emailDemasiados" } },
    { caso: "a listed one with ten listed", lista: diez, escrito: "A3@x.test", r: { lista: diez } },
  ])("adds an address: $caso", ({ lista, escrito, r }) => {
    expect(agregarCorreo(lista, escrito)).toEqual(r);
  });
});

describe("the country table", () => {
  it("starts with Costa Rica and labels options with flag and name", () => {
    expect(PAISES).toHaveLength(33);
    expect(PAISES[0]).toEqual({ id: "cr", codigo: "506" });
    expect(etiquetaPais("do", "es")).toBe("🇩🇴 República Dominicana");
    expect(etiquetaPais("do", "en")).toBe("🇩🇴 Dominican Republic");
  });
});

describe("the hand-over settings read from the row", () => {
  it("reads lists, objects and hours, dropping what is not theirs", () => {
    const v = traspasoDeConfig({
      ...configPredeterminada("a"),
      check_response: 1,
      send_to_human_whatsapp_number: '["1-8095551234", "", 3]',
      send_to_human_email: "no es json",
      send_to_human_message_by_channel: '{"web":"Hola","x":4}',
      send_to_human_hours: '{"enabled":true,"slots":[{"day":0,"start":"17:00","end":"09:00"},{"day":9}]}',
    });
    expect(v.checkResponse).toBe(true);
    expect(v.whatsappNumeros).toEqual(["1-8095551234"]);
    expect(v.emails).toEqual([]);
    expect(v.mensajesPorCanal).toEqual({ web: "Hola" });
    expect(v.horario).toEqual({ enabled: true, slots: [{ day: 0, start: "17:00", end: "09:00" }] });
  });
});
