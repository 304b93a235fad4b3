// The LinkedIn engine against the real core (its store and its test bench, with the fake engine as the owner's
// claude) and the fake cloud's social API over TLS.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { arrancarNubeFalsa, type NubeFalsa } from "../../nube/prueba/nubeFalsa";
import { peticionNube } from "../../nube/sesion";
import type { Base } from "../base";
import { servicioProbarDe } from "../probar";
import { deCeroConAgente } from "../prueba/deCero";
import { escenarioMotor, hogarConMotor } from "../prueba/motorFalso";
import { arrancarPuente, type PuenteReal } from "../prueba/puenteReal";
import { crearPuertos, type Puertos } from "../puertos";
import { DEJAR_PASAR } from "./cliente";
import { crearMotorLinkedIn, type MotorLinkedIn } from "./motor";

const AGENTE = "a1";
let hogar: string;
let puente: PuenteReal;
let nube: NubeFalsa;
let puertos: Puertos;
let base: Base;
let motor: MotorLinkedIn;

interface EstadoLinkedIn {
  readonly respuestas: { comment_id: string; control_version: number; text: string }[];
}

const respuestasEnviadas = async () =>
  (await nube.registro()).filter((p) => p.metodo === "POST" && /\/comments\/[^/]+\/reply/.test(p.ruta));
const registro = async (clase: string, clave: string) => {
  const [f] = await base.select<{ datos: string }>(
    "SELECT datos FROM dulvo_linkedin_local WHERE clase = ? AND clave = ?",
    [clase, clave],
  );
  return f ? (JSON.parse(f.datos) as Record<string, unknown>) : null;
};

beforeAll(async () => {
  hogar = hogarConMotor("tl-linkedin-");
  [puente, nube] = await Promise.all([arrancarPuente({ hogar }), arrancarNubeFalsa()]);
  // The bridge is plain HTTP on loopback; only the cloud's requests go to the fake over TLS.
  const nativo = globalThis.fetch;
  vi.stubGlobal("fetch", ((entrada, init) =>
    String(entrada instanceof Request ? entrada.url : entrada).startsWith("https:")
      ? nube.fetch(entrada, init)
      : nativo(entrada, init)) satisfies typeof fetch);
  puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
}, 90_000);
afterAll(async () => {
  vi.unstubAllGlobals();
  await Promise.all([puente.detener(), nube.detener()]);
  rmSync(hogar, { recursive: true, force: true });
});
beforeEach(async () => {
  await nube.control("POST", "/reiniciar");
  escenarioMotor(hogar, { modo: "guion", reglas: [], respuesta: "¡Gracias por escribir! Abrimos a las 9." });
  await deCeroConAgente(base, puertos.contenedor("enviables"), AGENTE);
  await base.execute("DELETE FROM dulvo_linkedin_local");
  await base.execute("DELETE FROM dulvo_cuenta");
  const ahora = new Date().toISOString();
  await base.execute(
    `INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at)
     VALUES ('local', 'Ana', 'ana@panaderia.test', 'Panadería', ?, 'u-1', ?, ?)`,
    [ahora, ahora, ahora],
  );
  const { access_token } = await nube.control<{ access_token: string }>("POST", "/sesion", { sub: "u-1" });
  const bandeja = {
    base: nube.origenes.bandeja,
    techoMs: 15_000,
    acceso: () => Promise.resolve({ ok: true as const, token: access_token }),
  };
  motor = crearMotorLinkedIn({
    base: puertos.baseMigrada,
    provision: () => Promise.resolve({ ok: true, institutionId: "inst-1", configurationId: "cfg-1" }),
    peticion: (metodo, ruta, cuerpo) => peticionNube(bandeja, metodo, ruta, cuerpo, DEJAR_PASAR),
    iaEncendida: () => Promise.resolve(true),
    comentario: (agenteId, mensaje, historial) =>
      servicioProbarDe(puertos).probar({ agenteId, mensaje, historial, canal: "linkedin_comment" }),
    publicacion: () => Promise.reject(new Error("sin publicaciones en estas pruebas")),
    control: () => Promise.resolve(true),
  });
  await nube.control("POST", "/linkedin/pagina", { account_id: "pg-1" });
});

const SOLO_COMENTARIOS = { comments_enabled: true, posts_enabled: false, posts_need_approval: true, posts_per_week: 0 };

describe("the LinkedIn engine against the core and the fake social API", () => {
  it("answers a pending comment once with the agent's reply and the comment's control version", async () => {
    await motor.guardar(AGENTE, "pg-1", SOLO_COMENTARIOS);
    await nube.control("POST", "/linkedin/comentario", {
      conversation_id: "h1",
      text: "¿Abren hoy?",
      control_version: 7,
    });
    await motor.vuelta();
    await motor.vuelta();
    expect(await respuestasEnviadas()).toHaveLength(1);
    const { respuestas } = await nube.control<EstadoLinkedIn>("GET", "/linkedin/estado");
    expect(respuestas).toEqual([
      expect.objectContaining({ comment_id: "c-1", control_version: 7, text: expect.stringContaining("Abrimos") }),
    ]);
    expect(await registro("respuesta", "c-1")).toMatchObject({ estado: "sent", reply_id: "r-1" });
  });

  it("leaves a person-held thread manual and unanswered", async () => {
    await motor.guardar(AGENTE, "pg-1", SOLO_COMENTARIOS);
    await nube.control("POST", "/linkedin/comentario", { conversation_id: "h1", text: "Hola", holder: "person" });
    await motor.vuelta();
    expect(await respuestasEnviadas()).toEqual([]);
    expect(await registro("hilo", "h1")).toMatchObject({ automatico: false });
  });

  it("keeps a reply whose connection dropped uncertain, and settles it on the next pass without a second send", async () => {
    await motor.guardar(AGENTE, "pg-1", SOLO_COMENTARIOS);
    await nube.control("POST", "/linkedin/comentario", { conversation_id: "h1", text: "¿Abren hoy?" });
    await nube.control("POST", "/linkedin/perder", { veces: 1 });
    await motor.vuelta();
    expect(await registro("respuesta", "c-1")).toMatchObject({ estado: "uncertain" });
    await motor.vuelta();
    expect(await registro("respuesta", "c-1")).toMatchObject({ estado: "sent", reply_id: "r-1" });
    expect(await respuestasEnviadas()).toHaveLength(1);
  });
});
