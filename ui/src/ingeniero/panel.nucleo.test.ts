// The panel's conversation against the real core, with the fake engine (tests/fakes/motor.js) answering as the
// engineer: proposals applied one after the other become versions in the core's history and text in the agent,
// a proposal whose before-text changed meanwhile is refused without stopping the next one, and restoring a
// version brings the old text back; a comparison answers through the agent with and without a proposal. A turn left
// working is taken up again by a reopened panel, and one the program died in fails as interrupted once it is back.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";

import type { BaseDatos } from "../datos/base";
import { deCeroConAgente } from "../datos/prueba/deCero";
import { arrancarPuente, type PuenteReal } from "../datos/prueba/puenteReal";
import { escenarioMotor, hasta, hogarConMotor, motoresVivos } from "../datos/prueba/motorFalso";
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
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  await deCeroConAgente(base, puertos.contenedor("enviables"), AGENTE);
  puerto = crearPuertoIngeniero(puente.invocar);
});
afterAll(async () => {
  await puente.detener();
  rmSync(hogar, { recursive: true, force: true });
});
// Every field a case's proposals touch goes back to its first value: a proposal equal to what the agent already
// holds is dropped by the core, and an answer left with nothing valid keeps its change line in the visible text.
beforeEach(async () => {
  await puerto.guardarCharlas(AGENTE, { version: 1, charlas: [] });
  await base.execute("UPDATE dulvo_agentes SET greeting = 'Buenas.', context = 'Vendemos muebles.' WHERE id = ?", [
    AGENTE,
  ]);
  // the new agent has no settings row: the first applied setting creates it
  await base.execute("DELETE FROM dulvo_agente_config WHERE agente_id = ?", [AGENTE]);
});

function sesion(p: PuertoIngeniero = puerto): SesionIngeniero {
  return new SesionIngeniero(
    {
      puerto: p,
      borradores: crearCacheBorradores(p),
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

it("compares a proposed greeting's replies through the agent today and with the change, changing nothing", async () => {
  escenarioMotor(hogar, {
    modo: "guion",
    respuesta: "Abrimos a las 9.",
    prosa: "Propongo un saludo.",
    cambios: [{ campo: "saludo", despues: "¡Hola! Soy Ana." }],
  });
  const s = sesion();
  await s.abrir();
  const ing = await preguntar(s, "El saludo es muy seco.");
  const id = ing.propuestas?.[0]?.id ?? "";
  await s.comparar(id, "¿Y mañana?");
  const p = s.actual.turnos.find((t) => t.id === ing.id)?.propuestas?.[0];
  expect([s.actual.error, p?.comparando, p?.estado]).toEqual([null, false, "pendiente"]);
  // the first reply of a conversation opens with the greeting: today's, and the proposed one
  expect(p?.comparacion).toMatchObject({
    mensaje: "¿Y mañana?",
    actual: "Buenas.\n\nAbrimos a las 9.",
    propuesta: "¡Hola! Soy Ana.\n\nAbrimos a las 9.",
  });
  expect((await agente()).greeting).toBe("Buenas.");
  await s.guardado();
});

/** A scenario whose engineer turn waits for the file `soltar`; the file `prompts` appears once the engine runs. */
function retenido(carpeta: string, cambios: unknown[]) {
  const soltar = join(carpeta, `soltar-${crypto.randomUUID()}`);
  const prompts = join(carpeta, `prompts-${crypto.randomUUID()}`);
  const escenario = {
    modo: "guion",
    prompts,
    prosa: "Lo cambié.",
    cambios,
    reglas: [{ empieza: "Sos el ingeniero del agente de atención de ", espera: soltar }],
  };
  return { escenario, soltar, corriendo: () => existsSync(prompts) };
}

it("takes up a turn left working when the panel is opened again, and shows its answer", async () => {
  const r = retenido(hogar, [{ campo: "saludo", despues: "¡Buen día! Soy Ana." }]);
  escenarioMotor(hogar, r.escenario);
  const primera = sesion();
  await primera.abrir();
  primera.cambiarTexto("El saludo es muy seco.");
  const enviado = primera.enviarLibre();
  await hasta(r.corriendo);
  await primera.guardado();
  primera.cerrar();

  const segunda = sesion();
  await segunda.abrir();
  expect([segunda.actual.fase, segunda.actual.sigueTrabajando]).toEqual(["pensando", true]);
  expect(segunda.actual.turnos.at(-1)).toMatchObject({ texto: "El saludo es muy seco.", espera: "trabajando" });

  writeFileSync(r.soltar, "");
  await enviado;
  await hasta(() => {
    segunda.alVolverVisible();
    return segunda.actual.fase === "listo";
  });
  const [dueno, ing] = segunda.actual.turnos;
  expect(dueno?.espera).toBeUndefined();
  expect(ing).toMatchObject({ delIngeniero: true, texto: "Lo cambié." });
  expect(ing?.propuestas?.map((p) => [p.campo, p.antes, p.despues, p.estado])).toEqual([
    ["saludo", "Buenas.", "¡Buen día! Soy Ana.", "pendiente"],
  ]);
  expect(segunda.actual.sigueTrabajando).toBe(false);
  await segunda.guardado();

  // The answer was saved: a third opening shows it without asking the core again.
  const tercera = sesion();
  await tercera.abrir();
  expect([tercera.actual.fase, tercera.actual.turnos.map((t) => t.texto)]).toEqual([
    "listo",
    ["El saludo es muy seco.", "Lo cambié."],
  ]);
});

it("fails a turn as interrupted when the program died while it worked", async () => {
  const carpeta = hogarConMotor("tl-panel-ingeniero-muerto-");
  const r = retenido(carpeta, [{ campo: "saludo", despues: "¡Hola!" }]);
  escenarioMotor(carpeta, r.escenario);
  const primero = await arrancarPuente({ hogar: carpeta, esquemaCpp: true });
  let segundo: PuenteReal | null = null;
  try {
    const puertos = crearPuertos(primero.invocar);
    await deCeroConAgente(await puertos.baseMigrada(), puertos.contenedor("enviables"), AGENTE);
    const antes = sesion(crearPuertoIngeniero(primero.invocar));
    await antes.abrir();
    antes.cambiarTexto("Cambiá el saludo.");
    const enviado = antes.enviarLibre();
    await hasta(r.corriendo);
    await antes.guardado();
    // The whole program goes: the page with it, then the core.
    antes.cerrar();
    await primero.matar();
    await enviado;

    segundo = await arrancarPuente({ hogar: carpeta, esquemaCpp: true });
    await crearPuertos(segundo.invocar).baseMigrada();
    const despues = sesion(crearPuertoIngeniero(segundo.invocar));
    await despues.abrir();
    await hasta(() => {
      despues.alVolverVisible();
      return despues.actual.fase === "listo";
    });
    expect(despues.actual.turnos).toHaveLength(1);
    expect(despues.actual.turnos[0]).toMatchObject({
      texto: "Cambiá el saludo.",
      espera: "fallo",
      motivo: "ingeniero.error.interrumpida",
    });
    expect(despues.actual.sigueTrabajando).toBe(false);
    await despues.guardado();
  } finally {
    // The engine the dead program left behind is let go, so that nothing outlives the test.
    writeFileSync(r.soltar, "");
    await hasta(() => motoresVivos(carpeta).length === 0);
    await segundo?.detener();
    rmSync(carpeta, { recursive: true, force: true });
  }
});
