// The hosted session and the cloud request function against the fake cloud over real TLS, on the real schema. The
// fake rotates refresh tokens and refuses a reused one.
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Base, ValorSql } from "../datos/base";
import { SUPABASE_PUBLICABLE } from "./cuenta";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import {
  acceder,
  cambiarSesion,
  cerrarSesion,
  estadoCuenta,
  leerSesion,
  medirSesion,
  peticionNube,
  type EntornoSesion,
  type Sesion,
} from "./sesion";

const REFRESCO = "/auth/v1/token?grant_type=refresh_token";

interface Minted {
  access_token: string;
  refresh_token: string;
}

const preparado = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let entorno: EntornoSesion;
beforeEach(() => {
  ({ nube, base } = preparado());
  entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
});

/** Stores a session the fake knows with an expiry `ms` from now (or the given text). */
async function guardar(expira: number | string): Promise<Minted> {
  const s = await nube.control<Minted>("POST", "/sesion", { sub: "u-1" });
  const texto = typeof expira === "string" ? expira : new Date(Date.now() + expira).toISOString();
  await base.execute(
    "INSERT OR REPLACE INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, texto],
  );
  return s;
}

async function refrescos(): Promise<number> {
  return (await nube.registro()).filter((p) => p.ruta === REFRESCO).length;
}

describe("access to the hosted session", () => {
  it("uses a token 61 s from expiring as it is and refreshes one 59 s from it", async () => {
    const s = await guardar(61_000);
    expect(await acceder(entorno)).toEqual({ ok: true, token: s.access_token });
    expect(await refrescos()).toBe(0);
    await guardar(59_000);
    const a = await acceder(entorno);
    expect(a.ok).toBe(true);
    expect(await refrescos()).toBe(1);
    const fila = (await leerSesion(base)) as Sesion;
    expect(a).toEqual({ ok: true, token: fila.accessToken });
    const registro = await nube.registro();
    expect(registro[0]!.cabeceras["apikey"]).toBe(SUPABASE_PUBLICABLE);
  });

  it("refreshes an empty or unreadable expiry", async () => {
    for (const expira of ["", "pronto"]) {
      await nube.control("POST", "/reiniciar");
      await guardar(expira);
      expect((await acceder(entorno)).ok).toBe(true);
      expect(await refrescos()).toBe(1);
    }
  });

  it("tells a dead refresh token from a server that cannot answer now, and leaves the row as it was", async () => {
    const casos: [Record<string, unknown>, string, string][] = [
      [{ estado: 400, cuerpo: { error: "invalid_grant" } }, "rechazada", "vencida"],
      [{ estado: 408 }, "servidor", "no_se_sabe"],
      [{ estado: 429 }, "servidor", "no_se_sabe"],
      [{ crudo: "html502" }, "servidor", "no_se_sabe"],
      [{ cuerpo: { access_token: "a2", expires_in: 60 } }, "servidor", "no_se_sabe"],
    ];
    for (const [conmutador, causa, medicion] of casos) {
      await guardar(-1000);
      const antes = await leerSesion(base);
      await nube.ruta("hospedado", "POST", "/auth/v1/token", conmutador);
      expect(await acceder(entorno), JSON.stringify(conmutador)).toEqual({ ok: false, causa });
      expect(await medirSesion(entorno)).toBe(medicion);
      expect(await leerSesion(base)).toEqual(antes);
    }
    await base.execute("DELETE FROM dulvo_sesion");
    expect(await medirSesion(entorno)).toBe("falta");
  });

  it("lets the screens of one page share one refresh and agree with another refresher on one stored pair", async () => {
    const vieja = await guardar(-1000);
    await nube.ruta("hospedado", "POST", "/auth/v1/token", { retener: true });
    const a = acceder(entorno);
    const b = acceder({ ...entorno });
    await vi.waitFor(async () => expect(await refrescos()).toBe(1));
    // Another refresher (the core, another page) stores its pair first.
    const otro = await nube.control<Minted>("POST", "/sesion", { sub: "u-1" });
    const suyo = {
      accessToken: otro.access_token,
      refreshToken: otro.refresh_token,
      expiraEn: new Date(Date.now() + 3_600_000).toISOString(),
    };
    expect(await cambiarSesion(base, vieja.refresh_token, suyo, "u")).toBe(true);
    await nube.control("POST", "/soltar", { servidor: "hospedado", metodo: "POST", ruta: "/auth/v1/token", una: true });
    const [ra, rb] = await Promise.all([a, b]);
    expect(ra).toEqual({ ok: true, token: otro.access_token });
    expect(rb).toEqual(ra);
    expect((await leerSesion(base))?.refreshToken).toBe(otro.refresh_token);
    expect(await refrescos()).toBe(1);
  });

  it("takes the pair of a refresher that spent the token first and stores it just after our refusal", async () => {
    const vieja = await guardar(-1000);
    const otro = await nube.control<Minted>("POST", "/sesion", { sub: "u-1" });
    let lecturas = 0;
    const vista = Object.assign(Object.create(base) as Base, {
      select: async (sql: string, params?: readonly ValorSql[]) => {
        const filas = await base.select(sql, params);
        // The page reads the session again right after the refusal; the other pair lands only then.
        if (sql.includes("dulvo_sesion") && ++lecturas === 2) {
          const suyo = {
            accessToken: otro.access_token,
            refreshToken: otro.refresh_token,
            expiraEn: new Date(Date.now() + 3_600_000).toISOString(),
          };
          expect(await cambiarSesion(base, vieja.refresh_token, suyo, "u")).toBe(true);
        }
        return filas;
      },
    });
    // The other refresher spent the token at the server before this page asked.
    await nube.ruta("hospedado", "POST", "/auth/v1/token", { estado: 400, cuerpo: { error: "invalid_grant" } });
    expect(await acceder({ ...entorno, base: () => Promise.resolve(vista) })).toEqual({
      ok: true,
      token: otro.access_token,
    });
    expect(lecturas).toBeGreaterThan(2);
  });

  it("signs out without the network within 5 s and always deletes the row", async () => {
    await guardar(-1000);
    await nube.ruta("hospedado", "POST", "/auth/v1/token", { colgar: true });
    await cerrarSesion(entorno);
    expect(await leerSesion(base)).toBeNull();
    const s = await guardar(3_600_000);
    await cerrarSesion(entorno);
    const registro = await nube.registro();
    const salida = registro.find((p) => p.ruta === "/auth/v1/logout?scope=local");
    expect(salida?.cabeceras["authorization"]).toBe(`Bearer ${s.access_token}`);
    expect(await leerSesion(base)).toBeNull();
  }, 15_000);

  it("reports the account status the settings window shows", async () => {
    expect(await estadoCuenta(entorno)).toMatchObject({ guardado: "sin_conectar", comprobadoContraElServidor: false });
    await base.execute(
      "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'T', 'c', 'u')",
    );
    await guardar(3_600_000);
    const e = await estadoCuenta(entorno);
    expect(e).toMatchObject({ guardado: "por_comprobar", correo: "ana@ejemplo.com", comprobadoContraElServidor: true });
    expect(e.token).toBe((await leerSesion(base))?.accessToken);
    expect(await refrescos()).toBe(1);
  });
});

describe("the cloud request function", () => {
  it("refreshes after a 401 and sends the request once more with the new token", async () => {
    const s = await guardar(3_600_000);
    await nube.control("POST", "/vencer", { access_token: s.access_token });
    const r = await peticionNube(
      { base: nube.origenes.api, techoMs: 15_000, acceso: (f) => acceder(entorno, f) },
      "GET",
      "/dulvo/v1/store",
    );
    expect(r).toMatchObject({ respuesta: { estado: 200, cuerpo: { provider: "local" } } });
    const registro = await nube.registro();
    expect(registro.map((p) => `${p.metodo} ${p.ruta}`)).toEqual([
      "GET /dulvo/v1/store",
      `POST ${REFRESCO}`,
      "GET /dulvo/v1/store",
    ]);
    expect(registro[0]!.cabeceras["content-type"]).toBeUndefined();
  });

  it("does not repeat a 401 whose forced refresh brings the same token", async () => {
    const s = await guardar(3_600_000);
    await nube.control("POST", "/vencer", { access_token: s.access_token });
    const r = await peticionNube(
      { base: nube.origenes.api, techoMs: 15_000, acceso: async () => ({ ok: true, token: s.access_token }) },
      "POST",
      "/dulvo/v1/store/checkout/summary",
      { a: 1 },
    );
    expect(r).toMatchObject({ ok: false, clase: "sin_sesion", motivo: expect.stringContaining("(Sesión no válida)") });
    expect((await nube.registro()).length).toBe(1);
  });

  it("maps statuses to classes and hands on the ones the caller lets through", async () => {
    await guardar(3_600_000);
    const ajustes = { base: nube.origenes.api, techoMs: 15_000, acceso: (f: boolean) => acceder(entorno, f) };
    await nube.ruta("api", "GET", "/dulvo/v1/store", { estado: 404, cuerpo: { detail: "sin tienda" } });
    expect(await peticionNube(ajustes, "GET", "/dulvo/v1/store", undefined, [404])).toMatchObject({
      respuesta: { estado: 404, cuerpo: { detail: "sin tienda" } },
    });
    expect(await peticionNube(ajustes, "GET", "/dulvo/v1/store")).toMatchObject({
      clase: "rechazado",
      motivo: "La nube de Tirsa no aceptó el pedido (404: sin tienda).",
    });
    await nube.ruta("api", "GET", "/dulvo/v1/store", { crudo: "html502" });
    expect(await peticionNube(ajustes, "GET", "/dulvo/v1/store")).toMatchObject({ clase: "servidor" });
    await base.execute("DELETE FROM dulvo_sesion");
    expect(await peticionNube(ajustes, "GET", "/dulvo/v1/store")).toMatchObject({ clase: "sin_sesion" });
  });
});
