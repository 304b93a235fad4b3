// The page's cloud port over the real schema and the fake cloud: the AI-general switch and the first agent come from
// the store, the session from its row, and a customer message always reaches the do-not-contact check.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { crearBase, type Base } from "../datos/base";
import { MIGRACIONES } from "../datos/migraciones";
import { migrar } from "../datos/migrar";
import { NucleoFalso } from "../datos/prueba/nucleoFalso";
import type { Puertos } from "../datos/puertos";
import { arrancarNubeFalsa, type NubeFalsa } from "./prueba/nubeFalsa";
import type * as Pagina from "./seguidorPagina";

const INST = "inst-1";
let nube: NubeFalsa;
let nucleo: NucleoFalso;
let base: Base;
let pagina: typeof Pagina;

beforeAll(async () => {
  nube = await arrancarNubeFalsa();
  vi.doMock("./origenes", () => ({ ORIGENES: nube.origenes }));
  pagina = await import("./seguidorPagina");
}, 30_000);

afterAll(async () => {
  vi.unstubAllGlobals();
  await nube.detener();
});

beforeEach(async () => {
  vi.stubGlobal("fetch", nube.fetch);
  await nube.control("POST", "/reiniciar");
  nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  await base.execute(
    "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
    [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
  );
  await nube.control("POST", "/bandeja", {
    conversaciones: { c1: { name: "Rita", channel: "web", automatic: true, institution_id: INST, unix_epoch: 10 } },
    mensajes: { c1: [{ _id: "m1", type: "text", role: "user", content: "no me escriban más", unix_epoch: 10 }] },
  });
});

const puertosDe = (): Puertos =>
  ({
    invocar: nucleo.invocar,
    baseMigrada: () => Promise.resolve(base),
    registrarFallo: () => undefined,
  }) as unknown as Puertos;

describe("the page's cloud port", () => {
  it.each([
    ["the AI-general switch is off", 0],
    ["there is no agent", null],
  ])("asks for no reply when %s, but reports the message to the do-not-contact check", async (_, ia) => {
    if (ia !== null) {
      await base.execute(
        "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, 'c', 'u')",
        [ia],
      );
    }
    nucleo.responderCuando(
      (l) => l.comando === "dulvo_crm_negativa_nube",
      () => Promise.resolve(null),
    );
    const puerto = pagina.puertoNubeDe(puertosDe());
    const mensaje = { _id: "m1", role: "user" as const, type: "text", content: "no me escriban más", unix_epoch: 10 };
    expect(await puerto.automatizar(INST, "c1", mensaje, null, {})).toBe(false);
    const comandos = nucleo.llamadas.map((l) => l.comando).filter((c) => c.startsWith("dulvo_") && c !== "dulvo_sql");
    expect(comandos.filter((c) => c !== "dulvo_crm_negativa_nube")).not.toContain("dulvo_tienda_nube_responder");
    expect(nucleo.llamadas.find((l) => l.comando === "dulvo_crm_negativa_nube")?.args).toEqual({
      canal: "web",
      conversacionId: "c1",
      contacto: { nombre: "Rita", telefono: "", whatsapp: "", correo: "", facebook_user_id: "", instagram_user_id: "" },
      mensaje: "no me escriban más",
    });
    expect((await nube.registro()).filter((p) => p.ruta.startsWith("/agents/save-message"))).toEqual([]);
  });

  it("with the switch on asks the store-aware command, posts its reply once and tells the core it was presented", async () => {
    await base.execute(
      "INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 1, 'c', 'u')",
    );
    nucleo.responderCuando(
      (l) => l.comando.endsWith("_nube"),
      () => Promise.resolve(null),
      5,
    );
    nucleo.responderCuando(
      (l) => l.comando === "dulvo_tienda_nube_responder",
      () => Promise.resolve({ texto: "Hola Rita", deriva: false, habilidades: [] }),
    );
    nucleo.responderCuando(
      (l) => l.comando === "dulvo_tienda_nube_presentado",
      () => Promise.resolve(null),
    );
    const puerto = pagina.puertoNubeDe(puertosDe());
    const mensaje = { _id: "m1", role: "user" as const, type: "text", content: "hola", unix_epoch: 10 };
    expect(await puerto.automatizar(INST, "c1", mensaje, null, {})).toBe(false);
    const posts = (await nube.registro()).filter((p) => p.ruta.startsWith("/agents/save-message"));
    expect(posts.map((p) => JSON.parse(p.cuerpo) as { content: string })).toMatchObject([{ content: "Hola Rita" }]);
    const estado = await nube.control<{ mensajes: Record<string, { _id: string }[]> }>("GET", "/bandeja/estado");
    const publicado = estado.mensajes.c1?.at(-1)?._id;
    expect(nucleo.llamadas.find((l) => l.comando === "dulvo_tienda_nube_presentado")?.args).toMatchObject({
      solicitud: { agenteId: "a1", institucionId: INST, conversacionId: "c1", mensajeId: publicado },
    });
  });

  it("is one port per page", () => {
    const p = puertosDe();
    expect(pagina.puertoNubeDe(p)).toBe(pagina.puertoNubeDe(p));
  });
});
