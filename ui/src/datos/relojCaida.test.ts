import { describe, expect, it } from "vitest";

import { crearRelojCaida, estadoTransporte, lecturaCanal } from "./relojCaida";

describe("the channel's transport state", () => {
  it.each([
    { caso: "receiving stopped", r: { sesionGuardada: true, vinculado: true, recibiendo: false }, lectura: "caido" },
    { caso: "unlinked with a session", r: { sesionGuardada: true, vinculado: false }, lectura: "caido" },
    { caso: "linked", r: { sesionGuardada: true, vinculado: true }, lectura: "bien" },
    { caso: "no session", r: { sesionGuardada: false, recibiendo: false }, lectura: "bien" },
    { caso: "a session, nothing else said", r: { sesionGuardada: true }, lectura: "indeciso" },
    { caso: "a session as text", r: { sesionGuardada: "true", vinculado: false }, lectura: "indeciso" },
    { caso: "receiving as a number", r: { sesionGuardada: true, recibiendo: 0 }, lectura: "indeciso" },
    { caso: "no answer", r: null, lectura: "indeciso" },
  ])("$caso reads $lectura", ({ r, lectura }) => {
    expect(lecturaCanal(estadoTransporte(r))).toBe(lectura);
  });

  it.each([
    { propios: 3, cuenta: 3 },
    { propios: -1, cuenta: 0 },
    { propios: 2.5, cuenta: 0 },
    { propios: "4", cuenta: 0 },
  ])("counts own messages $propios as $cuenta", ({ propios, cuenta }) => {
    expect(estadoTransporte({ mensajesPropios: propios }).mensajesPropios).toBe(cuenta);
  });
});

describe("the outage clock", () => {
  it("starts at the first down reading, ignores undecided ones, and a well reading clears it", () => {
    let ahora = 1_000;
    const reloj = crearRelojCaida(() => ahora);
    const caido = estadoTransporte({ sesionGuardada: true, vinculado: true, recibiendo: false });
    reloj.registrar(caido);
    ahora += 30_000;
    reloj.registrar(caido);
    expect(reloj.desde()).toBe(1_000);
    ahora += 29_999;
    expect(reloj.larga()).toBe(false);
    reloj.registrar(estadoTransporte({ sesionGuardada: true, recibiendo: "no" }));
    ahora += 1;
    expect(reloj.larga()).toBe(true);
    reloj.registrar(estadoTransporte({ sesionGuardada: true, vinculado: true }));
    expect(reloj.desde()).toBeNull();
    expect(reloj.larga()).toBe(false);
  });

  it("an undecided reading never starts it", () => {
    const reloj = crearRelojCaida(() => 5);
    reloj.registrar(estadoTransporte({ recibiendo: false, vinculado: false }));
    expect(reloj.desde()).toBeNull();
  });
});
