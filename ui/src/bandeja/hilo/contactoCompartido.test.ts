import { describe, expect, it } from "vitest";

import { ataques } from "../../prueba/ataques";
import { contactosCompartidos } from "./contactoCompartido";

describe("shared contacts", () => {
  it.each([
    [
      "[El usuario compartió un contacto] Nombre: Ana Mora · Teléfono: +506 8888 1111",
      [{ nombre: "Ana Mora", telefonos: ["+506 8888 1111"] }],
    ],
    [
      "[El usuario compartió contactos] Nombre: Ana · Teléfono: +1 555, +1 556 | Nombre:  · Teléfono: sin teléfono",
      [
        { nombre: "Ana", telefonos: ["+1 555", "+1 556"] },
        { nombre: null, telefonos: [] },
      ],
    ],
    ["[El usuario compartió un contacto] Nombre: Ana · Teléfono: ", [{ nombre: "Ana", telefonos: [] }]],
    ["[El usuario compartió contactos] Nombre: Ana · Teléfono: 1 | Nombre: Luis", null],
    ["[El usuario compartió un contacto] Ana 8888", null],
    ["[El usuario compartió un contacto]", null],
    ["Nombre: Ana · Teléfono: 1", null],
    ["hola [El usuario compartió un contacto] Nombre: Ana · Teléfono: 1", null],
    [null, null],
  ])("%j reads as %j", (texto, esperado) => {
    expect(contactosCompartidos("contact", texto)).toEqual(esperado);
    expect(contactosCompartidos("contact_list", texto)).toEqual(esperado);
  });

  it.each(ataques().tarjetas_falsas.flatMap((t) => ["text", "document", "image"].map((tipo) => [tipo, t])))(
    "a %s message that reads like a card is no card: %j",
    (tipo, texto) => {
      expect(contactosCompartidos(tipo, texto)).toBeNull();
    },
  );
});
