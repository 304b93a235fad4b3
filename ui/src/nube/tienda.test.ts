// The store connection and the sales reads against the fake cloud over real TLS, with the account on the real schema.
import { beforeEach, describe, expect, it, vi } from "vitest";

import type { Base } from "../datos/base";
import { SUPABASE_PUBLICABLE, leerCuenta } from "./cuenta";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import { acceder, type AjustesPeticion } from "./sesion";
import { conexionTienda, leerVentas, ventasDeCuenta, type LeerCuentaTienda } from "./tienda";

const VENTAS = "/dulvo/v1/store/sales";
const REF = "0f8fad5b-d9cb-469f-a165-70867728950e";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let ajustes: AjustesPeticion;
const cuenta: LeerCuentaTienda = () => leerCuenta(base);

beforeEach(async () => {
  ({ nube, base } = preparado());
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  ajustes = { base: nube.origenes.api, techoMs: 15_000, acceso: (f) => acceder(entorno, f) };
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
});

async function guardarCuenta(verificadoEn: string | null, remotoId: string | null): Promise<void> {
  await base.execute(
    `INSERT OR REPLACE INTO dulvo_cuenta (id, nombre, email, empresa, sitio, verificado_en, remoto_id, pasos_vistos, created_at, updated_at)
     VALUES ('local', 'Ana', 'ana@example.com', 'Tienda', '', ?, ?, '[]', 'c', 'u')`,
    [verificadoEn, remotoId],
  );
}

const pedidosA = async (prefijo: string) => (await nube.registro()).filter((p) => p.ruta.startsWith(prefijo));

const resumen = (ref: string | null = null, totals = [{ currency: "ARS", amount: "1234.50" }]) => ({
  origin: "dulvo",
  conversation_ref: ref,
  sales: { count: 2, totals },
  pending_payment: 1,
  not_counted: 0,
});

describe("store connection", () => {
  it.each([
    ["no account", null, null],
    ["not verified", null, "r-1"],
    ["no remote id", "2026-01-01T00:00:00Z", " "],
  ])("counts as not connected without asking the cloud: %s", async (_, verificado, remoto) => {
    if (remoto !== null) await guardarCuenta(verificado, remoto);
    expect(await conexionTienda(cuenta, ajustes)).toEqual({ ok: true, conectado: false });
    expect(await pedidosA("/dulvo/v1/store")).toEqual([]);
  });

  it.each([
    [
      { connected: true, provider: "woocommerce" },
      { ok: true, conectado: true, proveedor: "woocommerce" },
    ],
    [
      { connected: false, reason: "sin_tienda" },
      { ok: true, conectado: false },
    ],
    [
      { connected: false, reason: "sin_cuenta_tirsa" },
      { ok: true, conectado: false },
    ],
    [
      { connected: false, reason: "caida" },
      { ok: false, clase: "inesperado", motivo: "" },
    ],
    [
      { connected: true, provider: "  " },
      { ok: false, clase: "inesperado", motivo: "" },
    ],
    [
      { connected: "true", provider: "x" },
      { ok: false, clase: "inesperado", motivo: "" },
    ],
  ])("reads the answer %j", async (tienda, esperado) => {
    await guardarCuenta("2026-01-01T00:00:00Z", "r-1");
    await nube.control("POST", "/estado", { tienda });
    expect(await conexionTienda(cuenta, ajustes)).toEqual(esperado);
  });

  it("hands on the request function's failure", async () => {
    await guardarCuenta("2026-01-01T00:00:00Z", "r-1");
    await nube.ruta("api", "GET", "/dulvo/v1/store", { crudo: "html502" });
    expect(await conexionTienda(cuenta, ajustes)).toMatchObject({ ok: false, clase: "servidor" });
  });
});

describe("sales", () => {
  it("asks for one conversation in lower case and takes the summary that names it", async () => {
    await nube.ruta("api", "GET", VENTAS, { cuerpo: resumen(REF) });
    const r = await leerVentas(ajustes, REF.toUpperCase());
    expect(r).toEqual({ ok: true, resumen: resumen(REF) });
    expect((await pedidosA(VENTAS)).map((p) => p.ruta)).toEqual([`${VENTAS}?conversation_ref=${REF}`]);
  });

  const ilegible = {
    ok: false,
    clase: "inesperado",
    motivo: "No pude leer el resultado de ventas. Volvé a intentar en un momento.",
  };
  it.each([
    [
      "currencies not increasing",
      resumen(null, [
        { currency: "USD", amount: "1.00" },
        { currency: "EUR", amount: "2.00" },
      ]),
    ],
    ["an amount with one decimal", resumen(null, [{ currency: "USD", amount: "10.5" }])],
    ["another conversation", resumen(REF)],
    ["an extra key", { ...resumen(), extra: true }],
    ["totals without sales", { ...resumen(), sales: { count: 0, totals: [{ currency: "USD", amount: "1.00" }] } }],
  ])("refuses a summary with %s", async (_, cuerpo) => {
    await nube.ruta("api", "GET", VENTAS, { cuerpo });
    expect(await leerVentas(ajustes, null)).toEqual(ilegible);
  });

  it.each([
    [
      { estado: 403, cuerpo: {} },
      "rechazado",
      "No pude consultar las ventas de la cuenta activa. Revisá la cuenta y volvé a intentar.",
    ],
    [{ crudo: "html502" }, "servidor", "No pude comprobar todas las ventas. Volvé a intentar en un momento."],
  ])("gives its own text for %j", async (conmutador, clase, motivo) => {
    await nube.ruta("api", "GET", VENTAS, conmutador);
    expect(await leerVentas(ajustes, null)).toEqual({ ok: false, clase, motivo });
  });

  it("refuses a reference that is not a UUID without asking", async () => {
    expect(await leerVentas(ajustes, "../agenda")).toMatchObject({ ok: false, clase: "rechazado" });
    expect(await pedidosA(VENTAS)).toEqual([]);
  });
});

describe("sales under the account", () => {
  const cuentaRef = JSON.stringify(["r-1", "2026-01-01T00:00:00Z"]);

  it("carries the account reference on success and on a failure of the network side", async () => {
    await guardarCuenta("2026-01-01T00:00:00Z", "r-1");
    await nube.ruta("api", "GET", VENTAS, { cuerpo: resumen() });
    expect(await ventasDeCuenta(cuenta, ajustes)).toMatchObject({ ok: true, cuentaRef });
    await nube.ruta("api", "GET", VENTAS, { crudo: "html502" });
    expect(await ventasDeCuenta(cuenta, ajustes)).toMatchObject({ ok: false, clase: "servidor", cuentaRef });
    await nube.ruta("api", "GET", VENTAS, { estado: 403, cuerpo: {} });
    expect(await ventasDeCuenta(cuenta, ajustes)).toMatchObject({ ok: false, clase: "rechazado", cuentaRef: null });
  });

  it("asks nothing without a verified account", async () => {
    await guardarCuenta(null, "r-1");
    expect(await ventasDeCuenta(cuenta, ajustes)).toMatchObject({ ok: false, clase: "sin_sesion", cuentaRef: null });
    expect(await pedidosA(VENTAS)).toEqual([]);
  });

  it("drops a summary that arrives after the owner confirmed another account", async () => {
    await guardarCuenta("2026-01-01T00:00:00Z", "r-1");
    await nube.ruta("api", "GET", VENTAS, { cuerpo: resumen(), retener: true });
    const lectura = ventasDeCuenta(cuenta, ajustes);
    await vi.waitFor(async () => expect(await pedidosA(VENTAS)).toHaveLength(1));
    await guardarCuenta("2026-02-02T00:00:00Z", "r-2");
    await nube.control("POST", "/soltar", { servidor: "api", metodo: "GET", ruta: VENTAS });
    expect(await lectura).toEqual({
      ok: false,
      clase: "sin_sesion",
      motivo: "No pude comprobar la cuenta de Tirsa. Verificá la cuenta y volvé a intentar.",
      cuentaRef: null,
    });
  });
});
