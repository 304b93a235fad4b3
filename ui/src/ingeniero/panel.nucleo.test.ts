// The panel's conversation against the real core, with the fake engine (tests/fakes/motor.js) answering as the
// engineer: proposals applied one after the other become versions in the core's history and text in the agent,
// a proposal whose before-text changed meanwhile is refused without stopping the next one, and restoring a
// version brings the old text back.
import { readFileSync, rmSync } from "node:fs";
import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";

import type { BaseDatos } from "../datos/base";
import { deCeroConAgente } from "../datos/prueba/deCero";
import { arrancarPuente, type PuenteReal } from "../datos/prueba/puenteReal";
import { escenarioMotor, hogarConMotor } from "../datos/prueba/motorFalso";
import { crearPuertos } from "../datos/puertos";
import { crearCacheBorradores, crearPuertoIngeniero, type PuertoIngeniero } from "./puerto";
import { SesionIngeniero } from "./sesion";
import type { Turno } from "./turnos";

const AGENTE = "a1";

let hogar: string;
let puente: PuenteReal;
let base: BaseDatos;
let puerto: PuertoIngeniero;

beforeAll(async () => {
  hogar = hogarConMotor("tl-panel-ingeniero-");
  puente = await arrancarPuente({ hogar });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  await deCeroConAgente(base, puertos.contenedor("enviables"), AGENTE);
  puerto = crearPuertoIngeniero(puente.invocar);
});
afterAll(async () => {
  await puente.detener();
  rmSync(hogar, { recursive: true, force: true });
});
beforeEach(async () => {
  await puerto.guardarCharlas(AGENTE, { version: 1, charlas: [] });
  await base.execute("UPDATE dulvo_agentes SET greeting = 'Buenas.', context = 'Vendemos muebles.' WHERE id = ?", [
    AGENTE,
  ]);
});

function sesion(): SesionIngeniero {
  return new SesionIngeniero(
    {
      puerto,
      borradores: crearCacheBorradores(puerto),
      uuid: () => crypto.randomUUID(),
      ahora: () => Date.now(),
      cadaIntervalo: () => () => undefined,
      visible: () => true,
      texto: (clave) => clave,
    },
    AGENTE,
    { clave: "probar", origen: "probar", titulo: "" },
    () => [{ del_negocio: false, texto: "¿Abren el domingo?" }],
  );
}

/** Sends one free message and yields the engineer's answering turn. */
async function preguntar(s: SesionIngeniero, texto: string): Promise<Turno> {
  s.cambiarTexto(texto);
  await s.enviarLibre();
  const ultimo = s.actual.turnos.at(-1);
  if (!ultimo?.delIngeniero) throw new Error(`no answer: ${JSON.stringify(s.actual.turnos.at(-1))}`);
  return ultimo;
}

async function agente(): Promise<{ greeting: string; context: string }> {
  const [fila] = await base.select("SELECT greeting, context FROM dulvo_agentes WHERE id = ?", [AGENTE]);
  return fila as { greeting: string; context: string };
}

const estados = (s: SesionIngeniero, turnoId: string) =>
  s.actual.turnos.find((t) => t.id === turnoId)?.propuestas?.map((p) => p.estado);

it("applies two proposals as two versions, and restoring one brings its old text back", async () => {
  escenarioMotor(hogar, {
    modo: "guion",
    prosa: "Tu saludo es seco.",
    cambios: [
      { campo: "saludo", despues: "¡Hola! Soy Ana, de Muebles Sol." },
      { campo: "indicaciones", despues: "Vendemos muebles de pino." },
    ],
  });
  const s = sesion();
  await s.abrir();
  const ing = await preguntar(s, "El saludo es muy seco.");
  expect(ing.propuestas?.map((p) => [p.campo, p.antes])).toEqual([
    ["saludo", "Buenas."],
    ["indicaciones", "Vendemos muebles."],
  ]);

  await s.aplicar(null, ing.id);
  expect(estados(s, ing.id)).toEqual(["aplicada", "aplicada"]);
  expect(s.actual.error).toBeNull();
  const versiones = await puerto.historial(AGENTE);
  expect(versiones.map((v) => v.estado)).toEqual(["aplicada", "aplicada"]);
  expect(s.actual.versiones).toHaveLength(2);
  expect(await agente()).toEqual({ greeting: "¡Hola! Soy Ana, de Muebles Sol.", context: "Vendemos muebles de pino." });

  const saludo = s.actual.turnos.find((t) => t.id === ing.id)?.propuestas?.[0];
  await s.deshacer(saludo?.id ?? "");
  expect(estados(s, ing.id)).toEqual(["restaurada", "aplicada"]);
  expect(s.actual.aviso).toBe("ingeniero.aviso.restaurado");
  expect((await agente()).greeting).toBe("Buenas.");
  expect(s.actual.versiones.find((v) => v.id === saludo?.versionId)?.estado).toBe("restaurada");

  // From the history tab: the other version's before-text downloaded, then that version restored.
  const indicaciones = s.actual.turnos.find((t) => t.id === ing.id)?.propuestas?.[1]?.versionId ?? "";
  await s.descargar(indicaciones, "anterior");
  expect([s.actual.error, s.actual.aviso]).toEqual([null, "ingeniero.descargado"]);
  expect(readFileSync(s.actual.ruta ?? "", "utf8")).toBe("Vendemos muebles.");
  await s.restaurarVersion(indicaciones);
  expect(estados(s, ing.id)).toEqual(["restaurada", "restaurada"]);
  expect(await agente()).toEqual({ greeting: "Buenas.", context: "Vendemos muebles." });
  await s.guardado();
});

it("refuses the second of three proposals whose before-text changed meanwhile and still applies the third", async () => {
  escenarioMotor(hogar, {
    modo: "guion",
    prosa: "Tres cambios.",
    cambios: [
      { campo: "saludo", despues: "¡Hola!" },
      { campo: "indicaciones", despues: "Vendemos muebles de roble." },
      { campo: "mensaje_traspaso", despues: "Ya te atiende una persona." },
    ],
  });
  const s = sesion();
  await s.abrir();
  const ing = await preguntar(s, "Revisá todo.");
  expect(ing.propuestas).toHaveLength(3);

  // Someone else edits the instructions between the answer and the apply.
  await base.execute("UPDATE dulvo_agentes SET context = 'Vendemos colchones.' WHERE id = ?", [AGENTE]);
  await s.aplicar(null, ing.id);
  expect(estados(s, ing.id)).toEqual(["aplicada", "fallo", "aplicada"]);
  expect(s.actual.error).toBe("ingeniero.error.cambioAjeno");
  expect(await agente()).toEqual({ greeting: "¡Hola!", context: "Vendemos colchones." });
  const [config] = await base.select("SELECT send_to_human_message FROM dulvo_agente_config WHERE agente_id = ?", [
    AGENTE,
  ]);
  expect(config).toEqual({ send_to_human_message: "Ya te atiende una persona." });
  await s.guardado();
});
