import { describe, expect, it } from "vitest";

import type { HabilidadPrueba, RespuestaPrueba } from "../datos/probar";
import { notasDiagnostico } from "./notas";

// Shows the key and its values, so that a case proves which text was chosen and what filled it.
const t = (clave: string, v?: Record<string, unknown>) => (v ? `${clave} ${JSON.stringify(v)}` : clave);

function r(extra: Partial<RespuestaPrueba>): RespuestaPrueba {
  return { texto: "x", documentos: 0, deriva: false, avisa_al_cliente: true, motivo: "", habilidades: [], ...extra };
}

describe("diagnosis notes", () => {
  it.each<[string, Partial<RespuestaPrueba>, string[]]>([
    ["documents consulted", { documentos: 2 }, ['probar.documentosUsados {"n":2}']],
    ["no document consulted", {}, ["probar.documentosSinUsar"]],
    [
      "a hand-over without a message, with its reason",
      { texto: "", avisa_al_cliente: false, deriva: true, motivo: "quiere un humano" },
      ["probar.derivaAviso", "probar.derivaSinMensaje", 'probar.derivaMotivo {"motivo":"quiere un humano"}'],
    ],
    [
      "a hand-over with a message and a blank reason",
      { deriva: true, motivo: "  ", documentos: 3 },
      ["probar.derivaAviso"],
    ],
  ])("%s", (_caso, extra, notas) => {
    expect(notasDiagnostico(r(extra), t)).toEqual(notas);
  });

  it.each<[string, HabilidadPrueba, string]>([
    [
      "a booking, its start with a space for the T",
      { clave: "agenda", permitida: true, reservaria: "2026-03-01T10:30", duracion: 45, datos: [["a", "b"]] },
      'probar.habilidadReservaria {"habilidad":"admin.habilidades.agenda.nombre","inicio":"2026-03-01 10:30","minutos":45}',
    ],
    [
      "an order with a payment link",
      { clave: "ecommerce", permitida: true, pedido: "2 tortas", enlace: true },
      'probar.habilidadPedido {"habilidad":"admin.habilidades.ecommerce.nombre","pedido":"2 tortas"}',
    ],
    [
      "an order without a payment link",
      { clave: "ecommerce", permitida: true, pedido: "2 tortas", enlace: false },
      'probar.habilidadPedidoSinEnlace {"habilidad":"admin.habilidades.ecommerce.nombre","pedido":"2 tortas"}',
    ],
    [
      "an opportunity",
      { clave: "crm", permitida: true, oportunidad: "Quiere 10 cajas" },
      'probar.habilidadOportunidad {"habilidad":"admin.habilidades.crm.nombre","oportunidad":"Quiere 10 cajas"}',
    ],
    [
      "data pairs of an unknown skill, named by its entry",
      {
        clave: "otra",
        nombre: "Mi hab",
        permitida: true,
        datos: [
          ["nombre", "Ana"],
          ["tel", "11"],
        ],
      },
      'probar.habilidadGuardaria {"habilidad":"Mi hab","datos":"nombre: Ana · tel: 11"}',
    ],
    [
      "nothing to store",
      { clave: "seguimiento", permitida: true, datos: [] },
      'probar.habilidadSinDatos {"habilidad":"admin.habilidades.seguimiento.nombre"}',
    ],
    [
      "a skill switched off wins over its data",
      { clave: "agenda", permitida: false, reservaria: "2026-03-01T10:30" },
      'probar.habilidadApagada {"habilidad":"admin.habilidades.agenda.nombre"}',
    ],
  ])("a skill line for %s", (_caso, h, linea) => {
    expect(notasDiagnostico(r({ habilidades: [h] }), t)).toEqual(["probar.documentosSinUsar", linea]);
  });
});
