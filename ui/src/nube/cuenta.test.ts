// The e-mail code sign-in and the business's registration against the fake cloud over real TLS, and the account
// row on the real schema.
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Base } from "../datos/base";
import {
  SUPABASE_PUBLICABLE,
  guardarCuenta,
  guardarPerfilRemoto,
  leerCuenta,
  marcarPasoVisto,
  pedirCodigo,
  postear,
  sellarCuenta,
  verificarCodigo,
  type AjustesHospedado,
} from "./cuenta";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import { crearPuertoCuenta } from "./puertoCuenta";

const AHORA = "2026-12-17T10:00:00.000Z";
const DATOS = { nombre: " Ana ", email: "  Ana@Ejemplo.COM ", empresa: "Tortas", sitio: "" };

const entorno = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let ajustes: AjustesHospedado;
beforeEach(() => {
  ({ nube, base } = entorno());
  ajustes = { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 };
});

async function codigoEnviado(email: string): Promise<string> {
  const codigos = await nube.control<string[]>("GET", `/buzon?email=${encodeURIComponent(email)}`);
  return codigos.at(-1) ?? "";
}

describe("the e-mail code sign-in", () => {
  it("asks, verifies, seals and registers an address typed with capitals and blanks, trimmed and lower-cased", async () => {
    expect(await pedirCodigo(DATOS.email, ajustes)).toEqual({ ok: true });
    const codigo = await codigoEnviado("ana@ejemplo.com");
    expect(codigo).toMatch(/^\d{6}$/);
    const escrito = `${codigo.slice(0, 2)}-${codigo.slice(2, 3)} ${codigo.slice(3, 4)}a${codigo.slice(4)}`;
    const v = await verificarCodigo(DATOS.email, escrito, ajustes);
    if (!v.ok) throw new Error(v.motivo);
    expect(v.refreshToken).not.toBe("");
    expect(Date.parse(v.expiraEn)).toBeGreaterThan(Date.now());
    await sellarCuenta(base, DATOS, v.remotoId, AHORA);
    expect(await guardarPerfilRemoto(v.accessToken, v.remotoId, DATOS, ajustes)).toEqual({ ok: true });

    const registro = await nube.registro();
    expect(registro.map((p) => `${p.metodo} ${p.ruta}`)).toEqual([
      "POST /auth/v1/otp",
      "POST /auth/v1/verify",
      "POST /rest/v1/tirsa_dulvo_cuentas",
    ]);
    for (const p of registro) expect(p.cabeceras["apikey"]).toBe(SUPABASE_PUBLICABLE);
    expect(JSON.parse(registro[0]!.cuerpo)).toEqual({ email: "ana@ejemplo.com", create_user: true });
    expect(JSON.parse(registro[1]!.cuerpo)).toEqual({ email: "ana@ejemplo.com", token: codigo, type: "email" });
    expect(registro[2]!.cabeceras["prefer"]).toBe("resolution=merge-duplicates,return=representation");
    expect(registro[2]!.cabeceras["authorization"]).toBe(`Bearer ${v.accessToken}`);
    expect(await leerCuenta(base)).toMatchObject({
      nombre: "Ana",
      email: "ana@ejemplo.com",
      verificadoEn: AHORA,
      remotoId: v.remotoId,
    });
  });

  it("gives each answer of the hosted back end its class", async () => {
    const casos: [string, Record<string, unknown>, () => Promise<unknown>, Record<string, unknown>][] = [
      [
        "/auth/v1/otp",
        { estado: 429, cuerpo: { msg: "despacio" } },
        () => pedirCodigo("a@b.co", ajustes),
        {
          clase: "demasiados_intentos",
          motivo: expect.stringContaining("(despacio)"),
        },
      ],
      [
        "/auth/v1/otp",
        { crudo: "html502" },
        () => pedirCodigo("a@b.co", ajustes),
        {
          clase: "servidor",
          motivo: expect.stringContaining("(502: <html><head><title>502 Bad Gateway</title>"),
        },
      ],
      [
        "/auth/v1/otp",
        { estado: 400, cuerpo: { error_description: "Signups not allowed" } },
        () => pedirCodigo("a@b.co", ajustes),
        { clase: "rechazado", motivo: "Tirsa no aceptó el pedido del código (400: Signups not allowed)." },
      ],
      [
        "/auth/v1/verify",
        { estado: 422, cuerpo: { error_code: "otp_expired", msg: "vencido" } },
        () => verificarCodigo("a@b.co", "123456", ajustes),
        { clase: "codigo_invalido" },
      ],
      [
        "/auth/v1/verify",
        { estado: 200, cuerpo: { access_token: "a", refresh_token: "r", expires_in: 60 } },
        () => verificarCodigo("a@b.co", "123456", ajustes),
        { clase: "inesperado" },
      ],
      [
        "/auth/v1/verify",
        { estado: 503, cuerpo: { message: "caído" } },
        () => verificarCodigo("a@b.co", "123456", ajustes),
        { clase: "servidor", motivo: expect.stringContaining("(503: caído)") },
      ],
      [
        "/rest/v1/tirsa_dulvo_cuentas",
        { estado: 201, cuerpo: [] },
        () => guardarPerfilRemoto("t", "u-1", DATOS, ajustes),
        { clase: "inesperado" },
      ],
      [
        "/rest/v1/tirsa_dulvo_cuentas",
        { estado: 409, cuerpo: { message: "duplicado" } },
        () => guardarPerfilRemoto("t", "u-1", DATOS, ajustes),
        { clase: "rechazado" },
      ],
    ];
    for (const [ruta, conmutador, llamar, esperado] of casos) {
      await nube.ruta("hospedado", "POST", ruta, conmutador);
      expect(await llamar(), ruta).toMatchObject({ ok: false, ...esperado });
    }
  });

  it("takes a verification without a refresh token as a success that keeps no lasting session", async () => {
    await nube.ruta("hospedado", "POST", "/auth/v1/verify", {
      cuerpo: { access_token: "a", expires_in: 60, user: { id: "u-1" } },
    });
    expect(await verificarCodigo("a@b.co", "123456", ajustes, () => 0)).toEqual({
      ok: true,
      remotoId: "u-1",
      accessToken: "a",
      refreshToken: "",
      expiraEn: "1970-01-01T00:01:00.000Z",
    });
  });

  it("never waits past its ceiling, even for a request that ignores its abort", async () => {
    await nube.ruta("hospedado", "POST", "/auth/v1/otp", { colgar: true });
    expect(await pedirCodigo("a@b.co", { ...ajustes, techoMs: 300 })).toMatchObject({
      ok: false,
      clase: "sin_red",
      motivo: expect.stringContaining("(la llamada pasó los 300 ms de espera)"),
    });
    vi.stubGlobal("fetch", () => new Promise<Response>(() => undefined));
    expect(await postear({ ...ajustes, techoMs: 50 }, "/x", {}, {})).toEqual({
      detalle: "la llamada pasó los 50 ms de espera",
    });
  });
});

describe("the account row", () => {
  it("keeps the verification for the same address and drops it for another", async () => {
    await sellarCuenta(base, DATOS, "u-1", AHORA);
    await guardarCuenta(base, { ...DATOS, empresa: "Tortas y más", email: "ana@ejemplo.com" }, AHORA);
    expect(await leerCuenta(base)).toMatchObject({ empresa: "Tortas y más", verificadoEn: AHORA, remotoId: "u-1" });
    await guardarCuenta(base, { ...DATOS, email: "otra@ejemplo.com" }, AHORA);
    expect(await leerCuenta(base)).toMatchObject({ email: "otra@ejemplo.com", verificadoEn: null, remotoId: null });
    await expect(guardarCuenta(base, { ...DATOS, email: "sin-arroba" }, AHORA)).rejects.toThrow(/Faltan datos/);
    await expect(sellarCuenta(base, DATOS, "  ", AHORA)).rejects.toThrow(/sin el id/);
  });

  it("notes a guide step once", async () => {
    await guardarCuenta(base, DATOS, AHORA);
    expect(await marcarPasoVisto(base, "guia_primeros_pasos", AHORA)).toEqual(["guia_primeros_pasos"]);
    expect(await marcarPasoVisto(base, "guia_primeros_pasos", AHORA)).toEqual(["guia_primeros_pasos"]);
    expect(await marcarPasoVisto(base, "otro", AHORA)).toEqual(["guia_primeros_pasos", "otro"]);
  });
});

describe("the account port", () => {
  it("keeps the session of a verification with a refresh token, and none without one", async () => {
    const puerto = crearPuertoCuenta(() => Promise.resolve(base), ajustes);
    await puerto.pedirCodigo(DATOS.email);
    const v = await puerto.verificar(DATOS.email, await codigoEnviado("ana@ejemplo.com"));
    if (!v.ok) throw new Error(v.motivo);
    await puerto.sellar(DATOS, v.remotoId);
    expect(await puerto.subirPerfil(v.accessToken, v.remotoId, DATOS)).toEqual({ ok: true });
    expect(await base.select("SELECT access_token, refresh_token FROM dulvo_sesion")).toEqual([
      { access_token: v.accessToken, refresh_token: v.refreshToken },
    ]);
    expect(await puerto.medirSesion()).toBe("vigente");

    await base.execute("DELETE FROM dulvo_sesion");
    await nube.ruta("hospedado", "POST", "/auth/v1/verify", {
      cuerpo: { access_token: "a", expires_in: 60, user: { id: "u-1" } },
    });
    expect(await puerto.verificar(DATOS.email, "123456")).toMatchObject({ ok: true, refreshToken: "" });
    expect(await base.select("SELECT * FROM dulvo_sesion")).toEqual([]);
    expect(await puerto.medirSesion()).toBe("falta");
  });
});
