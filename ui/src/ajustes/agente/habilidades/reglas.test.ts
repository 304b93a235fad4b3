import { describe, expect, it } from "vitest";

import type { Habilidad } from "../../../datos/habilidades";
import { bloqueo, calendarioUsable, elegirCalendario, fusionar, importeLocal, resumenVentas, sucia } from "./reglas";

const h = (cambio: Partial<Habilidad> = {}): Habilidad => ({
  enabled: false,
  instructions: "",
  settings: {},
  revision: 2,
  ...cambio,
});
const ENLACE = "https://tirsa.example/calendar/ana/turnos";
const CALENDARIO = { enlace: ENLACE };

describe("a working copy", () => {
  it("is dirty by value, with settings compared as JSON in any member order", () => {
    const a = h({ settings: { x: 1, y: { z: [1, 2] } } });
    expect(sucia(h({ settings: { y: { z: [1, 2] }, x: 1 } }), a)).toBe(false);
    expect(sucia(h({ settings: { x: 1, y: { z: [2, 1] } } }), a)).toBe(true);
    expect(sucia(h({ settings: { x: 1, y: { z: [1, 2] } }, revision: 9 }), a)).toBe(false);
    expect(sucia(h({ settings: a.settings, enabled: true }), a)).toBe(true);
  });
});

describe("keeping a draft over a version saved meanwhile", () => {
  it.each([
    {
      caso: "my instructions and their settings member both survive",
      base: h({ instructions: "vieja", settings: { a: 1, b: 1 } }),
      copia: h({ instructions: "mía", settings: { a: 1, b: 1 } }),
      guardada: h({ instructions: "vieja", settings: { a: 2, b: 1 }, revision: 3 }),
      da: h({ instructions: "mía", settings: { a: 2, b: 1 }, revision: 3 }),
    },
    {
      caso: "a member I changed wins over theirs, one I removed stays removed",
      base: h({ settings: { a: 1, b: 1, c: 1 } }),
      copia: h({ settings: { a: 5, c: 1 } }),
      guardada: h({ enabled: true, settings: { a: 2, b: 2, c: 3, d: 4 }, revision: 7 }),
      da: h({ enabled: true, settings: { a: 5, c: 3, d: 4 }, revision: 7 }),
    },
    {
      caso: "a switch I turned is kept, untouched instructions take theirs",
      base: h({ enabled: true, instructions: "x" }),
      copia: h({ enabled: false, instructions: "x" }),
      guardada: h({ enabled: true, instructions: "y", revision: 3 }),
      da: h({ enabled: false, instructions: "y", revision: 3 }),
    },
  ])("$caso", ({ base, copia, guardada, da }) => {
    expect(fusionar(base, copia, guardada)).toEqual(da);
  });
});

describe("the rules that block a save", () => {
  const tiendaSin = { ok: true as const, conectado: false as const };
  const caida = { ok: false as const, clase: "sin_red", motivo: "" };
  it.each([
    {
      caso: "agenda on without a usable calendar",
      clave: "agenda",
      copia: h({ enabled: true }),
      ctx: { calendario: null, tienda: null },
      da: "admin.habilidades.agenda.elegirValido",
    },
    {
      caso: "agenda on with no calendar chosen",
      clave: "agenda",
      copia: h({ enabled: true }),
      ctx: { calendario: CALENDARIO, tienda: null },
      da: "admin.habilidades.agenda.elegirValido",
    },
    {
      caso: "agenda off with no calendar",
      clave: "agenda",
      copia: h(),
      ctx: { calendario: null, tienda: null },
      da: null,
    },
    {
      caso: "agenda with another calendar's link",
      clave: "agenda",
      copia: h({ settings: { calendar_booking_link: "https://otro.example/calendar/a/b" } }),
      ctx: { calendario: CALENDARIO, tienda: null },
      da: "admin.habilidades.agenda.elegirValido",
    },
    {
      caso: "agenda on with the usable calendar",
      clave: "agenda",
      copia: h({ enabled: true, settings: { calendar_booking_link: ENLACE } }),
      ctx: { calendario: CALENDARIO, tienda: null },
      da: null,
    },
    {
      caso: "e-commerce on, no store, no link",
      clave: "ecommerce",
      copia: h({ enabled: true }),
      ctx: { calendario: null, tienda: tiendaSin },
      da: "admin.habilidades.ecommerce.enlaceFalta",
    },
    {
      caso: "e-commerce off, no store, an http link",
      clave: "ecommerce",
      copia: h({ settings: { payment_url: "http://pago.example" } }),
      ctx: { calendario: null, tienda: tiendaSin },
      da: "admin.habilidades.ecommerce.enlaceInvalido",
    },
    {
      caso: "e-commerce off, store unknown, an http link",
      clave: "ecommerce",
      copia: h({ settings: { payment_url: "http://pago.example" } }),
      ctx: { calendario: null, tienda: null },
      da: null,
    },
    {
      caso: "e-commerce on, store unknown, a good link",
      clave: "ecommerce",
      copia: h({ enabled: true, settings: { payment_url: "https://pago.example" } }),
      ctx: { calendario: null, tienda: null },
      da: "admin.habilidades.ecommerce.tiendaDesconocida",
    },
    {
      caso: "e-commerce on with a linked store and no link",
      clave: "ecommerce",
      copia: h({ enabled: true }),
      ctx: { calendario: null, tienda: { ok: true as const, conectado: true as const, proveedor: "x" } },
      da: null,
    },
    {
      caso: "20,001 characters of instructions",
      clave: "crm",
      copia: h({ instructions: "a".repeat(20_001) }),
      ctx: { calendario: null, tienda: caida },
      da: "admin.habilidades.largo",
    },
    {
      caso: "20,000 characters of instructions",
      clave: "crm",
      copia: h({ instructions: "a".repeat(20_000) }),
      ctx: { calendario: null, tienda: null },
      da: null,
    },
  ] as const)("$caso → $da", ({ clave, copia, ctx, da }) => {
    expect(bloqueo(clave, copia, ctx)).toBe(da);
  });
});

describe("the calendar", () => {
  const calendario = (enlace: string) => ({
    conectado: true as const,
    calendario: { nombre: " Ana ", zona: "UTC", enlace, duraciones: [30], tipos: [], requiereAprobacion: false },
  });
  it.each([
    { enlace: ENLACE, usable: true },
    { enlace: "http://tirsa.example/calendar/ana/turnos", usable: false },
    { enlace: "https://tirsa.example/calendar/ana", usable: false },
    { enlace: "https://tirsa.example/calendar/ana/turnos/extra", usable: false },
    { enlace: "https://yo:clave@tirsa.example/calendar/ana/turnos", usable: false },
    { enlace: `https://tirsa.example/calendar/ana/${"t".repeat(2_048)}`, usable: false },
  ])("$enlace usable: $usable", ({ enlace, usable }) => {
    expect(calendarioUsable(calendario(enlace)) !== null).toBe(usable);
  });

  it("choosing removes the five calendar members and sets the usable one's link and name", () => {
    const antes = {
      calendar_user_id: "u",
      calendar_institution_slug: "i",
      calendar_user_slug: "s",
      calendar_booking_link: "https://viejo.example/calendar/a/b",
      calendar_name: "Viejo",
      otro: 1,
    };
    expect(elegirCalendario(antes, "", { enlace: ENLACE, nombre: "Ana" })).toEqual({ otro: 1 });
    expect(elegirCalendario(antes, ENLACE, { enlace: ENLACE, nombre: "Ana" })).toEqual({
      otro: 1,
      calendar_booking_link: ENLACE,
      calendar_name: "Ana",
    });
  });
});

describe("the sales summary", () => {
  const valido = {
    origin: "dulvo",
    conversation_ref: null,
    sales: {
      count: 3,
      totals: [
        { currency: "EUR", amount: "10.00" },
        { currency: "USD", amount: "1234.50" },
      ],
    },
    pending_payment: 1,
    not_counted: 0,
  };
  it.each([
    { caso: "a valid one", v: valido, bueno: true },
    { caso: "an extra key", v: { ...valido, extra: 1 }, bueno: false },
    { caso: "a missing key", v: { ...valido, not_counted: undefined }, bueno: false },
    { caso: "another origin", v: { ...valido, origin: "otro" }, bueno: false },
    {
      caso: "currencies out of order",
      v: { ...valido, sales: { count: 3, totals: [...valido.sales.totals].reverse() } },
      bueno: false,
    },
    {
      caso: "an amount with one decimal",
      v: { ...valido, sales: { count: 1, totals: [{ currency: "USD", amount: "10.5" }] } },
      bueno: false,
    },
    { caso: "totals without sales", v: { ...valido, sales: { count: 0, totals: valido.sales.totals } }, bueno: false },
    { caso: "no sales and no totals", v: { ...valido, sales: { count: 0, totals: [] } }, bueno: true },
    { caso: "a negative count", v: { ...valido, pending_payment: -1 }, bueno: false },
  ])("$caso passes: $bueno", ({ v, bueno }) => {
    expect(resumenVentas(v) !== null).toBe(bueno);
  });

  it.each([
    { idioma: "en", monto: "1234567.50", da: "1,234,567.50" },
    { idioma: "es", monto: "1234567.05", da: "1.234.567,05" },
    { idioma: "fr", monto: "0.99", da: "0,99" },
  ])("writes $monto in $idioma as $da", ({ idioma, monto, da }) => {
    expect(importeLocal(monto, idioma).replace(/\u202f|\u00a0/g, " ")).toBe(da);
  });
});
