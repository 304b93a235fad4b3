// The send intentions of team replies against the real core: the encrypted store, its transactions, and a restart
// of the program between a request and its answer.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { K7_NUBE_URL } from "../nube/bandeja";
import { responderNube } from "../nube/clienteBandeja";
import { crearEnvios, type IntencionEnvio } from "../nube/envios";
import { RespondedorEquipo } from "../nube/enviosResponder";
import { crearBase, type BaseDatos } from "./base";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

const INST = "inst-1";
const fetchReal = globalThis.fetch;

let hogar: string;
let puente: PuenteReal;

const arrancar = async () => {
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  return crearPuertos(puente.invocar).baseMigrada;
};

/** The stored document as another connection reads it: only what was committed. */
const tabla = async (): Promise<unknown> => {
  const filas = (await puente.invocar("dulvo_db_select", {
    sql: "SELECT contenido FROM dulvo_envios_pendientes WHERE id = 'local'",
    params: [],
  })) as { contenido: string }[];
  return filas[0] ? JSON.parse(filas[0].contenido) : null;
};

/** The cloud's requests are scripted; the bridge's own traffic goes through. */
function nubeGuionada(contestar: (cuerpo: Record<string, unknown>) => Promise<Response>) {
  const cuerpos: Record<string, unknown>[] = [];
  vi.stubGlobal("fetch", (url: string, init?: RequestInit) => {
    if (!url.startsWith(K7_NUBE_URL)) return fetchReal(url, init);
    const cuerpo = JSON.parse(init?.body as string) as Record<string, unknown>;
    cuerpos.push(cuerpo);
    return contestar(cuerpo);
  });
  return cuerpos;
}

const respondedor = (base: () => Promise<BaseDatos>) => {
  const envios = crearEnvios({ base, almacen: null });
  return {
    envios,
    r: new RespondedorEquipo({
      envios,
      enviar: (i, c, texto, o) => responderNube(i, c, texto, { ...o, token: () => Promise.resolve("tok") }),
    }),
  };
};

const pedido = (texto: string) => ({
  institucion: INST,
  conversacion: { id: "c1", channel: "facebook" as const },
  texto,
});

beforeAll(() => {
  hogar = mkdtempSync(join(tmpdir(), "tl-envios-"));
});
afterEach(() => vi.unstubAllGlobals());
afterAll(async () => {
  await puente.detener();
  rmSync(hogar, { recursive: true, force: true });
});

describe("team replies against the real store", () => {
  it("keep concurrent changes from two handles, each in one transaction", async () => {
    const baseMigrada = await arrancar();
    await baseMigrada();
    const otra = crearBase(puente.invocar);
    const a = crearEnvios({ base: baseMigrada, almacen: null });
    const b = crearEnvios({ base: () => Promise.resolve(otra), almacen: null });
    const i = (llave: string, contenido: string): IntencionEnvio => ({
      llave,
      conversacionId: "c9",
      contenido,
      estado: "sin_confirmar",
      reintentoPermitido: false,
    });
    const hechos = await Promise.all([
      a.registrar(INST, i("k1", "uno")),
      b.registrar(INST, i("k2", "dos")),
      a.registrar(INST, i("k3", "tres")),
      b.registrar(INST, i("k4", "cuatro")),
    ]);
    expect(hechos).toEqual([true, true, true, true]);
    const doc = (await tabla()) as Record<string, IntencionEnvio[]>;
    expect(doc["inst-1:c9"]!.map((x) => x.llave).sort()).toEqual(["k1", "k2", "k3", "k4"]);
    expect(await a.anotar(INST, i("k1", "uno"), "enviado")).toBe(true);
    expect(await b.olvidar(INST, i("k2", "dos"))).toBe(true);
    expect(((await tabla()) as Record<string, IntencionEnvio[]>)["inst-1:c9"]!.map((x) => x.llave).sort()).toEqual([
      "k3",
      "k4",
    ]);
    await (await baseMigrada()).execute("DELETE FROM dulvo_envios_pendientes");
  });

  it("commit the intention before the request, and after a restart in mid-request the text stays blocked", async () => {
    const { envios, r } = respondedor(crearPuertos(puente.invocar).baseMigrada);
    let visto: unknown = undefined;
    const cuerpos = nubeGuionada(async () => {
      visto = await tabla();
      // The program ends while the cloud has the request: its answer is never read.
      await puente.detener();
      throw new Error("la conexión se cerró");
    });
    expect(await r.responder(pedido("Hola"))).toEqual({ ok: false });
    expect(cuerpos).toHaveLength(1);
    expect(visto).toEqual({
      "inst-1:c1": [
        {
          llave: cuerpos[0]!.client_message_id,
          conversacionId: "c1",
          contenido: "Hola",
          estado: "sin_confirmar",
          reintentoPermitido: false,
          fecha: expect.any(String) as string,
        },
      ],
    });
    expect(envios.cargado()).toBe(true);

    const baseMigrada = await arrancar();
    const despues = respondedor(baseMigrada);
    expect(await despues.envios.cargar()).toBe(true);
    expect(despues.envios.bloqueado(INST, "c1", "Hola")).toBe(true);
    expect(await despues.r.responder(pedido("Hola"))).toEqual({ ok: false });
    expect(cuerpos).toHaveLength(1);
  });

  it("after a proven refusal sends again under the same key, and a proven send empties the store", async () => {
    await (await crearPuertos(puente.invocar).baseMigrada()).execute("DELETE FROM dulvo_envios_pendientes");
    const { r } = respondedor(crearPuertos(puente.invocar).baseMigrada);
    let estado = 502;
    const cuerpos = nubeGuionada((c) =>
      Promise.resolve(
        Response.json(
          estado === 502
            ? {
                client_message_id: c.client_message_id,
                estado_envio: "no_enviado",
                reintento_permitido: true,
                error: "x",
              }
            : { client_message_id: c.client_message_id, estado_envio: "enviado", reintento_permitido: false, id: "m1" },
          { status: estado },
        ),
      ),
    );
    expect(await r.responder(pedido("Chau"))).toEqual({ ok: false });
    expect(r.errorEnvio).toBe("no_enviado");
    estado = 200;
    expect(await r.responder(pedido("Chau"))).toMatchObject({ ok: true });
    expect(cuerpos[1]!.client_message_id).toBe(cuerpos[0]!.client_message_id);
    expect(await tabla()).toEqual({});
  });
});
