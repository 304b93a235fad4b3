// The provision and the widget calls against the fake cloud over real TLS, with the session on the real schema.
import { beforeEach, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import { SUPABASE_PUBLICABLE } from "./cuenta";
import {
  CLAVE_PROVISION,
  guardarApariencia,
  institucionLocal,
  leerApariencia,
  provisionar,
  provisionLocal,
  quitarIcono,
  subirIcono,
  type Almacen,
} from "./provision";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import { acceder, type AjustesPeticion } from "./sesion";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let ajustes: AjustesPeticion;
let almacen: Almacen & { datos: Map<string, string> };

beforeEach(async () => {
  ({ nube, base } = preparado());
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  ajustes = { base: nube.origenes.api, techoMs: 15_000, acceso: (f) => acceder(entorno, f) };
  const datos = new Map<string, string>();
  almacen = { datos, getItem: (k) => datos.get(k) ?? null, setItem: (k, v) => void datos.set(k, v) };
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
});

const pedidosA = async (servidor: string, ruta: string) =>
  (await nube.registro()).filter((p) => p.servidor === servidor && p.ruta.startsWith(ruta));

describe("the provision", () => {
  it("asks the cloud once and serves the cached provision afterwards", async () => {
    const primera = await provisionar(ajustes, almacen);
    expect(primera).toMatchObject({ ok: true, institutionId: "inst-1", configurationId: "cfg-1" });
    expect(await provisionar(ajustes, almacen)).toEqual(primera);
    expect(await pedidosA("api", "/dulvo/v1/provision")).toHaveLength(1);
    expect(institucionLocal(almacen)).toBe("inst-1");
  });

  it.each([
    ["an empty configuration id", JSON.stringify({ institutionId: "i", configurationId: "" })],
    ["a list", "[]"],
    ["broken JSON", "{"],
  ])("does not count a cached value with %s", async (_, texto) => {
    almacen.datos.set(CLAVE_PROVISION, texto);
    expect(provisionLocal(almacen)).toBeNull();
    expect(await provisionar(ajustes, almacen)).toMatchObject({ ok: true, institutionId: "inst-1" });
    expect(await pedidosA("api", "/dulvo/v1/provision")).toHaveLength(1);
  });

  it.each([
    ["no institution", { configuration_id: "c" }, "inesperado"],
    ["a numeric configuration", { institution_id: "i", configuration_id: 4 }, "inesperado"],
  ])("refuses an answer with %s and caches nothing", async (_, cuerpo, clase) => {
    await nube.ruta("api", "POST", "/dulvo/v1/provision", { cuerpo });
    expect(await provisionar(ajustes, almacen)).toMatchObject({ ok: false, clase });
    expect(almacen.datos.size).toBe(0);
  });

  it("returns the request's failure and keeps working when storage refuses to write", async () => {
    await nube.ruta("api", "POST", "/dulvo/v1/provision", { estado: 503, veces: 1 });
    expect(await provisionar(ajustes, almacen)).toMatchObject({ ok: false, clase: "servidor" });
    const lleno: Almacen = {
      getItem: () => null,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    expect(await provisionar(ajustes, lleno)).toMatchObject({ ok: true, configurationId: "cfg-1" });
  });
});

describe("the widget appearance", () => {
  beforeEach(async () => {
    await provisionar(ajustes, almacen);
  });

  it("reads the account's appearance when it has styles", async () => {
    await nube.ruta("api", "GET", "/dulvo/v1/widget", {
      cuerpo: { greeting: "Buenas", agent_name: 3, styles: { color: "#000" } },
    });
    expect(await leerApariencia(ajustes, "cfg-1", nube.origenes.bandeja)).toEqual({
      ok: true,
      saludo: "Buenas",
      nombreAgente: "",
      estilos: { color: "#000" },
    });
    expect(await pedidosA("bandeja", "/widget/init")).toEqual([]);
  });

  it.each([
    ["a refusal", { estado: 401 }],
    ["styles as a list", { cuerpo: { styles: [] } }],
  ])("falls back to the public read without a token after %s", async (_, conmutador) => {
    await nube.ruta("api", "GET", "/dulvo/v1/widget", conmutador);
    expect(await leerApariencia(ajustes, "cfg-1", nube.origenes.bandeja)).toMatchObject({
      ok: true,
      saludo: "Hola",
      estilos: { color: "#123456" },
    });
    const [publica] = await pedidosA("bandeja", "/widget/init");
    expect(publica?.cabeceras).not.toHaveProperty("authorization");
    expect(JSON.parse(publica!.cuerpo)).toEqual({ configurationId: "cfg-1" });
  });

  it.each([
    ["no network", { colgar: true }, "sin_red"],
    ["a server failure", { estado: 502 }, "servidor"],
  ])("does not fall back after %s", async (_, conmutador, clase) => {
    await nube.ruta("api", "GET", "/dulvo/v1/widget", conmutador);
    const corto = { ...ajustes, techoMs: 300 };
    expect(await leerApariencia(corto, "cfg-1", nube.origenes.bandeja)).toMatchObject({ ok: false, clase });
    expect(await pedidosA("bandeja", "/widget/init")).toEqual([]);
  });

  it.each([
    [
      "refused",
      { estado: 404, cuerpo: { detail: "no" } },
      "rechazado",
      "El servidor del widget no aceptó la lectura (404: no).",
    ],
    [
      "failing",
      { estado: 500, cuerpo: { message: "caído" } },
      "servidor",
      "El servidor del widget falló (500: caído). No es un problema de tu conexión.",
    ],
    ["without styles", { cuerpo: { greeting: "x" } }, "inesperado", undefined],
  ])("classifies a public read that is %s", async (_, conmutador, clase, motivo) => {
    await nube.ruta("api", "GET", "/dulvo/v1/widget", { estado: 403 });
    await nube.ruta("bandeja", "POST", "/widget/init", conmutador);
    const r = await leerApariencia(ajustes, "cfg-1", nube.origenes.bandeja);
    expect(r).toMatchObject({ ok: false, clase });
    if (motivo) expect(r).toMatchObject({ motivo });
  });

  it("saves only the fields given, under their wire names, and refuses an empty change without a call", async () => {
    expect(await guardarApariencia(ajustes, {})).toEqual({
      ok: false,
      clase: "rechazado",
      motivo: "No hay nada que actualizar: no se mandó ningún campo.",
    });
    expect(await pedidosA("api", "/dulvo/v1/widget")).toEqual([]);
    const r = await guardarApariencia(ajustes, { greeting: "Hola", chatName: "Tienda", widgetStyles: { a: 1 } });
    expect(r).toEqual({
      ok: true,
      configurationId: "cfg-1",
      camposActualizados: ["widget_styles", "greeting", "chat_name"],
    });
    const [p] = await pedidosA("api", "/dulvo/v1/widget");
    expect(JSON.parse(p!.cuerpo)).toEqual({ widget_styles: { a: 1 }, greeting: "Hola", chat_name: "Tienda" });
    await nube.ruta("api", "PATCH", "/dulvo/v1/widget", { cuerpo: { success: true, configuration_id: "c" } });
    expect(await guardarApariencia(ajustes, { greeting: "x" })).toMatchObject({ ok: false, clase: "inesperado" });
  });
});

describe("the widget icons", () => {
  const png = () => Promise.resolve({ ok: true as const, pngBase64: "iVBORw0KGgo=" });

  it("uploads the prepared image and removes it", async () => {
    expect(await subirIcono(ajustes, "tooltip", png)).toEqual({
      ok: true,
      tipo: "tooltip",
      url: "https://cdn.example/tooltip.png",
    });
    const [p] = await pedidosA("api", "/dulvo/v1/widget/icon");
    expect(JSON.parse(p!.cuerpo)).toEqual({ kind: "tooltip", content_base64: "iVBORw0KGgo=" });
    expect(await quitarIcono(ajustes, "icon")).toEqual({ ok: true, tipo: "icon", url: null });
  });

  it("returns a preparation failure without a call", async () => {
    const malo = () => Promise.resolve({ ok: false as const, razon: "no es una imagen" });
    expect(await subirIcono(ajustes, "icon", malo)).toEqual({ ok: false, clase: "imagen", razon: "no es una imagen" });
    expect(await pedidosA("api", "/dulvo/v1/widget/icon")).toEqual([]);
  });

  it.each([
    ["plain http", "http://cdn.example/a.png"],
    ["a quote", 'https://cdn.example/a.png"onload="x'],
    ["a tag", "https://cdn.example/<b>.png"],
    ["white space", "https://cdn.example/a b.png"],
  ])("refuses a returned URL with %s", async (_, url) => {
    await nube.ruta("api", "POST", "/dulvo/v1/widget/icon", { cuerpo: { success: true, kind: "icon", url } });
    expect(await subirIcono(ajustes, "icon", png)).toMatchObject({ ok: false, clase: "inesperado" });
  });

  it.each([
    ["another kind", { success: true, kind: "tooltip", url: null }],
    ["a remaining URL", { success: true, kind: "icon", url: "https://cdn.example/a.png" }],
  ])("refuses a removal answer with %s", async (_, cuerpo) => {
    await nube.ruta("api", "POST", "/dulvo/v1/widget/icon/remove", { cuerpo });
    expect(await quitarIcono(ajustes, "icon")).toMatchObject({ ok: false, clase: "inesperado" });
  });
});
