// The business's one agent as the store keeps it: the agent row, its persona blocks, its canvas and its
// configuration row, and which agent owns the WhatsApp channel. The core reads all of this when it composes
// replies; these ports are the interface's only writers of it.

import { conLimite, LIMITE_ESTADO_CANAL_MS } from "../marco/avance";
import type { BaseDatos, Fila, Transaccion, ValorSql } from "./base";
import type { ArchivoSubido, Documento, PuertoDocumentos } from "./documentos";
import type { EscriturasPendientes } from "./escriturasPendientes";
import { lienzoDeFila, type Lienzo } from "./lienzo";
import type { Horario } from "./lecturasConfig";
import type { Invocar } from "./nucleo";

/** The maker's web site, where the owner learns about more agents and numbers. */
export const SITIO_DEL_FABRICANTE = "https://www.belmo.com";

/** The refusal of a second live agent, as the interface says it (the store's own trigger words it differently). */
export const TEXTO_UN_AGENTE = `Tirsa Dulvo permite un agente. Para usar varios agentes y números, visite ${SITIO_DEL_FABRICANTE}`;

export const TEXTO_NOMBRE_VACIO = "El nombre del agente no puede estar vacío";

export interface Agente {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly greeting: string;
  readonly context: string;
  readonly cli: string;
  readonly cli_elegido: number;
  readonly cli_model: string | null;
  readonly ai_enabled: number;
  readonly is_active: number;
  readonly created_at: string;
  readonly updated_at: string;
  readonly deleted_at: string | null;
}

const COLUMNAS_AGENTE =
  "id, name, description, greeting, context, cli, cli_elegido, cli_model, ai_enabled, is_active, created_at, " +
  "updated_at, deleted_at";

export type Pronombre = "tú" | "vos" | "usted";
export const PRONOMBRES: readonly Pronombre[] = ["tú", "vos", "usted"];

/** The channels that may carry a hand-over message of their own. */
export const CANALES_TRASPASO = ["whatsapp", "web", "facebook", "instagram"] as const;

export interface ConfigAgente {
  readonly agente_id: string;
  readonly greeting: string;
  readonly customer_journey: string;
  readonly conditions: string;
  readonly send_to_human_message: string;
  readonly send_to_human_whatsapp_message: string;
  readonly send_to_human_email_message: string;
  readonly send_to_human_message_out_of_hours: string;
  readonly timezone: string;
  readonly pronoun_type: string;
  readonly check_response: number;
  readonly enable_follow_up: number;
  readonly send_to_human_whatsapp_number: string;
  readonly send_to_human_email: string;
  readonly cm_instructions: string;
  readonly send_to_human_message_by_channel: string;
  readonly send_to_human_message_out_of_hours_by_channel: string;
  readonly follow_up: string;
  readonly send_to_human_hours: string;
}

export const HORARIO_CERRADO = '{"enabled":false,"slots":[]}';

/** The configuration of an agent that has no row yet. */
export function configPredeterminada(agenteId: string): ConfigAgente {
  return {
    agente_id: agenteId,
    greeting: "",
    customer_journey: "",
    conditions: "",
    send_to_human_message: "",
    send_to_human_whatsapp_message: "",
    send_to_human_email_message: "",
    send_to_human_message_out_of_hours: "",
    timezone: "",
    pronoun_type: "tú",
    check_response: 0,
    enable_follow_up: 0,
    send_to_human_whatsapp_number: "[]",
    send_to_human_email: "[]",
    cm_instructions: "{}",
    send_to_human_message_by_channel: "{}",
    send_to_human_message_out_of_hours_by_channel: "{}",
    follow_up: "{}",
    send_to_human_hours: HORARIO_CERRADO,
  };
}

const COLUMNAS_CONFIG = Object.keys(configPredeterminada("")).join(", ");

export interface BloquePersona {
  readonly id: string;
  readonly agente_id: string;
  readonly kind: string;
  readonly category: string | null;
  readonly title: string | null;
  readonly content: string;
  readonly is_active: number;
  readonly source: string;
  readonly priority: number;
  readonly created_at: string;
  readonly updated_at: string;
}

const COLUMNAS_BLOQUE =
  "id, agente_id, kind, category, title, content, is_active, source, priority, created_at, updated_at";

export interface DatosTraspaso {
  readonly conditions: string;
  readonly checkResponse: boolean;
  readonly mensaje: string;
  readonly whatsappNumeros?: readonly string[];
  readonly whatsappMensaje: string;
  readonly emails?: readonly string[];
  readonly emailMensaje: string;
  readonly mensajesPorCanal?: Readonly<Record<string, string>>;
  readonly horario?: Horario;
  readonly mensajeFueraHorario: string;
  readonly mensajesFueraHorarioPorCanal?: Readonly<Record<string, string>>;
}

export interface LecturaGeneral {
  readonly context: string;
  readonly bloques: BloquePersona[];
  readonly lienzo: Lienzo;
  readonly config: ConfigAgente;
}

export interface PuertoGeneral {
  leer(agenteId: string): Promise<LecturaGeneral>;
  guardarContexto(agenteId: string, texto: string): Promise<void>;
  guardarLienzo(agenteId: string, lienzo: Lienzo): Promise<void>;
  agregarBloque(agenteId: string, kind: string | undefined, content: string, title?: string): Promise<BloquePersona>;
  reordenarBloques(agenteId: string, ids: readonly string[]): Promise<number>;
  activarBloque(agenteId: string, bloqueId: string, activo: boolean): Promise<boolean>;
  guardarJourney(
    agenteId: string,
    greeting: string | undefined,
    customerJourney: string,
    pronounType: string,
    cmInstructions?: Readonly<Record<string, unknown>>,
  ): Promise<void>;
  guardarTraspaso(agenteId: string, datos: DatosTraspaso): Promise<void>;
  guardarSeguimiento(
    agenteId: string,
    activo: boolean,
    zona: string,
    followUp?: Readonly<Record<string, unknown>>,
  ): Promise<void>;
  nuevoId(): string;
}

export interface DatosAgente {
  readonly nombre: string;
  readonly instrucciones: string;
  readonly journey: string;
  readonly pronombre: string;
  readonly traspaso: string;
}

export interface PuertoAgente {
  /** The first live agent, or null. */
  agente(): Promise<Agente | null>;
  /** The first live agent, created when there is none (named `nombre`, else the default name). */
  asegurarAgente(nombre?: string): Promise<Agente>;
  /** Renames the first live agent, creating it with that name when there is none; a blank name is ignored. */
  ponerNombreAgente(nombre: string): Promise<void>;
  documentos(agenteId: string): Promise<Documento[]>;
  subirDocumento(agenteId: string, archivo: ArchivoSubido): Promise<"creado" | "duplicado">;
  eliminarDocumento(documentoId: string): Promise<void>;
  config(agenteId: string): Promise<ConfigAgente>;
  /** Name (when not blank), context, journey and form of address, then the hand-over message: four writes. */
  guardarAgente(agenteId: string, datos: DatosAgente): Promise<void>;
}

export interface DuenoCanal {
  readonly agenteId: string;
  readonly nombre: string | null;
  readonly disponible: boolean;
  readonly vinculadoEn: string;
  readonly pendienteId: string | null;
  readonly pendienteNombre: string | null;
}

export interface PuertoCanal {
  leer(): Promise<DuenoCanal | null>;
  vincular(agenteId: string): Promise<void>;
  desvincular(): Promise<boolean>;
}

export type EstadoTransporte = "vinculado" | "desvinculado" | "desconocido";

export interface ResumenAgentes {
  readonly agentes: { readonly id: string; readonly name: string }[];
  readonly agenteActivo: { readonly id: string; readonly name: string } | null;
  readonly documentos: number;
  readonly transporte: EstadoTransporte;
}

export interface OpcionesAgentes {
  readonly base: () => Promise<BaseDatos>;
  readonly ahora?: () => string;
  readonly nuevoId?: () => string;
}

interface Reloj {
  readonly base: () => Promise<BaseDatos>;
  readonly ahora: () => string;
  readonly nuevoId: () => string;
}

function reloj(opciones: OpcionesAgentes): Reloj {
  return {
    base: opciones.base,
    ahora: opciones.ahora ?? (() => new Date().toISOString()),
    nuevoId: opciones.nuevoId ?? (() => globalThis.crypto.randomUUID()),
  };
}

function nombreValido(nombre: string): string {
  const limpio = nombre.trim();
  if (limpio === "") throw new Error(TEXTO_NOMBRE_VACIO);
  return limpio;
}

async function primerAgente(base: Transaccion): Promise<Agente | null> {
  const filas = await base.select(
    `SELECT ${COLUMNAS_AGENTE} FROM dulvo_agentes WHERE deleted_at IS NULL ORDER BY created_at, id LIMIT 1`,
  );
  return (filas[0] as unknown as Agente | undefined) ?? null;
}

/** Creates the agent unless a live one exists: one transaction, so two racing callers make one agent. */
async function crearAgente(tx: Transaccion, r: Reloj, nombre: string): Promise<Agente> {
  const limpio = nombreValido(nombre);
  if (await primerAgente(tx)) throw new Error(TEXTO_UN_AGENTE);
  const id = r.nuevoId();
  const momento = r.ahora();
  await tx.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, cli_elegido, is_active, created_at, updated_at) VALUES (?, ?, ?, 0, 1, ?, ?)",
    [id, limpio, "claude", momento, momento],
  );
  const filas = await tx.select(`SELECT ${COLUMNAS_AGENTE} FROM dulvo_agentes WHERE id = ?`, [id]);
  const agente = filas[0] as unknown as Agente | undefined;
  if (!agente) throw new Error(`el agente ${id} no quedó escrito`);
  return agente;
}

async function renombrarEn(base: Transaccion, r: Reloj, agenteId: string, nombre: string): Promise<boolean> {
  const limpio = nombreValido(nombre);
  const hecho = await base.execute(
    "UPDATE dulvo_agentes SET name = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL AND name <> ?",
    [limpio, r.ahora(), agenteId, limpio],
  );
  return hecho.rowsAffected > 0;
}

async function guardarContextoEn(base: Transaccion, r: Reloj, agenteId: string, texto: string): Promise<void> {
  const hecho = await base.execute("UPDATE dulvo_agentes SET context = ?, updated_at = ? WHERE id = ?", [
    texto,
    r.ahora(),
    agenteId,
  ]);
  if (hecho.rowsAffected === 0) throw new Error(`el agente ${agenteId} ya no existe: el prompt NO se guardó`);
}

/** The agent's configuration row, or its defaults. */
export async function leerConfig(base: Transaccion, agenteId: string): Promise<ConfigAgente> {
  const filas = await base.select(`SELECT ${COLUMNAS_CONFIG} FROM dulvo_agente_config WHERE agente_id = ?`, [agenteId]);
  return (filas[0] as unknown as ConfigAgente | undefined) ?? configPredeterminada(agenteId);
}

/**
 * Writes the given columns of the agent's configuration row, creating the row with the other columns' defaults.
 * The column names come from this module only, never from a caller's data.
 */
export async function escribirConfig(
  base: Transaccion,
  agenteId: string,
  valores: Readonly<Partial<Record<keyof ConfigAgente | "price_source", ValorSql>>>,
  momento: string,
): Promise<void> {
  const columnas = [...Object.keys(valores), "updated_at"];
  const marcas = columnas.map(() => "?").join(", ");
  const cambios = columnas.map((c) => `${c} = excluded.${c}`).join(", ");
  await base.execute(
    `INSERT INTO dulvo_agente_config (agente_id, ${columnas.join(", ")}) VALUES (?, ${marcas}) ` +
      `ON CONFLICT(agente_id) DO UPDATE SET ${cambios}`,
    [agenteId, ...Object.values(valores).map((v) => v ?? null), momento],
  );
}

const json = (valor: unknown): string => JSON.stringify(valor);

export function crearPuertoGeneral(
  opciones: OpcionesAgentes & { readonly pendientes: EscriturasPendientes },
): PuertoGeneral {
  const r = reloj(opciones);
  return {
    async leer(agenteId) {
      const base = await r.base();
      const [agente, bloques, lienzo, config] = await Promise.all([
        base.select("SELECT context FROM dulvo_agentes WHERE id = ?", [agenteId]),
        base.select(
          `SELECT ${COLUMNAS_BLOQUE} FROM dulvo_persona WHERE agente_id = ? ORDER BY priority, created_at, id`,
          [agenteId],
        ),
        base.select("SELECT nodes, edges, viewport FROM dulvo_agente_canvas WHERE agente_id = ?", [agenteId]),
        leerConfig(base, agenteId),
      ]);
      const context = agente[0]?.["context"];
      return {
        context: typeof context === "string" ? context : "",
        bloques: bloques as unknown as BloquePersona[],
        lienzo: lienzoDeFila(lienzo[0]),
        config,
      };
    },

    guardarContexto(agenteId, texto) {
      return opciones.pendientes.registrar(r.base().then((base) => guardarContextoEn(base, r, agenteId, texto)));
    },

    async guardarLienzo(agenteId, lienzo) {
      const base = await r.base();
      await base.execute(
        "INSERT INTO dulvo_agente_canvas (agente_id, nodes, edges, viewport, updated_at) VALUES (?, ?, ?, ?, ?) " +
          "ON CONFLICT(agente_id) DO UPDATE SET nodes = excluded.nodes, edges = excluded.edges, " +
          "viewport = excluded.viewport, updated_at = excluded.updated_at",
        [agenteId, json(lienzo.nodes), json(lienzo.edges), json(lienzo.viewport), r.ahora()],
      );
    },

    async agregarBloque(agenteId, kind = "instruction", content, title) {
      if (kind.trim() === "") throw new Error("El tipo del bloque no puede estar vacío");
      const base = await r.base();
      return base.transaction(async (tx) => {
        const [fila] = await tx.select(
          "SELECT COALESCE(MAX(priority), -1) + 1 AS siguiente FROM dulvo_persona WHERE agente_id = ?",
          [agenteId],
        );
        const id = r.nuevoId();
        const momento = r.ahora();
        await tx.execute(
          "INSERT INTO dulvo_persona (id, agente_id, kind, title, content, is_active, source, priority, created_at, " +
            "updated_at) VALUES (?, ?, ?, ?, ?, 1, 'user', ?, ?, ?)",
          [id, agenteId, kind, title ?? null, content, fila?.["siguiente"] ?? 0, momento, momento],
        );
        const [bloque] = await tx.select(`SELECT ${COLUMNAS_BLOQUE} FROM dulvo_persona WHERE id = ?`, [id]);
        if (!bloque) throw new Error(`el bloque ${id} no quedó escrito`);
        return bloque as unknown as BloquePersona;
      });
    },

    async reordenarBloques(agenteId, ids) {
      const base = await r.base();
      return base.transaction(async (tx) => {
        let cambiadas = 0;
        const momento = r.ahora();
        for (const [i, id] of ids.entries()) {
          const hecho = await tx.execute(
            "UPDATE dulvo_persona SET priority = ?, updated_at = ? WHERE id = ? AND agente_id = ?",
            [i, momento, id, agenteId],
          );
          cambiadas += hecho.rowsAffected;
        }
        return cambiadas;
      });
    },

    async activarBloque(agenteId, bloqueId, activo) {
      const base = await r.base();
      const valor = activo ? 1 : 0;
      const hecho = await base.execute(
        "UPDATE dulvo_persona SET is_active = ?, updated_at = ? WHERE id = ? AND agente_id = ? AND is_active <> ?",
        [valor, r.ahora(), bloqueId, agenteId, valor],
      );
      return hecho.rowsAffected > 0;
    },

    async guardarJourney(agenteId, greeting, customerJourney, pronounType, cmInstructions) {
      const base = await r.base();
      if (greeting === undefined) {
        await escribirConfig(
          base,
          agenteId,
          { customer_journey: customerJourney, pronoun_type: pronounType },
          r.ahora(),
        );
        return;
      }
      await base.transaction(async (tx) => {
        await escribirConfig(
          tx,
          agenteId,
          {
            greeting,
            customer_journey: customerJourney,
            pronoun_type: pronounType,
            ...(cmInstructions === undefined ? {} : { cm_instructions: json(cmInstructions) }),
          },
          r.ahora(),
        );
        const hecho = await tx.execute("UPDATE dulvo_agentes SET greeting = ?, updated_at = ? WHERE id = ?", [
          greeting,
          r.ahora(),
          agenteId,
        ]);
        if (hecho.rowsAffected === 0) throw new Error("El agente ya no existe: el saludo no se guardó");
      });
    },

    async guardarTraspaso(agenteId, d) {
      const base = await r.base();
      await escribirConfig(
        base,
        agenteId,
        {
          conditions: d.conditions,
          check_response: d.checkResponse ? 1 : 0,
          send_to_human_message: d.mensaje,
          send_to_human_whatsapp_number: json(d.whatsappNumeros ?? []),
          send_to_human_whatsapp_message: d.whatsappMensaje,
          send_to_human_email: json(d.emails ?? []),
          send_to_human_email_message: d.emailMensaje,
          send_to_human_message_by_channel: json(d.mensajesPorCanal ?? {}),
          send_to_human_hours: d.horario ? json(d.horario) : HORARIO_CERRADO,
          send_to_human_message_out_of_hours: d.mensajeFueraHorario,
          send_to_human_message_out_of_hours_by_channel: json(d.mensajesFueraHorarioPorCanal ?? {}),
        },
        r.ahora(),
      );
    },

    async guardarSeguimiento(agenteId, activo, zona, followUp) {
      const base = await r.base();
      await escribirConfig(
        base,
        agenteId,
        {
          enable_follow_up: activo ? 1 : 0,
          follow_up: json(followUp ?? {}),
          timezone: zona,
        },
        r.ahora(),
      );
    },

    nuevoId: r.nuevoId,
  };
}

export function crearPuertoAgente(
  opciones: OpcionesAgentes & {
    readonly documentos: PuertoDocumentos;
    /** The default agent name in the interface's current language. */
    readonly nombrePredeterminado: () => string;
  },
): PuertoAgente {
  const r = reloj(opciones);
  return {
    agente: async () => primerAgente(await r.base()),

    async asegurarAgente(nombre) {
      const base = await r.base();
      return base.transaction(
        async (tx) => (await primerAgente(tx)) ?? crearAgente(tx, r, nombre ?? opciones.nombrePredeterminado()),
      );
    },

    async ponerNombreAgente(nombre) {
      if (nombre.trim() === "") return;
      const base = await r.base();
      await base.transaction(async (tx) => {
        const agente = await primerAgente(tx);
        if (agente) await renombrarEn(tx, r, agente.id, nombre);
        else await crearAgente(tx, r, nombre);
      });
    },

    documentos: (agenteId) => opciones.documentos.listar(agenteId),
    subirDocumento: (agenteId, archivo) => opciones.documentos.subir(agenteId, archivo),
    eliminarDocumento: (documentoId) => opciones.documentos.eliminar(documentoId),

    config: async (agenteId) => leerConfig(await r.base(), agenteId),

    async guardarAgente(agenteId, datos) {
      const base = await r.base();
      if (datos.nombre.trim() !== "") await renombrarEn(base, r, agenteId, datos.nombre);
      await guardarContextoEn(base, r, agenteId, datos.instrucciones);
      await escribirConfig(
        base,
        agenteId,
        { customer_journey: datos.journey, pronoun_type: datos.pronombre },
        r.ahora(),
      );
      await escribirConfig(base, agenteId, { send_to_human_message: datos.traspaso }, r.ahora());
    },
  };
}

export function crearPuertoCanal(opciones: OpcionesAgentes): PuertoCanal {
  const r = reloj(opciones);
  return {
    async leer() {
      const base = await r.base();
      const [fila] = await base.select(
        "SELECT c.agente_id, c.created_at, c.agente_pendiente, a.name AS nombre, " +
          "(a.deleted_at IS NULL AND a.is_active = 1) AS disponible, p.name AS pendiente_nombre " +
          "FROM dulvo_canal c LEFT JOIN dulvo_agentes a ON a.id = c.agente_id " +
          "LEFT JOIN dulvo_agentes p ON p.id = c.agente_pendiente WHERE c.id = 'local'",
      );
      if (!fila) return null;
      return {
        agenteId: String(fila["agente_id"]),
        nombre: (fila["nombre"] as string | null) ?? null,
        disponible: fila["disponible"] === 1,
        vinculadoEn: String(fila["created_at"]),
        pendienteId: (fila["agente_pendiente"] as string | null) ?? null,
        pendienteNombre: (fila["pendiente_nombre"] as string | null) ?? null,
      };
    },

    async vincular(agenteId) {
      const base = await r.base();
      await base.transaction(async (tx) => {
        const vivo = await tx.select(
          "SELECT 1 AS si FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL AND is_active = 1",
          [agenteId],
        );
        if (vivo.length === 0) {
          throw new Error(
            `el agente ${agenteId} no está disponible: sólo se puede vincular el canal a un agente activo y fuera de la papelera`,
          );
        }
        const [canal] = await tx.select("SELECT agente_id FROM dulvo_canal WHERE id = 'local'");
        const momento = r.ahora();
        if (!canal) {
          await tx.execute(
            "INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', ?, ?, ?)",
            [agenteId, momento, momento],
          );
        } else if (canal["agente_id"] === agenteId) {
          await tx.execute(
            "UPDATE dulvo_canal SET agente_pendiente = NULL, relevo_pedido_en = NULL, updated_at = ? WHERE id = 'local'",
            [momento],
          );
        } else {
          await tx.execute(
            "UPDATE dulvo_canal SET agente_pendiente = ?, relevo_pedido_en = ?, updated_at = ? WHERE id = 'local'",
            [agenteId, momento, momento],
          );
        }
      });
    },

    async desvincular() {
      const base = await r.base();
      const hecho = await base.execute("DELETE FROM dulvo_canal WHERE id = ?", ["local"]);
      return hecho.rowsAffected > 0;
    },
  };
}

/** Renames an agent from the app root; true when the name changed. */
export async function renombrar(opciones: OpcionesAgentes, agenteId: string, nombre: string): Promise<boolean> {
  return renombrarEn(await opciones.base(), reloj(opciones), agenteId, nombre);
}

function estadoTransporte(respuesta: unknown): EstadoTransporte {
  const vinculado = (respuesta as { vinculado?: unknown } | null)?.vinculado;
  return typeof vinculado === "boolean" ? (vinculado ? "vinculado" : "desvinculado") : "desconocido";
}

/** The app root's view of the agents: the live active ones, the chosen one, its documents and the channel. */
export async function resumenAgentes(
  base: () => Promise<BaseDatos>,
  invocar: Invocar,
  agenteId?: string,
): Promise<ResumenAgentes> {
  const transporte = conLimite(invocar("dulvo_transporte_estado"), LIMITE_ESTADO_CANAL_MS);
  const b = await base();
  const filas = await b.select(
    "SELECT id, name FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1 ORDER BY name, id",
  );
  const agentes = filas.map((f: Fila) => ({ id: String(f["id"]), name: String(f["name"]) }));
  const agenteActivo = agentes.find((a) => a.id === agenteId) ?? agentes[0] ?? null;
  let documentos = 0;
  if (agenteActivo) {
    const [n] = await b.select(
      "SELECT COUNT(*) AS n FROM dulvo_documentos WHERE agente_id = ? AND pending_delete = 0",
      [agenteActivo.id],
    );
    documentos = Number(n?.["n"] ?? 0);
  }
  return { agentes, agenteActivo, documentos, transporte: estadoTransporte(await transporte) };
}
