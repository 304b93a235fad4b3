import { beforeAll, describe, expect, it } from "vitest";

import { crearBase, type Base } from "../datos/base";
import { MIGRACIONES } from "../datos/migraciones";
import { migrar } from "../datos/migrar";
import { NucleoFalso } from "../datos/prueba/nucleoFalso";
import { claseError, crearPuertoOrvia, historialDe, hoyEn, type Turno } from "./puertoOrvia";

const AHORA = "2026-12-17T03:30:00.000Z";
let base: Base;
const llamadas: { comando: string; args: unknown }[] = [];

beforeAll(async () => {
  const nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?)",
    [AHORA, AHORA],
  );
  await base.execute("INSERT INTO dulvo_agente_config (agente_id, timezone, updated_at) VALUES ('a1', '-05:00', ?)", [
    AHORA,
  ]);
});

const turno = (i: number): Turno => ({
  deOrvia: i % 2 === 1,
  texto: `t${String(i)}`,
  formato: "markdown",
  conDatos: false,
});

describe("asking Orvia", () => {
  it("sends the trimmed question cut to 2,000 characters, the last 12 turns, today in the zone and UTC for an offset zone", async () => {
    const puerto = crearPuertoOrvia({
      base: () => Promise.resolve(base),
      invocar: (comando, args) => {
        llamadas.push({ comando, args });
        return Promise.resolve({ texto: "Hola", formato: "html", consultas: [{}] });
      },
      ahora: () => new Date(AHORA),
    });
    const turnos = Array.from({ length: 13 }, (_, i) => turno(i));
    const r = await puerto.preguntar("a1", `  ${"¿".repeat(2100)}  `, turnos, "s-1");
    expect(r).toEqual({ texto: "Hola", formato: "html", conDatos: true });
    const args = llamadas[0]!.args as Record<string, unknown>;
    expect(llamadas[0]!.comando).toBe("dulvo_orvia_preguntar");
    expect([...(args["pregunta"] as string)]).toHaveLength(2000);
    expect(args).toMatchObject({
      agenteId: "a1",
      zona: "UTC",
      hoy: "2026-12-17",
      accionPedida: null,
      solicitudId: "s-1",
    });
    expect(args["historial"]).toEqual(turnos.slice(1).map((t) => ({ de_orvia: t.deOrvia, texto: t.texto })));
    await puerto.cancelar("s-1");
    expect(llamadas[1]).toEqual({ comando: "dulvo_orvia_cancelar", args: { solicitudId: "s-1" } });
  });

  it.each([
    ["America/Costa_Rica", "2026-12-16"],
    ["Asia/Tokyo", "2026-12-17"],
    ["UTC", "2026-12-17"],
  ])("dates today in %s as %s", (zona, hoy) => {
    expect(hoyEn(zona, new Date(AHORA))).toBe(hoy);
  });

  it("sends no more than the last twelve turns", () => {
    expect(historialDe([turno(1)])).toEqual([{ de_orvia: true, texto: "t1" }]);
    expect(historialDe(Array.from({ length: 20 }, (_, i) => turno(i)))[0]).toEqual({ de_orvia: false, texto: "t8" });
  });

  it.each([
    ["TL_ORVIA_CANCELADA: detenida", null],
    ["TL_ORVIA_OCUPADA", "ocupada"],
    ["error: TL_ORVIA_TIEMPO_AGOTADO tras 120 s", "tiempo"],
    ["TL_ORVIA_MOTOR_NO_DISPONIBLE", "motor"],
    ["TL_ORVIA_ZONA_INVALIDA", "zona"],
    ["otra cosa", "generico"],
  ])("classes the failure %j as %j", (texto, clase) => {
    expect(claseError(texto)).toBe(clase);
    expect(claseError(new Error(texto))).toBe(clase);
  });
});
