import { describe, expect, it } from "vitest";

import {
  avisoSesion,
  esperaSegundos,
  fase,
  MEMORIA_INICIAL,
  motivoSeguir,
  puedePedirCodigo,
  puedeVerificar,
  restanteMs,
  sinGuardar,
  teclearEnCaja,
  textoRestante,
  type MemoriaCuenta,
} from "./estadoCuenta";

const DATOS = { nombre: "Ana", email: "  Ana@Ejemplo.COM ", empresa: "Muebles Sol", sitio: "" };
const memoria = (cambios: Partial<MemoriaCuenta>): MemoriaCuenta => ({
  ...MEMORIA_INICIAL,
  lectura: "lista",
  datos: DATOS,
  ...cambios,
});
const PEDIDO = { email: "ana@ejemplo.com", en: 1_000_000 };
const VERIFICADA = { email: "ana@ejemplo.com", remotoId: "r1", en: 0 };

describe("the account step's figures", () => {
  it("count the code's ten minutes and the resend minute from the request", () => {
    const m = memoria({ pedido: PEDIDO, codigo: "123456" });
    expect(restanteMs(m, PEDIDO.en + 40_000)).toBe(560_000);
    expect(esperaSegundos(m, PEDIDO.en + 40_000)).toBe(20);
    expect(esperaSegundos(m, PEDIDO.en + 40_001)).toBe(20);
    expect(puedePedirCodigo(m, PEDIDO.en + 40_000)).toBe(false);
    expect(puedePedirCodigo(m, PEDIDO.en + 60_000)).toBe(true);
    expect(puedeVerificar(m, PEDIDO.en + 599_999)).toBe(true);
    expect(puedeVerificar(m, PEDIDO.en + 600_000)).toBe(false);
    expect(puedeVerificar({ ...m, codigo: "12345" }, PEDIDO.en)).toBe(false);
    expect(puedeVerificar({ ...m, enVuelo: "pidiendo" }, PEDIDO.en)).toBe(false);
  });

  it.each([
    [600_000, "10:00"],
    [59_001, "1:00"],
    [59_000, "0:59"],
    [1, "0:01"],
    [0, "0:00"],
  ])("shows %d ms left as %s", (ms, texto) => {
    expect(textoRestante(ms)).toBe(texto);
  });

  it("takes its phase from the e-mail now typed", () => {
    expect(fase(memoria({ pedido: PEDIDO }))).toBe("esperando_codigo");
    expect(fase(memoria({ pedido: PEDIDO, datos: { ...DATOS, email: "otra@ejemplo.com" } }))).toBe("formulario");
    expect(fase(memoria({ error: { motivo: "", clase: "sin_red" } }))).toBe("error");
    expect(fase(memoria({ verificacion: VERIFICADA, pedido: PEDIDO }))).toBe("verificado");
    expect(fase(memoria({ verificacion: VERIFICADA, enVuelo: "verificando" }))).toBe("verificando");
  });

  it("says the first reason why the owner cannot go on", () => {
    expect(motivoSeguir({ ...MEMORIA_INICIAL, lectura: "fallo" })).toBe("lectura");
    expect(motivoSeguir(MEMORIA_INICIAL)).toBe("leyendo");
    expect(motivoSeguir(memoria({ datos: { ...DATOS, nombre: " ", email: "x" } }))).toBe("nombre");
    expect(motivoSeguir(memoria({ datos: { ...DATOS, email: "ana@ejemplo.c" } }))).toBe("email");
    expect(motivoSeguir(memoria({ datos: { ...DATOS, empresa: "" } }))).toBe("empresa");
    expect(motivoSeguir(memoria({}))).toBe("codigo");
    const guardada = { ...DATOS, email: "ana@ejemplo.com" };
    expect(motivoSeguir(memoria({ verificacion: VERIFICADA, guardada }))).toBeNull();
    expect(motivoSeguir(memoria({ verificacion: VERIFICADA, guardada: { ...guardada, sitio: "x" } }))).toBe("cambios");
  });

  it("counts as unsaved typed data, a live unconfirmed code and a changed agent name", () => {
    expect(sinGuardar(memoria({ datos: { nombre: "", email: "", empresa: "", sitio: "" } }), 0, false)).toBe(false);
    expect(sinGuardar(memoria({}), 0, false)).toBe(true);
    const guardada = { ...DATOS, email: "ana@ejemplo.com" };
    expect(sinGuardar(memoria({ guardada }), 0, false)).toBe(false);
    expect(sinGuardar(memoria({ guardada }), 0, true)).toBe(true);
    expect(sinGuardar(memoria({ guardada, pedido: PEDIDO }), PEDIDO.en + 1, false)).toBe(true);
    expect(sinGuardar(memoria({ guardada, pedido: PEDIDO }), PEDIDO.en + 600_000, false)).toBe(false);
  });

  it.each([
    ["sin_medir", false, false, null],
    ["midiendo", false, false, null],
    ["midiendo", true, false, "midiendo"],
    ["midiendo", false, true, "midiendo"],
    ["vigente", true, false, "renovada"],
    ["vigente", false, true, "vencida"],
    ["vigente", false, false, null],
    ["falta", false, false, "falta"],
    ["vencida", false, false, "vencida"],
    ["sin_red", false, false, "sin_red"],
    ["no_se_sabe", false, true, "vencida"],
    ["no_se_sabe", false, false, "no_se_sabe"],
  ] as const)("a session %s, renewed %s, asked %s, gives the notice %s", (sesionNube, renovada, pedida, aviso) => {
    expect(avisoSesion(memoria({ verificacion: VERIFICADA, sesionNube, renovada }), pedida)).toBe(aviso);
  });

  it("has no session notice before the e-mail is confirmed", () => {
    expect(avisoSesion(memoria({ sesionNube: "falta" }), true)).toBeNull();
  });

  it.each([
    ["", 0, "123456", "123456"],
    ["12", 2, "3", "123"],
    ["12", 1, "9", "19"],
    ["12345", 4, "6789", "123467"],
    ["1", 1, "a-2", "12"],
  ])("typing in the boxes: %j at box %d with %j gives %j", (codigo, i, tecleado, nuevo) => {
    expect(teclearEnCaja(codigo, i, tecleado)).toBe(nuevo);
  });
});
