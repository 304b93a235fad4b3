// An engineer turn against the real core, with the fake engine (tests/fakes/motor.js linked as the owner's
// ~/.local/bin/claude): a turn with a PDF, a text and an image answers the engineer's record, a second request is
// refused while it runs, and its state reads "listo" after it, also from a fresh program over the same data.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";

import type { ArgumentosComando, ValorJson } from "./nucleo";
import { deCeroConAgente } from "./prueba/deCero";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { escenarioMotor, fallo, hasta, hogarConMotor, motoresVivos } from "./prueba/motorFalso";
import { crearPuertos } from "./puertos";

const AGENTE = "a1";
const PDF = resolve(__dirname, "../../../tests/fixtures/documentos/pdf/libreoffice.pdf");
const CLAVES = ["texto", "propuestas", "leidos", "incompleto", "contradicciones", "preguntas", "sin_leer", "prueba"];

let hogar: string;
let puente: PuenteReal;

/** The file's whole lines: the fake engine may be halfway through writing its next one. */
function lineas(ruta: string): string[] {
  if (!existsSync(ruta)) return [];
  const texto = readFileSync(ruta, "utf8");
  return texto
    .slice(0, texto.lastIndexOf("\n") + 1)
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => JSON.parse(l) as string);
}

function pregunta(id: string, adjuntos: ValorJson[] = []): ArgumentosComando {
  return {
    agenteId: AGENTE,
    reclamo: "¿Por qué saluda tan largo?",
    conversacion: [],
    historial: [],
    solicitudId: id,
    adjuntos,
  };
}

beforeAll(async () => {
  hogar = hogarConMotor("tl-ingeniero-");
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  const base = await puertos.baseMigrada();
  await deCeroConAgente(base, puertos.contenedor("enviables"), AGENTE);
});
afterAll(async () => {
  await puente.detener();
  rmSync(hogar, { recursive: true, force: true });
});

it("answers a turn with three attachments, refuses another meanwhile and keeps its outcome across a restart", async () => {
  const prompts = join(hogar, "prompts.jsonl");
  const imagenes = join(hogar, "imagenes.jsonl");
  const seguir = join(hogar, "seguir");
  escenarioMotor(hogar, {
    modo: "guion",
    prompts,
    imagenes,
    prosa: "Tu saludo es largo.",
    cambios: [{ campo: "saludo", despues: "¡Hola!" }],
    reglas: [{ contiene: "══ TU TAREA AHORA ══", espera: seguir }],
  });
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Array<number>(64).fill(0x70)];
  const txt = [...Buffer.from("Los envíos a Quilmes cuestan 500 pesos y salen los martes y los jueves.")];
  const adjuntos: ValorJson[] = [
    { nombre: "informe.pdf", mime: "application/pdf", bytes: [...readFileSync(PDF)] },
    { nombre: "nota.txt", mime: "text/plain", bytes: txt },
    { nombre: "foto.png", mime: "image/png", bytes: png },
  ];
  const estado = (id: string) => puente.invocar("dulvo_ingeniero_turno_estado", { agenteId: AGENTE, solicitudId: id });

  const turno = puente.invocar("dulvo_ingeniero_preguntar", pregunta("turno-1", adjuntos));
  try {
    // The engine holds its answer until the test lets it go.
    await hasta(() => lineas(prompts).length === 1);
    expect(await estado("turno-1")).toMatchObject({ estado: "trabajando" });
    expect(await fallo(puente.invocar("dulvo_ingeniero_preguntar", pregunta("turno-2")))).toBe("TL_ING_OCUPADA");
    expect(await estado("turno-2")).toEqual({ estado: "fallo", respuesta: null, codigo: "TL_ING_OCUPADA" });
  } finally {
    writeFileSync(seguir, "\n");
  }
  const r = JSON.parse((await turno) as string) as Record<string, unknown>;
  expect(Object.keys(r)).toEqual(CLAVES);
  expect(r["texto"]).toBe("Tu saludo es largo.");
  expect(r["propuestas"]).toMatchObject([{ campo: "saludo", despues: "¡Hola!" }]);
  expect((r["leidos"] as string[]).slice(-3)).toEqual([
    "informe.pdf (adjunto)",
    "nota.txt (adjunto)",
    "foto.png (adjunto)",
  ]);
  expect(lineas(imagenes)).toEqual([`imagenes=image/png:${png.length}`]);
  expect(await estado("turno-1")).toMatchObject({ estado: "listo", codigo: "" });

  // A fresh program over the same data finds the outcome in the agent's turn file.
  await puente.detener();
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  expect(await estado("turno-1")).toMatchObject({ estado: "listo", respuesta: { texto: "Tu saludo es largo." } });
});

it("tries a change with two cases and four bench replies, and a cancel during the third reply leaves no engine running", async () => {
  const prompts = join(hogar, "probar.jsonl");
  const nunca = join(hogar, "nunca");
  const args = (id: string): ArgumentosComando => ({
    ...pregunta(id),
    modo: "probar",
    pedido: "Que salude más corto.",
    cambios: [{ campo: "saludo", despues: "¡Hola!" }],
  });
  escenarioMotor(hogar, { modo: "guion", prompts, respuesta: "Abrimos a las 9." });
  const r = JSON.parse((await puente.invocar("dulvo_ingeniero_preguntar", args("probar-1"))) as string) as {
    prueba: { casos: unknown[]; cumple: boolean | null };
  };
  expect(r.prueba.casos).toHaveLength(2);
  expect(r.prueba.cumple).toBe(true);
  const dados = lineas(prompts);
  expect(dados.filter((p) => p.includes("Vas a PROBAR en el simulador"))).toHaveLength(1);
  const veredicto = (p: string) => p.includes("EL RESULTADO DE LA PRUEBA");
  expect(dados.filter((p) => !veredicto(p) && (p.includes("¿Abren hoy?") || p.includes("¿Y mañana?")))).toHaveLength(4);
  expect(dados.filter(veredicto)).toHaveLength(1);

  // The contrary case's first reply is the third bench reply: the engine holds it until cancelled.
  rmSync(prompts);
  escenarioMotor(hogar, {
    modo: "guion",
    prompts,
    respuesta: "Abrimos a las 9.",
    reglas: [{ contiene: "¿Y mañana?", espera: nunca }],
  });
  const probando = puente.invocar("dulvo_ingeniero_preguntar", args("probar-2"));
  await hasta(() => lineas(prompts).some((p) => p.includes("¿Y mañana?")));
  expect(await puente.invocar("dulvo_ingeniero_cancelar", { solicitudId: "probar-2" })).toBe(true);
  expect(await fallo(probando)).toBe("TL_ING_CANCELADA");
  expect(motoresVivos(hogar)).toEqual([]);
});
