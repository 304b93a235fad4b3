// The owner's assistants against the real core, Orvia's questions and the LinkedIn drafts: the test bridge's
// dispatcher, a real store and the fake engine (tests/fakes/motor.js linked as the owner's ~/.local/bin/claude, where
// the core looks for the engine).
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import type { ValorJson } from "../datos/nucleo";
import { escenarioMotor, hogarConMotor } from "../datos/prueba/motorFalso";
import { arrancarPuente, type PuenteReal } from "../datos/prueba/puenteReal";
import { crearPuertos } from "../datos/puertos";
import { crearPuertoReportes, PROGRAMACION_INICIAL, type ReporteEditado } from "../datos/reportes";
import { claseError, crearPuertoOrvia } from "./puertoOrvia";

let hogar: string;
let puente: PuenteReal;
let base: Base;

function escenario(e: Record<string, unknown>): void {
  escenarioMotor(hogar, { modo: "orvia", ...e });
}

beforeAll(async () => {
  hogar = hogarConMotor("tl-orvia-");
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  base = await crearPuertos(puente.invocar).baseMigrada();
  const hora = new Date().toISOString();
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Panadería Lirio', 'claude', ?, ?)",
    [hora, hora],
  );
  await base.execute("INSERT INTO dulvo_motor_cli (cli, estado, medido_at) VALUES ('claude', 'disponible', ?)", [hora]);
});
afterAll(async () => {
  await puente.detener();
  rmSync(hogar, { recursive: true, force: true });
});

const pregunta = (solicitudId: string, extra: Record<string, ValorJson> = {}): Record<string, ValorJson> => ({
  agenteId: "a1",
  pregunta: "¿cuántos mensajes entraron ayer?",
  historial: [{ de_orvia: false, texto: "hola" }, [true, "¡Hola! ¿Qué querés saber?"]],
  hoy: "2024-05-04",
  zona: "America/Costa_Rica",
  accionPedida: null,
  solicitudId,
  ...extra,
});

describe("asking Orvia through the core", () => {
  it("answers with the keys in their order from the queries the plan named", async () => {
    const prompts = join(hogar, "prompts.jsonl");
    escenario({
      plan: { consultas: [{ nombre: "volumen_por_dia", parametros: { desde: "2024-05-03", hasta: "2024-05-03" } }] },
      prompts,
    });
    const r = (await puente.invocar("dulvo_orvia_preguntar", pregunta("p-1"))) as Record<string, unknown>;
    expect(Object.keys(r)).toEqual(["texto", "formato", "accion", "consultas", "filas"]);
    expect(r).toEqual({
      texto: "datos:\n### volumen_por_dia\n(no hay datos en ese período)",
      formato: "markdown",
      accion: null,
      consultas: ["volumen_por_dia"],
      filas: 0,
    });
    const vistos = readFileSync(prompts, "utf8")
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l) as string);
    expect(vistos).toHaveLength(2);
    // Both turns of the history reach the planner, in either of their two shapes.
    expect(vistos[0]).toContain("══ LO QUE YA HABLARON ══\nEl dueño: hola\nVos: ¡Hola! ¿Qué querés saber?\n\n");

    // The interface's own port reads the same answer.
    const puerto = crearPuertoOrvia({
      base: () => Promise.resolve(base),
      invocar: puente.invocar,
      ahora: () => new Date(),
    });
    escenario({ respuesta: "Entraron **12**." });
    await expect(puerto.preguntar("a1", "  ¿y hoy?  ", [], "p-2")).resolves.toEqual({
      texto: "Entraron **12**.",
      formato: "markdown",
      conDatos: false,
    });
  });

  it("refuses a second question while one runs, and cancels the running one", async () => {
    const senal = join(hogar, "senal");
    execFileSync("mkfifo", [senal]);
    escenario({ senal, espera_ms: 600_000 });
    const primera = puente.invocar("dulvo_orvia_preguntar", pregunta("q-1"));
    const terminada = primera.then(
      () => "respondida",
      (e: unknown) => e,
    );
    // The engine writes its pid into the FIFO once it runs.
    const pid = Number((await readFile(senal, "utf8")).trim());
    await expect(puente.invocar("dulvo_orvia_preguntar", pregunta("q-2"))).rejects.toBe("TL_ORVIA_OCUPADA");
    await expect(puente.invocar("dulvo_orvia_cancelar", { solicitudId: "q-2" })).resolves.toBe(false);
    await expect(puente.invocar("dulvo_orvia_cancelar", { solicitudId: "q-1" })).resolves.toBe(true);
    expect(await terminada).toBe("TL_ORVIA_CANCELADA");
    expect(() => process.kill(pid, 0)).toThrow(expect.objectContaining({ code: "ESRCH" }) as Error);
    // The question is gone from the registry and the flag is free again.
    await expect(puente.invocar("dulvo_orvia_cancelar", { solicitudId: "q-1" })).resolves.toBe(false);
    rmSync(senal);
    escenario({});
    await expect(puente.invocar("dulvo_orvia_preguntar", pregunta("q-3"))).resolves.toMatchObject({ consultas: [] });
  });

  it("refuses bad arguments before anything runs", async () => {
    const sinId: Record<string, ValorJson | undefined> = { ...pregunta("x"), solicitudId: undefined };
    await expect(puente.invocar("dulvo_orvia_preguntar", sinId)).rejects.toMatch(/solicitudId/);
    await expect(puente.invocar("dulvo_orvia_cancelar", { solicitudId: 7 })).rejects.toMatch(/solicitudId/);
    await expect(puente.invocar("dulvo_orvia_preguntar", pregunta("x y"))).rejects.toBe("TL_ORVIA_SOLICITUD_INVALIDA");
    await expect(
      puente.invocar("dulvo_orvia_preguntar", pregunta("x-1", { hoy: "2024-13-01", zona: "Marte/Olympus" })),
    ).rejects.toBe("TL_ORVIA_FECHA_INVALIDA");
  });
});

describe("drafting a LinkedIn post through the core", () => {
  it("returns the draft with its keys in order and the prompt's length as the engine saw it", async () => {
    await base.execute("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'", [
      "Panadería Lirio. Pan integral cada mañana desde las 9.",
    ]);
    const prompts = join(hogar, "prompts-linkedin.jsonl");
    escenario({ respuesta: "  Pan integral cada mañana en Panadería Lirio.  ", prompts });
    const r = (await puente.invocar("dulvo_linkedin_redactar", {
      agenteId: "a1",
      tema: "",
      solicitudId: "l-1",
    })) as Record<string, unknown>;
    expect(Object.keys(r)).toEqual([
      "texto",
      "status",
      "solicitud_id",
      "documentos_total",
      "documentos_usados",
      "documentos_recortados",
      "prompt_chars",
      "recortes",
      "revision",
    ]);
    const [prompt] = readFileSync(prompts, "utf8")
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l) as string);
    expect(r).toEqual({
      texto: "Pan integral cada mañana en Panadería Lirio.",
      status: "draft",
      solicitud_id: "l-1",
      documentos_total: 0,
      documentos_usados: 0,
      documentos_recortados: false,
      prompt_chars: [...(prompt ?? "")].length,
      recortes: [],
      revision: "en_orden",
    });
    // Without a request id the core makes one.
    await expect(puente.invocar("dulvo_linkedin_redactar", { agenteId: "a1", tema: "pan" })).resolves.toMatchObject({
      solicitud_id: expect.stringMatching(/^[0-9a-f]{32}$/) as string,
    });
    await expect(
      puente.invocar("dulvo_linkedin_redactar", { agenteId: "a1", tema: "x".repeat(501), solicitudId: "l-2" }),
    ).rejects.toBe("TL_LINKEDIN_ENTRADA_INVALIDA");
  });

  it("refuses a second draft of the agent and discards one whose agent changed during the run", async () => {
    const senal = join(hogar, "senal-linkedin");
    const continuar = join(hogar, "continuar-linkedin");
    execFileSync("mkfifo", [senal, continuar]);
    escenario({ respuesta: "Pan integral cada mañana.", senal, continuar });
    const primera = puente.invocar("dulvo_linkedin_redactar", { agenteId: "a1", tema: "pan", solicitudId: "m-1" }).then(
      () => "devuelta",
      (e: unknown) => e,
    );
    await readFile(senal, "utf8");
    await expect(
      puente.invocar("dulvo_linkedin_redactar", { agenteId: "a1", tema: "pan", solicitudId: "m-2" }),
    ).rejects.toBe("TL_LINKEDIN_REDACCION_OCUPADA");
    await base.execute("UPDATE dulvo_agentes SET updated_at = 'otra' WHERE id = 'a1'");
    await writeFile(continuar, "sigue");
    expect(await primera).toBe("TL_LINKEDIN_CONFIG_CAMBIO");
  });
});

describe("sending a report now through the core", () => {
  it("answers estado, motivo and entregadoA in order and leaves the schedule as it was", async () => {
    escenario({ plan: { consultas: [] }, respuesta: "Resumen: todo en orden." });
    await base.execute("UPDATE dulvo_motor_cli SET comprobado_at = medido_at WHERE cli = 'claude'");
    await base.execute(
      "INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, regla_rrule, hora_local, zona_iana, " +
        "destino_whatsapp, ultimo_disparo, created_at, updated_at) VALUES ('r1', 'a1', 'ventas', 'Ventas', 'Totales', " +
        "'FREQ=WEEKLY;BYDAY=MO', '08:00', 'America/Costa_Rica', '[\"50688881111\"]', '2024-05-06T14:00:00.000Z', 'h', 'h')",
    );
    const r = (await puente.invocar("dulvo_reporte_correr", { agenteId: "a1", skillId: "r1" })) as Record<
      string,
      unknown
    >;
    expect(Object.keys(r)).toEqual(["estado", "motivo", "entregadoA"]);
    expect(r).toEqual({ estado: "ok", motivo: "", entregadoA: ["whatsapp:50688881111:encolado"] });
    const filas = await base.select(
      "SELECT s.ultimo_disparo, c.programado_para, c.estado FROM dulvo_orvia_skill s " +
        "JOIN dulvo_orvia_corrida c ON c.skill_id = s.id WHERE s.id = 'r1'",
    );
    expect(filas).toEqual([{ ultimo_disparo: "2024-05-06T14:00:00.000Z", programado_para: null, estado: "ok" }]);
    await expect(puente.invocar("dulvo_reporte_correr", { agenteId: "a1", skillId: "nada" })).rejects.toBe(
      "TL_REPORTE_NO_EXISTE",
    );
    await expect(puente.invocar("dulvo_reporte_correr", { agenteId: "a1" })).rejects.toMatch(/skillId/);
  });
});

describe("the interface's report and Orvia ports over the core", () => {
  // The agent's stored zone becomes a bare offset, which the core itself would refuse.
  beforeAll(async () => {
    await base.execute(
      "INSERT INTO dulvo_agente_config (agente_id, timezone, updated_at) VALUES ('a1', '-05:00', ?) " +
        "ON CONFLICT (agente_id) DO UPDATE SET timezone = excluded.timezone",
      [new Date().toISOString()],
    );
    await base.execute("UPDATE dulvo_motor_cli SET comprobado_at = medido_at WHERE cli = 'claude'");
  });

  it("creates with free shortcuts, runs one now, lists its run and marks an edit", async () => {
    const reportes = crearPuertoReportes({
      base: () => Promise.resolve(base),
      invocar: puente.invocar,
      ahora: () => new Date().toISOString(),
      nuevoId: randomUUID,
    });
    const editado: ReporteEditado = {
      nombre: "Resumen del día",
      contenido: "Las ventas de hoy",
      programacion: PROGRAMACION_INICIAL,
      destinoEmail: [],
      destinoWhatsapp: ["50688881111"],
    };
    const primero = await reportes.crear("a1", editado);
    const segundo = await reportes.crear("a1", editado);
    expect(
      await base.select(
        "SELECT atajo, regla_rrule, hora_local, zona_iana, proxima_utc, ultimo_disparo FROM dulvo_orvia_skill " +
          "WHERE atajo LIKE 'resumen%' ORDER BY created_at, rowid",
      ),
    ).toEqual(
      ["resumen-del-dia", "resumen-del-dia-2"].map((atajo) => ({
        atajo,
        regla_rrule: "FREQ=DAILY",
        hora_local: "18:00",
        zona_iana: "UTC",
        proxima_utc: null,
        ultimo_disparo: null,
      })),
    );

    escenario({ plan: { consultas: [] }, respuesta: "Resumen: todo en orden." });
    await expect(reportes.correr("a1", primero)).resolves.toEqual({ estado: "ok", motivo: "" });
    const lista = (await reportes.listar("a1")).filter((r) => r.nombre === "Resumen del día");
    expect(lista.map((r) => [r.id, r.ultimaCorrida?.estado ?? null])).toEqual([
      [primero, "ok"],
      [segundo, null],
    ]);
    expect(lista[0]?.ultimaCorrida?.corridoEn).toEqual(expect.any(String));

    await reportes.actualizar("a1", segundo, {
      ...editado,
      programacion: { ...PROGRAMACION_INICIAL, frecuencia: "mensual", diaMes: -1, hora: "07:30" },
    });
    const [editadoFila] = await base.select<{ regla_rrule: string; ultimo_disparo: string | null }>(
      "SELECT regla_rrule, ultimo_disparo FROM dulvo_orvia_skill WHERE id = ?",
      [segundo],
    );
    expect(editadoFila?.regla_rrule).toBe("FREQ=MONTHLY;BYMONTHDAY=-1");
    expect(editadoFila?.ultimo_disparo).toEqual(expect.any(String));
    await expect(reportes.correr("a1", "nada")).rejects.toBe("TL_REPORTE_NO_EXISTE");
  });

  it("asks in UTC for an offset zone, and a stopped question gives way to the next", async () => {
    const orvia = crearPuertoOrvia({
      base: () => Promise.resolve(base),
      invocar: puente.invocar,
      ahora: () => new Date(),
    });
    const hoy = new Date().toISOString().slice(0, 10);
    escenario({ plan: { consultas: [{ nombre: "volumen_por_dia", parametros: { desde: hoy, hasta: hoy } }] } });
    await expect(orvia.preguntar("a1", "¿cuántos mensajes entraron hoy?", [], "z-1")).resolves.toMatchObject({
      conDatos: true,
    });

    const senal = join(hogar, "senal-orvia");
    execFileSync("mkfifo", [senal]);
    escenario({ senal, espera_ms: 600_000 });
    const primera = orvia.preguntar("a1", "primera", [], "z-2").then(
      () => "respondida",
      (e: unknown) => claseError(e),
    );
    await readFile(senal, "utf8");
    await orvia.cancelar("z-2");
    // A cancelled question shows nothing.
    expect(await primera).toBeNull();
    rmSync(senal);
    escenario({ respuesta: "La segunda." });
    await expect(orvia.preguntar("a1", "segunda", [], "z-3")).resolves.toMatchObject({ texto: "La segunda." });
  });
});
