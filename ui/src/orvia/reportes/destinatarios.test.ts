import { describe, expect, it } from "vitest";

import { PAISES } from "../../ajustes/agente/traspaso/paises";
import { agregarCorreo, agregarNumero, destinosAGuardar, motivoNoGuardar, numeroDe } from "./destinatarios";

const DIEZ = Array.from({ length: 10 }, (_, i) => `p${String(i)}@negocio.test`);

describe("report recipients", () => {
  it.each([
    { escrito: "  Dueno@Negocio.TEST ", lista: [], sale: { ok: true, lista: ["dueno@negocio.test"] } },
    { escrito: "a@b.c", lista: [], sale: { ok: true, lista: ["a@b.c"] } },
    { escrito: "a@bc", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "a@.bc", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "a@bc.", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "a@b..c", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "a@@b.co", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "@bb.co", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "a b@c.co", lista: [], sale: { ok: false, motivo: "invalido" } },
    { escrito: "p1@NEGOCIO.test", lista: DIEZ, sale: { ok: false, motivo: "repetido" } },
    { escrito: "otro@negocio.test", lista: DIEZ, sale: { ok: false, motivo: "tope" } },
  ])("takes the address $escrito as $sale", ({ escrito, lista, sale }) => {
    expect(agregarCorreo(lista, escrito)).toEqual(sale);
  });

  const cr = PAISES[0].codigo;
  const rd = PAISES.find((p) => p.id === "do")!.codigo;
  it.each([
    { codigo: cr, escrito: "8888 7777", sale: "50688887777" },
    { codigo: cr, escrito: "(8888) 77-77", sale: "50688887777" },
    { codigo: rd, escrito: "555 1234", sale: "18095551234" },
    { codigo: cr, escrito: "888 777", sale: null },
    { codigo: cr, escrito: "8888 7777 a", sale: null },
    { codigo: cr, escrito: "1234567890123", sale: null },
    { codigo: "1", escrito: "12345678901234", sale: "112345678901234" },
  ])("stores $escrito with the code $codigo as $sale", ({ codigo, escrito, sale }) => {
    expect(numeroDe(codigo, escrito)).toBe(sale);
  });

  it("refuses a number already listed and an eleventh one", () => {
    expect(agregarNumero(["50688887777"], cr, "8888-7777")).toEqual({ ok: false, motivo: "repetido" });
    const diez = Array.from({ length: 10 }, (_, i) => `5068888777${String(i)}`);
    expect(agregarNumero(diez, cr, "6666 5555")).toEqual({ ok: false, motivo: "tope" });
  });

  it("drops the recipients of an unchecked channel and asks for at least one recipient", () => {
    const e = { porCorreo: true, porWhatsapp: false, correos: [], numeros: ["50688887777"] };
    expect(destinosAGuardar(e)).toEqual({ destinoEmail: [], destinoWhatsapp: [] });
    expect(motivoNoGuardar("Resumen", "Ventas", e)).toBe("sinDestino");
    expect(motivoNoGuardar(" ", "Ventas", e)).toBe("sinNombre");
    expect(motivoNoGuardar("Resumen", " ", e)).toBe("sinContenido");
    expect(motivoNoGuardar("Resumen", "Ventas", { ...e, porWhatsapp: true })).toBeNull();
  });
});
