// TikTok comments answered as the page's follower will: the agent's TikTok settings and the customer's follow-up
// permission in the real core's store, the channel and the comments in the fake cloud, and the agent's text from a
// stand-in for the AI engine. The poll's clock is in the test's hand.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import type { RespuestaPrueba } from "./probar";
import type { EventoNube } from "../nube/bloquesSse";
import { arrancarNubeFalsa, type NubeFalsa } from "../nube/prueba/nubeFalsa";
import {
  posteosTikTok,
  prepararTikTok,
  puertoPlanoVacio,
  sembrarComentarios,
  type TikTokPreparado,
} from "../nube/prueba/tiktokNube";
import { SeguidorNube } from "../nube/seguidorNube";
import { leerCanalTikTok } from "../nube/tiktokCanal";
import { crearAdaptadorTikTok, type AdaptadorTikTok, type Reloj } from "../nube/tiktokComentariosAdaptador";
import { permisoTikTok } from "../nube/tiktokComentariosPermiso";
import { conTikTok } from "../nube/tiktokComentariosSeguidor";
import type { Base } from "./base";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

let nube: NubeFalsa;
let puente: PuenteReal;
let base: Base;
let t: TikTokPreparado;
let esperas: (() => void)[];
let alEventoPlano: (e: EventoNube) => void;
let adaptador: AdaptadorTikTok;
let seguidor: SeguidorNube | null;
let puertas: boolean[];

const CUENTA = "9d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
const fetchNativo = globalThis.fetch;

beforeAll(async () => {
  nube = await arrancarNubeFalsa();
  globalThis.fetch = (entrada, init) =>
    String(entrada instanceof Request ? entrada.url : entrada).startsWith("https:")
      ? nube.fetch(entrada, init)
      : fetchNativo(entrada, init);
  puente = await arrancarPuente({ esquemaCpp: true });
  base = await crearPuertos(puente.invocar).baseMigrada();
  const ahora = new Date().toISOString();
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, created_at, updated_at) VALUES ('ag-1', 'Ana', 'claude', 1, ?, ?)",
    [ahora, ahora],
  );
  await base.execute(
    "INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, updated_at) VALUES ('ag-1', 1, ?, 'comments', ?)",
    [JSON.stringify([CUENTA]), ahora],
  );
}, 60_000);
afterAll(async () => {
  globalThis.fetch = fetchNativo;
  await puente.detener();
  await nube.detener();
});

const plano = puertoPlanoVacio((alEvento) => {
  alEventoPlano = alEvento;
});
const reloj: Reloj = {
  ahora: () => Date.now(),
  esperar: (_ms, fn) => {
    esperas.push(fn);
    return () => undefined;
  },
};
const redactado: RespuestaPrueba = {
  texto: "¡Gracias! Te escribimos por privado.",
  documentos: 0,
  deriva: false,
  avisa_al_cliente: false,
  motivo: "",
  habilidades: [],
};

beforeEach(async () => {
  seguidor?.detener();
  seguidor = null;
  await nube.control("POST", "/reiniciar");
  await base.execute("DELETE FROM dulvo_sesion");
  await base.execute("DELETE FROM dulvo_crm_permisos_tiktok");
  t = await prepararTikTok(nube, base);
  await nube.control("POST", "/social/tiktok", {
    accounts: [
      {
        id: CUENTA,
        display_name: "Panadería",
        state: "connected",
        provider: "business",
        capabilities: { comments: { available: true, read: true, reply: true }, posts: { available: false } },
      },
    ],
  });
  esperas = [];
  puertas = [];
});

function seguir(): string {
  const inst = t.provision.institutionId;
  const dependencias = {
    ajustes: t.ajustes,
    provision: () => t.provision,
    institucionLocal: () => inst,
    token: t.token,
    reloj,
  };
  seguidor = new SeguidorNube({
    puerto: plano,
    institucion: inst,
    tiktok: (p) => {
      adaptador = crearAdaptadorTikTok(p, dependencias);
      return conTikTok(p, {
        adaptador,
        iaGeneral: () => Promise.resolve(true),
        agente: () => Promise.resolve({ id: "ag-1", ai_enabled: 1 }),
        permitido: async (agenteId, fila, institucionId) => {
          const abierta = await permisoTikTok(
            {
              base,
              provision: () => t.provision,
              leerCanal: (cfg, i) => leerCanalTikTok(t.ajustes, cfg, i),
            },
            agenteId,
            { conversacion: fila, institucionId },
            false,
          );
          puertas.push(abierta);
          return abierta;
        },
        redactar: () => Promise.resolve(redactado),
      });
    },
  });
  seguidor.iniciar();
  return inst;
}

const comentarioDeLaCuenta = () =>
  sembrarComentarios(nube, {
    account_id: CUENTA,
    control_version: 5,
    thread: { control_version: 5, holder: "agent", can_reply_as_person: true },
  });

describe("TikTok comments over the real store", () => {
  it("answers a pending comment within one poll with exactly one POST, though a live event races it", async () => {
    const [c] = await comentarioDeLaCuenta();
    const ruta = `/social/tiktok/agents/${t.provision.configurationId}/comments/${c!.id}/reply`;
    await nube.ruta("bandeja", "POST", ruta, { retener: true, veces: 1 });
    const inst = seguir();
    await expect.poll(async () => (await posteosTikTok(nube)).length).toBe(1);
    alEventoPlano({
      type: "new_message",
      data: { ...adaptador.mensajeTikTok(c!.conversation_id, c!.id)!, institution_id: inst },
    });
    await nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta });
    await expect.poll(() => adaptador.conversacionTikTok(c!.conversation_id)?.tiktok_control).toBe("unknown");
    esperas[0]!();
    await expect.poll(() => esperas.length).toBe(2);
    expect(await posteosTikTok(nube)).toEqual([{ institution_id: inst, text: redactado.texto, control_version: 5 }]);
  });

  it.each([
    [
      "the customer refused follow-ups",
      "INSERT INTO dulvo_crm_permisos_tiktok (nube_conversacion_id, permiso, updated_at) VALUES (?, 0, 'u')",
    ],
    ["a person answered in the app", null],
  ])("sends no automatic reply when %s", async (_, sql) => {
    const [c] = await comentarioDeLaCuenta();
    if (sql) await base.execute(sql, [c!.conversation_id]);
    else await nube.control("POST", "/tiktok/en_app", { id: c!.id });
    seguir();
    await expect.poll(() => esperas.length).toBe(1);
    // The gate has answered before anything could be sent; a comment answered in the app never reaches it.
    if (sql) await expect.poll(() => puertas.length).toBeGreaterThan(0);
    expect(puertas.every((p) => !p)).toBe(true);
    esperas[0]!();
    await expect.poll(() => esperas.length).toBe(2);
    expect(await posteosTikTok(nube)).toEqual([]);
    if (!sql) {
      expect(puertas).toEqual([]);
      expect(adaptador.conversacionTikTok(c!.conversation_id)).toMatchObject({ tiktok_control: "human" });
    }
  });

  it("sends the operator's reply as a human, and not at all on a stale version", async () => {
    const [c, d] = await sembrarComentarios(
      nube,
      { account_id: CUENTA, thread: { control_version: 1, holder: "person", can_reply_as_person: true } },
      { account_id: CUENTA, thread: { control_version: 1, holder: "person", can_reply_as_person: true } },
    );
    const inst = seguir();
    await expect.poll(() => esperas.length).toBe(1);
    const enviado = await adaptador.responderHumanoTikTok(inst, c!.conversation_id, "Hola, soy Ana", { llave: "k-1" });
    expect(enviado).toMatchObject({ error: false, envio: { estado_envio: "enviado" } });
    await nube.control("POST", "/tiktok/fallos", { respuesta: { estado: 409, error: "stale_version" } });
    const viejo = await adaptador.responderHumanoTikTok(inst, d!.conversation_id, "Otra", { llave: "k-2" });
    expect(viejo).toMatchObject({ error: true, envio: { estado_envio: "no_enviado" } });
    expect(await posteosTikTok(nube)).toEqual([
      { institution_id: inst, text: "Hola, soy Ana", control_version: 1, author: "human" },
      { institution_id: inst, text: "Otra", control_version: 1, author: "human" },
    ]);
  });
});
