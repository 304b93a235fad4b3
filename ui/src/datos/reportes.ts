// The scheduled reports of an agent over the store: their rows in dulvo_orvia_skill, each with its latest run, and
// the command that runs one now. Every write leaves `proxima_utc` NULL: the core's report loop computes the next run
// from the rule, the hour and the zone.

import type { BaseDatos, Transaccion } from "./base";
import type { Invocar } from "./nucleo";

export type Frecuencia = "diaria" | "semanal" | "mensual";
export const DIAS_SEMANA = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"] as const;
export type DiaSemana = (typeof DIAS_SEMANA)[number];

export interface Programacion {
  readonly frecuencia: Frecuencia;
  readonly diaSemana: DiaSemana;
  /** 1 to 28, or -1 for the last day of the month. */
  readonly diaMes: number;
  /** "HH:MM", 24-hour clock. */
  readonly hora: string;
}

export const PROGRAMACION_INICIAL: Programacion = { frecuencia: "diaria", diaSemana: "MO", diaMes: 1, hora: "18:00" };

export const MAXIMO_NOMBRE = 80;
export const MAXIMO_CONTENIDO = 1200;
const MAXIMO_ATAJO = 40;
const ULTIMO_SUFIJO = 999;

export const PROGRAMACION_INVALIDA = "programación inválida";
export const SIN_ATAJO_LIBRE = "no hay atajo libre para este nombre";

const HORA = /^([01]\d|2[0-3]):[0-5]\d$/;

function diaMesValido(d: number): boolean {
  return d === -1 || (Number.isInteger(d) && d >= 1 && d <= 28);
}

/** The recurrence rule of a schedule; an invalid one fails with "programación inválida". */
export function reglaDe(p: Programacion): string {
  if (!HORA.test(p.hora)) throw new Error(PROGRAMACION_INVALIDA);
  switch (p.frecuencia) {
    case "diaria":
      return "FREQ=DAILY";
    case "semanal":
      if (!DIAS_SEMANA.includes(p.diaSemana)) throw new Error(PROGRAMACION_INVALIDA);
      return `FREQ=WEEKLY;BYDAY=${p.diaSemana}`;
    case "mensual":
      if (!diaMesValido(p.diaMes)) throw new Error(PROGRAMACION_INVALIDA);
      return `FREQ=MONTHLY;BYMONTHDAY=${String(p.diaMes)}`;
    default:
      throw new Error(PROGRAMACION_INVALIDA);
  }
}

/** A stored rule and hour as a schedule, or null when they are not one of the three shapes this side writes. */
export function programacionDe(regla: string | null, hora: string | null): Programacion | null {
  if (regla === null || hora === null || !HORA.test(hora)) return null;
  if (regla === "FREQ=DAILY") return { ...PROGRAMACION_INICIAL, hora };
  const semanal = /^FREQ=WEEKLY;BYDAY=([A-Z]{2})$/.exec(regla);
  if (semanal) {
    const dia = semanal[1] as DiaSemana;
    return DIAS_SEMANA.includes(dia) ? { ...PROGRAMACION_INICIAL, frecuencia: "semanal", diaSemana: dia, hora } : null;
  }
  const mensual = /^FREQ=MONTHLY;BYMONTHDAY=(-1|[1-9]\d?)$/.exec(regla);
  if (mensual) {
    const dia = Number(mensual[1]);
    return diaMesValido(dia) ? { ...PROGRAMACION_INICIAL, frecuencia: "mensual", diaMes: dia, hora } : null;
  }
  return null;
}

/** A stored JSON list of strings; anything unreadable is an empty list. */
export function destinosDe(json: string | null): string[] {
  try {
    const v: unknown = JSON.parse(json ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

/** An empty zone, an offset such as "-05:00", or one this system does not know reads as "UTC". */
export function zonaNormalizada(zona: string | null | undefined): string {
  const z = (zona ?? "").trim();
  if (z === "" || z.startsWith("+") || z.startsWith("-")) return "UTC";
  try {
    new Intl.DateTimeFormat("en", { timeZone: z });
    return z;
  } catch {
    return "UTC";
  }
}

/** The shortcut a name gives before any suffix. */
export function atajoBase(nombre: string): string {
  const base = nombre
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9_-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, MAXIMO_ATAJO);
  return base === "" ? "reporte" : base;
}

/** The first shortcut of `nombre` the agent does not have: the base, then the base with "-2" up to "-999". */
export async function atajoLibre(tx: Transaccion, agenteId: string, nombre: string): Promise<string> {
  const base = atajoBase(nombre);
  const filas = await tx.select<{ atajo: string }>(
    "SELECT atajo FROM dulvo_orvia_skill WHERE agente_id = ? AND (atajo = ? OR atajo LIKE ? ESCAPE '\\')",
    [agenteId, base, base.replace(/[\\%_]/g, "\\$&") + "-%"],
  );
  const usados = new Set(filas.map((f) => f.atajo));
  if (!usados.has(base)) return base;
  for (let n = 2; n <= ULTIMO_SUFIJO; n++) {
    const candidato = `${base}-${String(n)}`;
    if (!usados.has(candidato)) return candidato;
  }
  throw new Error(SIN_ATAJO_LIBRE);
}

export interface UltimaCorrida {
  readonly estado: string;
  readonly motivo: string | null;
  readonly corridoEn: string | null;
}

export interface Reporte {
  readonly id: string;
  readonly nombre: string;
  readonly contenido: string;
  readonly activo: boolean;
  /** The stored schedule, or the defaults when it is not readable (see `programacionReconocida`). */
  readonly programacion: Programacion;
  readonly programacionReconocida: boolean;
  readonly destinoEmail: readonly string[];
  readonly destinoWhatsapp: readonly string[];
  readonly ultimaCorrida: UltimaCorrida | null;
}

export interface ReporteEditado {
  readonly nombre: string;
  readonly contenido: string;
  readonly programacion: Programacion;
  readonly destinoEmail: readonly string[];
  readonly destinoWhatsapp: readonly string[];
}

export interface ResultadoCorrida {
  readonly estado: string;
  readonly motivo: string;
}

export interface PuertoReportes {
  listar(agenteId: string): Promise<Reporte[]>;
  crear(agenteId: string, r: ReporteEditado): Promise<string>;
  actualizar(agenteId: string, id: string, r: ReporteEditado): Promise<void>;
  activar(agenteId: string, id: string, activo: boolean): Promise<void>;
  borrar(agenteId: string, id: string): Promise<void>;
  correr(agenteId: string, skillId: string): Promise<ResultadoCorrida>;
}

type FilaReporte = {
  id: string;
  nombre: string;
  contenido: string;
  activo: number;
  regla_rrule: string | null;
  hora_local: string | null;
  destino_email: string | null;
  destino_whatsapp: string | null;
  c_estado: string | null;
  c_motivo: string | null;
  c_corrido_en: string | null;
};

// The latest run of each report: newest created_at, then a run that ran before one that did not, then the latest
// scheduled time (none counts as the far future), then the greatest id.
const LISTAR = `
SELECT s.id, s.nombre, s.contenido, s.activo, s.regla_rrule, s.hora_local, s.destino_email, s.destino_whatsapp,
       c.estado AS c_estado, c.motivo AS c_motivo, c.corrido_en AS c_corrido_en
FROM dulvo_orvia_skill s
LEFT JOIN dulvo_orvia_corrida c ON c.id = (
  SELECT c2.id FROM dulvo_orvia_corrida c2 WHERE c2.skill_id = s.id
  ORDER BY c2.created_at DESC, (c2.corrido_en IS NULL) ASC, COALESCE(c2.programado_para, '9999') DESC, c2.id DESC
  LIMIT 1)
WHERE s.agente_id = ? AND s.regla_rrule IS NOT NULL
ORDER BY s.created_at, s.rowid`;

function recortar(texto: string, maximo: number): string {
  return [...texto.trim()].slice(0, maximo).join("");
}

export interface DependenciasReportes {
  readonly base: () => Promise<BaseDatos>;
  readonly invocar: Invocar;
  readonly ahora: () => string;
  readonly nuevoId: () => string;
}

async function zonaDelAgente(tx: Transaccion, agenteId: string): Promise<string> {
  const [f] = await tx.select<{ timezone: string | null }>(
    "SELECT timezone FROM dulvo_agente_config WHERE agente_id = ?",
    [agenteId],
  );
  return zonaNormalizada(f?.timezone);
}

export function crearPuertoReportes(d: DependenciasReportes): PuertoReportes {
  return {
    async listar(agenteId) {
      const filas = await (await d.base()).select<FilaReporte>(LISTAR, [agenteId]);
      return filas.map((f) => {
        const p = programacionDe(f.regla_rrule, f.hora_local);
        return {
          id: f.id,
          nombre: f.nombre,
          contenido: f.contenido,
          activo: f.activo === 1,
          programacion: p ?? PROGRAMACION_INICIAL,
          programacionReconocida: p !== null,
          destinoEmail: destinosDe(f.destino_email),
          destinoWhatsapp: destinosDe(f.destino_whatsapp),
          ultimaCorrida:
            f.c_estado === null ? null : { estado: f.c_estado, motivo: f.c_motivo, corridoEn: f.c_corrido_en },
        };
      });
    },
    async crear(agenteId, r) {
      const regla = reglaDe(r.programacion);
      const base = await d.base();
      return base.transaction(async (tx) => {
        const id = d.nuevoId();
        const ahora = d.ahora();
        await tx.execute(
          `INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, descripcion, contenido, activo, regla_rrule,
             hora_local, zona_iana, proxima_utc, destino_email, destino_whatsapp, created_at, updated_at)
           VALUES (?, ?, ?, ?, '', ?, 1, ?, ?, ?, NULL, ?, ?, ?, ?)`,
          [
            id,
            agenteId,
            await atajoLibre(tx, agenteId, r.nombre),
            recortar(r.nombre, MAXIMO_NOMBRE),
            recortar(r.contenido, MAXIMO_CONTENIDO),
            regla,
            r.programacion.hora,
            await zonaDelAgente(tx, agenteId),
            JSON.stringify(r.destinoEmail),
            JSON.stringify(r.destinoWhatsapp),
            ahora,
            ahora,
          ],
        );
        return id;
      });
    },
    async actualizar(agenteId, id, r) {
      const regla = reglaDe(r.programacion);
      const base = await d.base();
      await base.transaction(async (tx) => {
        const ahora = d.ahora();
        await tx.execute(
          `UPDATE dulvo_orvia_skill SET nombre = ?, contenido = ?, regla_rrule = ?, hora_local = ?, zona_iana = ?,
             proxima_utc = NULL, ultimo_disparo = ?, destino_email = ?, destino_whatsapp = ?, updated_at = ?
           WHERE id = ? AND agente_id = ?`,
          [
            recortar(r.nombre, MAXIMO_NOMBRE),
            recortar(r.contenido, MAXIMO_CONTENIDO),
            regla,
            r.programacion.hora,
            await zonaDelAgente(tx, agenteId),
            ahora,
            JSON.stringify(r.destinoEmail),
            JSON.stringify(r.destinoWhatsapp),
            ahora,
            id,
            agenteId,
          ],
        );
      });
    },
    async activar(agenteId, id, activo) {
      const ahora = d.ahora();
      await (
        await d.base()
      ).execute(
        `UPDATE dulvo_orvia_skill SET activo = ?, proxima_utc = NULL,
           ultimo_disparo = CASE WHEN ? = 1 THEN ? ELSE ultimo_disparo END, updated_at = ?
         WHERE id = ? AND agente_id = ?`,
        [activo ? 1 : 0, activo ? 1 : 0, ahora, ahora, id, agenteId],
      );
    },
    async borrar(agenteId, id) {
      await (await d.base()).execute("DELETE FROM dulvo_orvia_skill WHERE id = ? AND agente_id = ?", [id, agenteId]);
    },
    async correr(agenteId, skillId) {
      const r = (await d.invocar("dulvo_reporte_correr", { agenteId, skillId })) as Partial<ResultadoCorrida> | null;
      return {
        estado: typeof r?.estado === "string" ? r.estado : "",
        motivo: typeof r?.motivo === "string" ? r.motivo : "",
      };
    },
  };
}
