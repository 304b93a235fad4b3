// The follower with its TikTok slot over the fake cloud's comment store: the poll hands a pending comment to the
// automatic responder, which answers it once with the comment's control version.
import { beforeEach, describe, expect, it } from "vitest";

import type { EventoNube } from "./bloquesSse";
import { conNubeYBase, type NubeFalsa } from "./prueba/nubeFalsa";
import {
  posteosTikTok,
  prepararTikTok,
  puertoPlanoVacio,
  sembrarComentarios,
  type TikTokPreparado,
} from "./prueba/tiktokNube";
import { SeguidorNube } from "./seguidorNube";
import { crearAdaptadorTikTok, type AdaptadorTikTok, type Reloj } from "./tiktokComentariosAdaptador";
import { conTikTok } from "./tiktokComentariosSeguidor";

const preparado = conNubeYBase();
let nube: NubeFalsa;
let t: TikTokPreparado;
let esperas: (() => void)[];
let abierto: boolean;
let puertas: number;
let redactados: string[];
let alEventoPlano: (e: EventoNube) => void;
let adaptador: AdaptadorTikTok | null;
let seguidor: SeguidorNube;

const plano = puertoPlanoVacio((alEvento) => {
  alEventoPlano = alEvento;
});

const reloj: Reloj = {
  ahora: () => Date.parse("2026-02-01T10:00:00Z"),
  esperar: (_ms, fn) => {
    esperas.push(fn);
    return () => undefined;
  },
};

beforeEach(async () => {
  const { nube: n, base } = preparado();
  nube = n;
  t = await prepararTikTok(nube, base);
  esperas = [];
  abierto = true;
  puertas = 0;
  redactados = [];
  adaptador = null;
});

function seguir() {
  const inst = t.provision.institutionId;
  seguidor = new SeguidorNube({
    puerto: plano,
    institucion: inst,
    tiktok: (p) => {
      adaptador = crearAdaptadorTikTok(p, {
        ajustes: t.ajustes,
        provision: () => t.provision,
        institucionLocal: () => inst,
        token: t.token,
        reloj,
      });
      return conTikTok(p, {
        adaptador,
        iaGeneral: () => Promise.resolve(true),
        agente: () => Promise.resolve({ id: "ag-1", ai_enabled: 1 }),
        permitido: () => {
          puertas += 1;
          return Promise.resolve(abierto);
        },
        redactar: (pedido) => {
          redactados.push(pedido.mensaje);
          return Promise.resolve({
            texto: "¡Gracias por escribirnos!",
            documentos: 0,
            deriva: false,
            avisa_al_cliente: false,
            motivo: "",
            habilidades: [],
          });
        },
      });
    },
  });
  seguidor.iniciar();
  return inst;
}

describe("the follower with TikTok comments", () => {
  it("answers a pending comment once with its control version, though a live event and the next poll race it", async () => {
    const [c] = await sembrarComentarios(nube, {
      control_version: 3,
      thread: { control_version: 3, holder: "agent", can_reply_as_person: true },
    });
    const ruta = `/social/tiktok/agents/${t.provision.configurationId}/comments/${c!.id}/reply`;
    await nube.control("POST", "/ruta", { servidor: "bandeja", metodo: "POST", ruta, retener: true, veces: 1 });
    const inst = seguir();
    await expect.poll(async () => (await posteosTikTok(nube)).length).toBe(1);
    // While the reply is held: the cloud's own stream names the conversation, and the next poll comes.
    alEventoPlano({
      type: "new_message",
      data: { ...adaptador!.mensajeTikTok(c!.conversation_id, c!.id)!, institution_id: inst },
    });
    esperas[0]!();
    await expect.poll(() => esperas.length).toBe(2);
    await nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta });
    await expect
      .poll(async () => (await nube.control<{ status: string }[]>("GET", "/tiktok/comentarios"))[0]!.status)
      .toBe("answered");
    esperas[1]!();
    await expect.poll(() => esperas.length).toBe(3);
    expect(await posteosTikTok(nube)).toEqual([
      { institution_id: inst, text: "¡Gracias por escribirnos!", control_version: 3 },
    ]);
    // The follower may hand the comment over more than once; only one reply leaves.
    expect(new Set(redactados)).toEqual(new Set([c!.text]));
    seguidor.detener();
  });

  it.each([
    ["answered by a person in the app", true, true],
    ["shut by the permission gate", false, false],
  ])("sends nothing for a comment %s", async (_, enApp, puerta) => {
    const [c] = await sembrarComentarios(nube, {});
    if (enApp) await nube.control("POST", "/tiktok/en_app", { id: c!.id });
    abierto = puerta;
    seguir();
    await expect.poll(() => esperas.length).toBe(1);
    await expect.poll(() => seguidor.estado.lista.tipo).toBe("listo");
    if (!puerta && !enApp) await expect.poll(() => puertas).toBeGreaterThan(0);
    esperas[0]!();
    await expect.poll(() => esperas.length).toBe(2);
    expect(await posteosTikTok(nube)).toEqual([]);
    if (enApp) {
      expect(redactados).toEqual([]);
      expect(adaptador!.conversacionTikTok(c!.conversation_id)).toMatchObject({
        automatic: false,
        tiktok_control: "human",
      });
    }
    seguidor.detener();
  });
});
