import { afterEach, describe, expect, it } from "vitest";

import type { ListaSocial } from "../../nube/redes";
import { leerListado, type CuentaSocial } from "../../nube/redesListado";
import es from "../../i18n/diccionarios/es.json";
import {
  avisoOferta,
  avisosEleccion,
  claveEstadoCuenta,
  fechaLegible,
  pistaCuenta,
  vuelta,
  VUELTAS_DEMORADO,
  type Esperando,
} from "./estadoRedes";

const cuenta = (c: Partial<CuentaSocial> = {}): CuentaSocial => ({
  id: "c1",
  red: "linkedin",
  nombre: "Tienda",
  usuario: null,
  estado: "connected",
  seRenueva: false,
  permisoVenceEn: null,
  ...c,
});
const lista = (l: Partial<Extract<ListaSocial, { ok: true }>> = {}): ListaSocial => ({
  ok: true,
  redes: {},
  cuentas: [],
  elecciones: [],
  ...l,
});
const esperando = (e: Partial<Esperando> = {}): Esperando => ({
  tipo: "esperando",
  red: "linkedin",
  antes: ["viejo"],
  vueltas: 3,
  demorado: false,
  ...e,
});
const texto = (clave: string) => clave.split(".").reduce<unknown>((o, k) => (o as Record<string, unknown>)?.[k], es);

describe("a round of the wait", () => {
  it("ends with the new account's name, ignoring the ones there before and other networks", () => {
    const l = lista({
      cuentas: [cuenta({ id: "viejo", nombre: "Vieja" }), cuenta(), cuenta({ id: "t", red: "tiktok", nombre: "Tik" })],
    });
    const v = vuelta(esperando(), l, null);
    expect(v.espera).toEqual({ tipo: "quieta" });
    expect(v.avisos).toEqual([
      { clave: "activacion.redes.aviso.conectada", valores: { nombres: "Tienda" }, tono: "exito" },
    ]);
  });

  it("ends silently on a pending choice of that network", () => {
    const eleccion = {
      id: "e",
      red: "linkedin" as const,
      venceEn: null,
      opciones: [{ id: "x", nombre: "X", usuario: null }],
    };
    const v = vuelta(esperando(), lista({ elecciones: [eleccion] }), { ok: true, desenlace: "choose" });
    expect(v).toMatchObject({ espera: { tipo: "quieta" }, avisos: [] });
  });

  it.each([
    { desenlace: "taken", clave: "activacion.redes.aviso.ocupada", tono: "aviso" },
    { desenlace: "denied", clave: "activacion.redes.aviso.denegado", tono: "info" },
    { desenlace: "no_accounts", clave: "activacion.redes.aviso.sinCuentas.linkedin", tono: "aviso" },
    { desenlace: "expired", clave: "activacion.redes.aviso.nada", tono: "info" },
    { desenlace: "partial", clave: "activacion.redes.aviso.parcial", tono: "aviso" },
  ] as const)("outcome $desenlace ends with its notice", ({ desenlace, clave, tono }) => {
    const v = vuelta(esperando(), lista(), { ok: true, desenlace });
    expect(v.espera.tipo).toBe("quieta");
    expect(v.avisos).toMatchObject([{ clave, tono }]);
    expect(texto(clave)).toEqual(expect.any(String));
  });

  it.each([
    { caso: "pending outcome", l: lista(), d: { ok: true, desenlace: "pending" } as const },
    { caso: "no outcome read", l: lista(), d: { ok: false, clase: "sin_red", motivo: "" } as const },
    { caso: "listing not read", l: { ok: false, clase: "servidor", motivo: "" } as const, d: null },
  ])("$caso counts a round, late at the hundredth", ({ l, d }) => {
    expect(vuelta(esperando(), l, d).espera).toMatchObject({ tipo: "esperando", vueltas: 4, demorado: false });
    const ultima = vuelta(esperando({ vueltas: VUELTAS_DEMORADO - 1 }), l, d);
    expect(ultima.espera).toMatchObject({ vueltas: VUELTAS_DEMORADO, demorado: true });
  });

  it("stops and asks for the session when it ended", () => {
    const v = vuelta(esperando(), { ok: false, clase: "sin_sesion", motivo: "" }, null);
    expect(v).toEqual({ espera: { tipo: "quieta" }, lectura: { tipo: "sin_sesion" } });
  });
});

describe("the result of a choice", () => {
  const nombres = new Map([["ext-1", "Tienda"]]);
  it.each([
    { caso: "expired", r: { ok: false, clase: "vencida", motivo: "" }, pedidas: ["ext-1"], claves: ["elegir.vencida"] },
    { caso: "refused", r: { ok: false, clase: "servidor", motivo: "" }, pedidas: ["ext-1"], claves: ["elegir.fallo"] },
    {
      caso: "none asked",
      r: { ok: true, conectadas: [], ocupadas: [], fallidas: [] },
      pedidas: [],
      claves: ["elegir.ninguna"],
    },
    {
      caso: "mixed",
      r: { ok: true, conectadas: ["ext-1"], ocupadas: ["b"], fallidas: ["c"] },
      pedidas: ["ext-1", "b", "c"],
      claves: ["aviso.conectada", "aviso.ocupada", "aviso.parcial"],
    },
  ] as const)("$caso", ({ r, pedidas, claves }) => {
    const avisos = avisosEleccion(r, pedidas, nombres);
    expect(avisos.map((a) => a.clave)).toEqual(claves.map((c) => `activacion.redes.${c}`));
    if (r.ok && r.conectadas.length > 0) expect(avisos[0]?.valores).toEqual({ nombres: "Tienda" });
  });
});

describe("offers and accounts", () => {
  it.each([
    { o: undefined, aviso: "proximamente" },
    {
      o: { disponibilidad: "review", puedeConectar: false, modoPrueba: false, revisionDesde: null },
      aviso: "revision",
    },
    {
      o: { disponibilidad: "preparing", puedeConectar: false, modoPrueba: false, revisionDesde: null },
      aviso: "proximamente",
    },
    { o: { disponibilidad: "review", puedeConectar: true, modoPrueba: true, revisionDesde: null }, aviso: null },
  ] as const)("offer notice $aviso", ({ o, aviso }) => {
    expect(avisoOferta(o)).toBe(aviso);
  });

  it("reads an account in an unknown state as needing reconnection", () => {
    const l = leerListado({ accounts: [{ id: "a", platform: "tiktok", state: "frozen" }] });
    const c = l!.cuentas[0]!;
    expect(texto(claveEstadoCuenta(c))).toBe("Necesita reconexión");
    expect(pistaCuenta(c, "es")?.clave).toBe("activacion.redes.pista.reconectar");
  });
});

describe("permission dates", () => {
  const tz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = tz;
  });

  it.each(["America/Los_Angeles", "Pacific/Kiritimati", "UTC"])("a bare day stays that day in %s", (zona) => {
    process.env.TZ = zona;
    expect(fechaLegible("2025-03-01", "es")).toBe("1 de marzo de 2025");
    expect(fechaLegible("2025-03-01", "en")).toBe("March 1, 2025");
  });

  it.each(["", "2025-13-45", "mañana", "2025-3-1", "12345"])("an unreadable date %j shows nothing", (f) => {
    expect(fechaLegible(f, "es")).toBeNull();
    expect(pistaCuenta(cuenta({ estado: "expired", permisoVenceEn: f }), "es")).toBeNull();
  });

  it("shows the expiry in the hint", () => {
    const c = cuenta({ estado: "expiring", permisoVenceEn: "2025-03-01" });
    expect(pistaCuenta(c, "es")).toMatchObject({
      clave: "activacion.redes.pista.vence",
      valores: { fecha: "1 de marzo de 2025" },
    });
  });
});
