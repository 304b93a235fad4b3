// The reports port on the real schema (the page's migrations over an in-memory SQLite).
import { beforeAll, beforeEach, describe, expect, it } from "vitest";

import { crearBase, type Base } from "./base";
import { MIGRACIONES } from "./migraciones";
import { migrar } from "./migrar";
import { NucleoFalso } from "./prueba/nucleoFalso";
import {
  atajoBase,
  crearPuertoReportes,
  destinosDe,
  PROGRAMACION_INICIAL,
  programacionDe,
  reglaDe,
  zonaNormalizada,
  type Programacion,
  type PuertoReportes,
  type ReporteEditado,
} from "./reportes";

const AHORA = "2026-12-17T10:00:00.000Z";
let base: Base;
let reloj: string;
let ids: number;
let corridas: unknown[];
let reportes: PuertoReportes;

beforeAll(async () => {
  const nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  reportes = crearPuertoReportes({
    base: () => Promise.resolve(base),
    invocar: (comando, args) => {
      corridas.push({ comando, args });
      return Promise.resolve({ estado: "ok", motivo: "" });
    },
    ahora: () => reloj,
    nuevoId: () => `r${String(++ids)}`,
  });
});
beforeEach(async () => {
  reloj = AHORA;
  ids = 0;
  corridas = [];
  await base.execute("DELETE FROM dulvo_agentes");
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?)",
    [AHORA, AHORA],
  );
  await base.execute("INSERT INTO dulvo_agente_config (agente_id, timezone, updated_at) VALUES ('a1', '-05:00', ?)", [
    AHORA,
  ]);
});

const editado = (cambios: Partial<ReporteEditado> = {}): ReporteEditado => ({
  nombre: "Resumen del día",
  contenido: "Mensajes recibidos y pendientes",
  programacion: PROGRAMACION_INICIAL,
  destinoEmail: ["dueno@negocio.test"],
  destinoWhatsapp: [],
  ...cambios,
});

async function fila(id: string): Promise<Record<string, unknown>> {
  const [f] = await base.select("SELECT * FROM dulvo_orvia_skill WHERE id = ?", [id]);
  return f!;
}

describe("schedules", () => {
  const p = (c: Partial<Programacion>): Programacion => ({ ...PROGRAMACION_INICIAL, ...c });
  it.each([
    { p: p({}), regla: "FREQ=DAILY" },
    { p: p({ frecuencia: "semanal", diaSemana: "FR" }), regla: "FREQ=WEEKLY;BYDAY=FR" },
    { p: p({ frecuencia: "mensual", diaMes: 28 }), regla: "FREQ=MONTHLY;BYMONTHDAY=28" },
    { p: p({ frecuencia: "mensual", diaMes: -1 }), regla: "FREQ=MONTHLY;BYMONTHDAY=-1" },
  ])("writes $regla and reads it back", ({ p: prog, regla }) => {
    expect(reglaDe(prog)).toBe(regla);
    expect(programacionDe(regla, prog.hora)).toEqual(prog);
  });

  it.each([
    p({ hora: "24:00" }),
    p({ hora: "9:00" }),
    p({ frecuencia: "mensual", diaMes: 31 }),
    p({ frecuencia: "mensual", diaMes: 0 }),
    p({ frecuencia: "semanal", diaSemana: "XX" as "MO" }),
  ])("refuses to write %j", (prog) => {
    expect(() => reglaDe(prog)).toThrow("programación inválida");
  });

  it.each([
    ["FREQ=MONTHLY;BYMONTHDAY=30", "08:00"],
    ["FREQ=MONTHLY;BYMONTHDAY=-2", "08:00"],
    ["FREQ=WEEKLY;BYDAY=MO,TU", "08:00"],
    ["FREQ=HOURLY", "08:00"],
    ["FREQ=DAILY", "25:00"],
    ["FREQ=DAILY", null],
  ])("reads %s at %s as unrecognised", (regla, hora) => {
    expect(programacionDe(regla, hora)).toBeNull();
  });

  it.each([
    ["", "UTC"],
    ["-05:00", "UTC"],
    ["+02:00", "UTC"],
    ["Marte/Olympus", "UTC"],
    ["America/Costa_Rica", "America/Costa_Rica"],
  ])("takes the zone %j as %j", (zona, sale) => {
    expect(zonaNormalizada(zona)).toBe(sale);
  });

  it.each([
    ['["a@b.co"]', ["a@b.co"]],
    ["no es json", []],
    ['{"a":1}', []],
    [null, []],
  ])("reads the recipients %j as %j", (json, lista) => {
    expect(destinosDe(json)).toEqual(lista);
  });

  it.each([
    ["Resumen del día", "resumen-del-dia"],
    ["  ¡¡Ventas!! / Semana  ", "ventas-semana"],
    ["报告", "reporte"],
    ["x".repeat(60), "x".repeat(40)],
  ])("makes the shortcut of %j %j", (nombre, atajo) => {
    expect(atajoBase(nombre)).toBe(atajo);
  });
});

describe("the reports port", () => {
  it("creates a report with its shortcut, rule, the agent's zone normalised and no next run; a second gets -2", async () => {
    const id = await reportes.crear("a1", editado());
    expect(await fila(id)).toMatchObject({
      atajo: "resumen-del-dia",
      regla_rrule: "FREQ=DAILY",
      hora_local: "18:00",
      zona_iana: "UTC",
      proxima_utc: null,
      activo: 1,
      descripcion: "",
      destino_email: '["dueno@negocio.test"]',
      destino_whatsapp: "[]",
      created_at: AHORA,
      updated_at: AHORA,
    });
    expect((await fila(await reportes.crear("a1", editado()))).atajo).toBe("resumen-del-dia-2");
    await base.execute("UPDATE dulvo_agente_config SET timezone = 'America/Costa_Rica'");
    const otro = await reportes.crear("a1", editado({ nombre: "Otro" }));
    expect(await fila(otro)).toMatchObject({ atajo: "otro", zona_iana: "America/Costa_Rica" });
  });

  it("fails when every suffix up to 999 is taken", async () => {
    await base.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999) " +
        "INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, created_at, updated_at) " +
        "SELECT 'x' || i, 'a1', CASE WHEN i = 1 THEN 'lleno' ELSE 'lleno-' || i END, 'n', 'c', ?, ? FROM n",
      [AHORA, AHORA],
    );
    await expect(reportes.crear("a1", editado({ nombre: "Lleno" }))).rejects.toThrow(
      "no hay atajo libre para este nombre",
    );
  });

  it("trims and cuts the name and the content", async () => {
    const id = await reportes.crear("a1", editado({ nombre: `  ${"n".repeat(90)} `, contenido: "c".repeat(1300) }));
    const f = await fila(id);
    expect(f["nombre"]).toHaveLength(80);
    expect(f["contenido"]).toHaveLength(1200);
  });

  it("an edit clears the next run and marks the change time; switching on marks it, switching off does not", async () => {
    const id = await reportes.crear("a1", editado());
    await base.execute("UPDATE dulvo_orvia_skill SET proxima_utc = '2026-12-18T00:00:00Z' WHERE id = ?", [id]);
    reloj = "2026-12-17T11:00:00.000Z";
    await reportes.actualizar(
      "a1",
      id,
      editado({ programacion: { ...PROGRAMACION_INICIAL, frecuencia: "semanal", diaSemana: "MO", hora: "07:30" } }),
    );
    expect(await fila(id)).toMatchObject({
      regla_rrule: "FREQ=WEEKLY;BYDAY=MO",
      hora_local: "07:30",
      proxima_utc: null,
      ultimo_disparo: reloj,
      updated_at: reloj,
    });
    reloj = "2026-12-17T12:00:00.000Z";
    await reportes.activar("a1", id, false);
    expect(await fila(id)).toMatchObject({ activo: 0, ultimo_disparo: "2026-12-17T11:00:00.000Z", updated_at: reloj });
    reloj = "2026-12-17T13:00:00.000Z";
    await reportes.activar("a1", id, true);
    expect(await fila(id)).toMatchObject({ activo: 1, proxima_utc: null, ultimo_disparo: reloj });
    // Another agent's id changes nothing.
    await reportes.borrar("a2", id);
    expect(await reportes.listar("a1")).toHaveLength(1);
    await reportes.borrar("a1", id);
    expect(await reportes.listar("a1")).toEqual([]);
  });

  it("lists in creation order with the latest run, an unreadable rule as the defaults, bad recipients as none", async () => {
    const a = await reportes.crear("a1", editado({ nombre: "Uno" }));
    reloj = "2026-12-17T10:00:01.000Z";
    const b = await reportes.crear("a1", editado({ nombre: "Dos" }));
    await base.execute(
      "UPDATE dulvo_orvia_skill SET regla_rrule = 'FREQ=MONTHLY;BYMONTHDAY=30', hora_local = '09:00' WHERE id = ?",
      [b],
    );
    const corrida = (id: string, creada: string, corrido: string | null, programado: string | null, estado = "ok") =>
      base.execute(
        "INSERT INTO dulvo_orvia_corrida (id, skill_id, estado, motivo, corrido_en, programado_para, created_at) VALUES (?, ?, ?, NULL, ?, ?, ?)",
        [id, a, estado, corrido, programado, creada],
      );
    await corrida("c1", "2026-12-10", "2026-12-10T18:00", "2026-12-10T18:00");
    // Same creation time: the one that ran wins over the one that did not.
    await corrida("c2", "2026-12-12", null, null, "saltado");
    await corrida("c3", "2026-12-12", "2026-12-12T18:00", "2026-12-12T18:00", "fallo");
    const lista = await reportes.listar("a1");
    expect(lista.map((r) => r.nombre)).toEqual(["Uno", "Dos"]);
    expect(lista[0]!.ultimaCorrida).toEqual({ estado: "fallo", motivo: null, corridoEn: "2026-12-12T18:00" });
    expect(lista[1]).toMatchObject({
      programacionReconocida: false,
      programacion: PROGRAMACION_INICIAL,
      ultimaCorrida: null,
    });
  });

  it("runs a report now through the core command", async () => {
    expect(await reportes.correr("a1", "r9")).toEqual({ estado: "ok", motivo: "" });
    expect(corridas).toEqual([{ comando: "dulvo_reporte_correr", args: { agenteId: "a1", skillId: "r9" } }]);
  });
});
