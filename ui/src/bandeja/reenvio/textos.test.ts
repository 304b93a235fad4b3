import { describe, expect, it } from "vitest";

import { nombreDestino, resumenDe } from "./textos";

const BASE = { enviados: 0, destinosCompletos: 0, destinosParciales: 0, destinosFallidos: 0, omitidos: 0 };

describe("the forward summary", () => {
  it.each([
    {
      caso: "every destination complete",
      r: { ...BASE, enviados: 6, destinosCompletos: 3 },
      clave: "inbox.reenvio.resultado.completo",
      valores: { n: 3 },
      estilo: "exito",
    },
    {
      caso: "a skipped image makes every destination partial",
      r: { ...BASE, enviados: 3, destinosParciales: 3, omitidos: 3 },
      clave: "inbox.reenvio.resultado.parcial",
      valores: { completos: 0, total: 3 },
      estilo: "exito",
    },
    {
      caso: "one refused destination among complete ones",
      r: { ...BASE, enviados: 4, destinosCompletos: 2, destinosFallidos: 1 },
      clave: "inbox.reenvio.resultado.parcial",
      valores: { completos: 2, total: 3 },
      estilo: "exito",
    },
    {
      caso: "nothing written",
      r: { ...BASE, destinosFallidos: 2, omitidos: 2 },
      clave: "inbox.reenvio.resultado.ninguno",
      valores: {},
      estilo: "aviso",
    },
  ])("$caso", ({ r, clave, valores, estilo }) => {
    expect(resumenDe(r)).toEqual({ clave, valores, estilo });
  });
});

describe("a destination's shown name", () => {
  it.each([
    { nombre: "  Ana  ", jid: "50688887777@s.whatsapp.net", visto: "Ana" },
    { nombre: "   ", jid: "50688887777@s.whatsapp.net", visto: "+50688887777" },
    { nombre: null, jid: "123-456@g.us", visto: null },
  ])("$nombre / $jid → $visto", ({ nombre, jid, visto }) => {
    expect(nombreDestino({ nombre, jid })).toBe(visto);
  });
});
