// Connecting Meta pages and social accounts as the guide's windows will: the services over the fake cloud's
// stateful routes, the session in the real core's store, and the addresses handed to the real core's URL opener,
// which the test bridge records instead of starting a browser.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { SUPABASE_PUBLICABLE } from "../nube/cuenta";
import { crearPuertoMeta, type PlataformaMeta, type PuertoMeta } from "../nube/meta";
import type { Almacen } from "../nube/provision";
import { arrancarNubeFalsa, type NubeFalsa } from "../nube/prueba/nubeFalsa";
import { crearPuertoSocial, type PuertoSocial } from "../nube/redes";
import { abridorDelShell } from "../nube/redesAutorizacion";
import { acceder, type AjustesPeticion } from "../nube/sesion";
import type { Base } from "./base";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

let nube: NubeFalsa;
let puente: PuenteReal;
let base: Base;
let carpeta: string;
let abiertos: string;
let meta: PuertoMeta;
let social: PuertoSocial;

// The bridge is plain HTTP on loopback; only the cloud's requests take the fake's TLS.
const fetchNativo = globalThis.fetch;

beforeAll(async () => {
  nube = await arrancarNubeFalsa();
  globalThis.fetch = (entrada, init) =>
    String(entrada instanceof Request ? entrada.url : entrada).startsWith("https:")
      ? nube.fetch(entrada, init)
      : fetchNativo(entrada, init);
  carpeta = mkdtempSync(join(tmpdir(), "tl-redes-"));
  abiertos = join(carpeta, "abiertos.txt");
  puente = await arrancarPuente({ abiertos, esquemaCpp: true });
  base = await crearPuertos(puente.invocar).baseMigrada();
});
afterAll(async () => {
  globalThis.fetch = fetchNativo;
  await puente.detener();
  await nube.detener();
  rmSync(carpeta, { recursive: true, force: true });
});

beforeEach(async () => {
  await nube.control("POST", "/reiniciar");
  writeFileSync(abiertos, "");
  await base.execute("DELETE FROM dulvo_sesion");
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
  const entorno = {
    base: () => Promise.resolve(base),
    hospedado: { base: nube.origenes.hospedado, clave: SUPABASE_PUBLICABLE, techoMs: 15_000 },
  };
  const acceso: AjustesPeticion["acceso"] = (f) => acceder(entorno, f);
  const ajustes = { base: nube.origenes.api, techoMs: 15_000, acceso };
  const datos = new Map<string, string>();
  const almacen: Almacen = { getItem: (k) => datos.get(k) ?? null, setItem: (k, v) => void datos.set(k, v) };
  const abrir = abridorDelShell(puente.invocar);
  meta = crearPuertoMeta({
    ajustes,
    bandeja: nube.origenes.bandeja,
    usuario: () => Promise.resolve("u-1"),
    almacen,
    abrir,
  });
  social = crearPuertoSocial({ ajustes, bandeja: { ...ajustes, base: nube.origenes.bandeja }, almacen, abrir });
});

const leidos = () =>
  readFileSync(abiertos, "utf8")
    .split("\n")
    .filter((l) => l !== "");

// What the Meta window does with a connect button: start, and open only an address that passed the checks.
async function conectar(plataforma: PlataformaMeta) {
  const inicio = await meta.iniciarOAuth(plataforma);
  if (inicio.ok) await meta.abrirEnNavegador(inicio.url);
  return inicio;
}

describe("connecting a Meta page", () => {
  it("opens the begin address with its ticket and reads connected once the cloud has the page", async () => {
    const inicio = await conectar("facebook");
    if (!inicio.ok || !inicio.idIntento) throw new Error(`no empezó: ${JSON.stringify(inicio)}`);
    expect(leidos()).toEqual([inicio.url]);
    expect(new URL(inicio.url).searchParams.get("ticket")).toMatch(/\S/);
    expect(await meta.estadoOAuth(inicio.idIntento)).toEqual({ ok: true, estado: "pendiente", motivo: null });

    await nube.control("POST", "/meta/completar", { pagina: { page_id: "p-1", page_name: "Tienda" } });
    expect(await meta.estadoOAuth(inicio.idIntento)).toEqual({ ok: true, estado: "conectado", motivo: null });
    const paginas = await meta.paginas();
    expect(paginas).toMatchObject({ ok: true, paginas: [{ pageId: "p-1", plataforma: "facebook", elegida: false }] });
    const elegidas = await meta.elegirPagina({
      plataforma: "facebook",
      pageId: "p-1",
      inbox: true,
      comentarios: false,
    });
    expect(elegidas).toMatchObject({ ok: true, paginas: [{ elegida: true, inbox: true, comentarios: false }] });
  });

  it("never opens a start address that carries a token", async () => {
    await nube.ruta("api", "POST", "/dulvo/v1/meta/oauth/start", {
      cuerpo: { authorization_url: `${nube.origenes.bandeja}/dulvo/meta/oauth/begin/?ticket=t&access_token=x` },
    });
    expect(await conectar("instagram")).toMatchObject({ ok: false, clase: "inesperado" });
    expect(leidos()).toEqual([]);
  });

  it("reads a declined takeover as the page being in another account, and dismisses a loss once", async () => {
    const inicio = await conectar("instagram");
    if (!inicio.ok || !inicio.idIntento) throw new Error("no empezó");
    await nube.control("POST", "/meta/completar", { status: "error", error_code: "takeover_declined" });
    expect(await meta.estadoOAuth(inicio.idIntento)).toEqual({ ok: true, estado: "enOtraCuenta", motivo: null });

    const { id } = await nube.control<{ id: string }>("POST", "/meta/perdida", {
      page_id: "p-9",
      platform: "instagram",
    });
    expect(await meta.paginas()).toMatchObject({ ok: true, perdidas: [{ id, pageId: "p-9" }] });
    expect(await meta.descartarPerdida(id)).toBe(true);
    expect(await meta.descartarPerdida(id)).toBe(false);
    expect(await meta.paginas()).toMatchObject({ ok: true, perdidas: [] });
  });
});

describe("connecting social accounts", () => {
  it("opens the network's begin address and keeps the one account picked of a pending choice", async () => {
    const inicio = await social.iniciar("linkedin", "es", "light");
    if (!inicio.ok || !inicio.idIntento) throw new Error(`no empezó: ${JSON.stringify(inicio)}`);
    await social.abrirEnNavegador(inicio.url);
    expect(leidos()).toEqual([inicio.url]);

    await nube.control("POST", "/social/completar", {
      eleccion: { accounts: [{ external_id: "org-1", display_name: "Uno" }, { external_id: "org-2" }] },
    });
    expect(await social.desenlace(inicio.idIntento)).toEqual({ ok: true, desenlace: "choose" });
    const lista = await social.lista();
    if (!lista.ok) throw new Error(lista.motivo);
    const [eleccion] = lista.elecciones;
    expect(eleccion?.opciones.map((o) => o.nombre)).toEqual(["Uno", "org-2"]);

    expect(await social.elegir(eleccion!.id, ["org-2"])).toEqual({
      ok: true,
      conectadas: ["org-2"],
      ocupadas: [],
      fallidas: [],
    });
    const pedido = (await nube.registro()).find((p) => p.ruta.includes("/social/connections/choices/"));
    expect(JSON.parse(pedido!.cuerpo)).toEqual({ external_ids: ["org-2"] });
    const despues = await social.lista();
    expect(despues).toMatchObject({ ok: true, elecciones: [], cuentas: [{ red: "linkedin", nombre: "org-2" }] });
    if (!despues.ok) return;
    expect(await social.desvincular(despues.cuentas[0]!.id)).toEqual({ ok: true });
    expect(await social.lista()).toMatchObject({ ok: true, cuentas: [] });
  });

  it("reports an expired choice as vencida", async () => {
    await social.iniciar("tiktok", "en", "dark");
    const { choice_id } = await nube.control<{ choice_id: string }>("POST", "/social/completar", {
      eleccion: { accounts: [{ external_id: "tt-1" }] },
    });
    await nube.control("POST", "/social/vencer", { choice_id });
    expect(await social.elegir(choice_id, ["tt-1"])).toMatchObject({ ok: false, clase: "vencida" });
  });

  it("shows the inbox's read-only listing, in which nothing can connect, when the cloud API has none", async () => {
    await nube.control("POST", "/social/oferta", { networks: null });
    expect(await social.lista()).toMatchObject({ ok: false, clase: "sin_oferta" });
    await nube.control("POST", "/social/oferta", {});
    expect(await social.provisionar()).toMatchObject({ ok: true });
    await nube.ruta("api", "GET", "/dulvo/v1/social/connections", { estado: 404 });
    const lista = await social.lista();
    expect(lista).toMatchObject({ ok: true, soloLectura: true });
    if (!lista.ok) return;
    expect(Object.keys(lista.redes)).toEqual(["linkedin", "tiktok"]);
    expect(Object.values(lista.redes).every((o) => !o.puedeConectar)).toBe(true);
  });
});
