// The owner's actions on conversations: open, unread, star, archive, take from or hand back to the AI (one or many),
// and start a new WhatsApp conversation. Each action reads and writes in one transaction, so its checks see the
// state it changes; the core's reply workers learn of the owner's decisions only through these rows.

import type { BaseDatos, Fila, Transaccion } from "./base";
import { ahoraIso } from "./bandejaTiempo";
import { cubrirContestados } from "./cobertura";
import { escribirEnvio } from "./envio";
import { leerLista } from "./lecturasConfig";
import { esVerdad, idsUnicos, marcadores, textoONulo } from "./sql";
import { unaFilaLeida } from "./unaFila";

/** What the actions take from outside: the clock and fresh ids, so that tests can fix them. */
export interface Entorno {
  readonly ahora: () => string;
  readonly nuevoId: () => string;
}

export const ENTORNO_REAL: Entorno = { ahora: ahoraIso, nuevoId: () => globalThis.crypto.randomUUID() };

const SUFIJO_WHATSAPP = "@s.whatsapp.net";

/** The id of the one live agent; fails with "agente_no_disponible" with none or several. */
export async function agenteUnico(base: BaseDatos | Transaccion): Promise<string> {
  const filas = await base.select("SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL ORDER BY created_at, id");
  if (filas.length !== 1) throw new Error("agente_no_disponible");
  return String(filas[0]!["id"]);
}

const DE_AGENTE_VIVO =
  " FROM dulvo_conversaciones c JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
  " WHERE c.id = ? AND c.agente_id = ?";

async function canalDe(tx: Transaccion, conversacionId: string, agenteId: string): Promise<string | null> {
  const [f] = await tx.select("SELECT c.canal AS canal" + DE_AGENTE_VIVO, [conversacionId, agenteId]);
  return f ? String(f["canal"]) : null;
}

function exigirMarca(canal: string, id: string): void {
  if (canal.trim() === "" || id.trim() === "") throw new Error("canal e identificador de conversación obligatorios");
}

export async function insertarArchivo(tx: Transaccion, canal: string, id: string, cuando: string): Promise<void> {
  exigirMarca(canal, id);
  if (cuando.trim() === "") throw new Error("fecha de archivo obligatoria");
  await tx.execute(
    "INSERT INTO dulvo_conversaciones_archivadas (canal, stable_id, archived_at) VALUES (?, ?, ?)" +
      " ON CONFLICT(canal, stable_id) DO NOTHING",
    [canal, id, cuando],
  );
}

export interface Cabecera {
  readonly id: string;
  readonly contactoId: string;
  readonly agenteId: string;
  readonly nombre: string | null;
  readonly jid: string;
  readonly canal: string;
  readonly telefono: string | null;
  readonly automatic: boolean;
  readonly ultimaInteraccion: string | null;
}

const SQL_CABECERA =
  "SELECT c.id AS id, c.contacto_id AS contactoId, c.agente_id AS agenteId, k.name AS nombre, k.jid AS jid," +
  " COALESCE(c.canal, 'whatsapp') AS canal, k.phone AS telefono, c.automatic AS automatic, c.seen AS seen," +
  " c.last_interaction_at AS ultimaInteraccion" +
  " FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id" +
  " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL WHERE c.id = ?";

function cabeceraDe(f: Fila): Cabecera {
  return {
    id: String(f["id"]),
    contactoId: String(f["contactoId"]),
    agenteId: String(f["agenteId"]),
    nombre: textoONulo(f["nombre"]),
    jid: String(f["jid"]),
    canal: String(f["canal"]),
    telefono: textoONulo(f["telefono"]),
    automatic: esVerdad(f["automatic"]),
    ultimaInteraccion: textoONulo(f["ultimaInteraccion"]),
  };
}

export interface ConversacionNumero {
  readonly id: string;
  readonly nombre: string | null;
  readonly numero: string;
}

export type ResultadoCreacion =
  | { readonly estado: "existente"; readonly conversacion: ConversacionNumero }
  | { readonly estado: "creada"; readonly conversacion: ConversacionNumero };

export interface DatosConversacionNueva {
  readonly agenteId: string;
  readonly numero: string;
  readonly nombre: string;
  readonly mensaje: string;
}

const TOPE_MENSAJE = 4096;

function digitosValidos(numero: string): string | null {
  const digitos = numero.replace(/\D/g, "");
  return digitos.length >= 8 && digitos.length <= 15 ? digitos : null;
}

async function conversacionConNumero(
  tx: Transaccion | BaseDatos,
  agenteId: string,
  digitos: string,
): Promise<ConversacionNumero | null> {
  const [f] = await tx.select(
    "SELECT c.id AS id, k.name AS nombre, k.phone AS telefono FROM dulvo_conversaciones c" +
      " JOIN dulvo_contactos k ON k.id = c.contacto_id" +
      " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
      " WHERE c.agente_id = ? AND c.canal = 'whatsapp' AND k.canal = 'whatsapp'" +
      " AND (k.jid = ? OR k.phone = ? OR k.whatsapp = ?) ORDER BY c.created_at, c.id LIMIT 1",
    [agenteId, digitos + SUFIJO_WHATSAPP, digitos, digitos],
  );
  if (!f) return null;
  const telefono = textoONulo(f["telefono"]);
  return { id: String(f["id"]), nombre: textoONulo(f["nombre"]), numero: telefono ?? digitos };
}

export interface EstadoAutomatico {
  readonly conversacionId: string;
  readonly agenteId: string;
  readonly automatic: boolean;
  readonly iaGeneral: boolean;
  readonly seq: number;
}

async function leerAutomatico(tx: Transaccion | BaseDatos, conversacionId: string): Promise<EstadoAutomatico | null> {
  const [f] = await tx.select(
    "SELECT c.id AS conversacionId, c.agente_id AS agenteId, c.automatic AS automatic, a.ai_enabled AS iaGeneral," +
      " c.automatic_seq AS seq FROM dulvo_conversaciones c" +
      " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL WHERE c.id = ?",
    [conversacionId],
  );
  if (!f) return null;
  return {
    conversacionId: String(f["conversacionId"]),
    agenteId: String(f["agenteId"]),
    automatic: esVerdad(f["automatic"]),
    iaGeneral: esVerdad(f["iaGeneral"]),
    seq: Number(f["seq"]),
  };
}

export type ResultadoCambio =
  | { readonly estado: "ok"; readonly valor: EstadoAutomatico }
  | { readonly estado: "ausente" }
  | { readonly estado: "error"; readonly mensaje: string };

export interface Traspaso {
  readonly motivo: string;
  readonly desde: string;
  readonly origen: string;
  readonly tipoCondicion: string;
  readonly evidencia: string[];
}

/** The conversation ports over the migrated store. */
export function crearAccionesConversacion(base: BaseDatos, entorno: Entorno = ENTORNO_REAL) {
  async function enAgente<T>(fn: (tx: Transaccion, agenteId: string) => Promise<T>): Promise<T> {
    return base.transaction(async (tx) => fn(tx, await agenteUnico(tx)));
  }

  const lista = {
    archivar: (conversacionId: string): Promise<boolean> =>
      enAgente(async (tx, agenteId) => {
        const canal = await canalDe(tx, conversacionId, agenteId);
        if (canal === null) return false;
        await insertarArchivo(tx, canal, conversacionId, entorno.ahora());
        return true;
      }),

    desarchivar: (conversacionId: string): Promise<boolean> =>
      enAgente(async (tx, agenteId) => {
        const canal = await canalDe(tx, conversacionId, agenteId);
        if (canal === null) return false;
        exigirMarca(canal, conversacionId);
        await tx.execute("DELETE FROM dulvo_conversaciones_archivadas WHERE canal = ? AND stable_id = ?", [
          canal,
          conversacionId,
        ]);
        return true;
      }),

    estaArchivada: (conversacionId: string): Promise<boolean | null> =>
      enAgente(async (tx, agenteId) => {
        const canal = await canalDe(tx, conversacionId, agenteId);
        if (canal === null) return null;
        const filas = await tx.select(
          "SELECT 1 AS hay FROM dulvo_conversaciones_archivadas WHERE canal = ? AND stable_id = ?",
          [canal, conversacionId],
        );
        return filas.length > 0;
      }),

    marcarNoLeida: (conversacionId: string): Promise<boolean> =>
      enAgente(async (tx, agenteId) => {
        const [f] = await tx.select("SELECT c.seen AS seen" + DE_AGENTE_VIVO, [conversacionId, agenteId]);
        if (!f) return false;
        if (!esVerdad(f["seen"])) return true;
        await unaFilaLeida(
          tx,
          "UPDATE dulvo_conversaciones SET seen = 0, updated_at = ? WHERE id = ? AND agente_id = ? AND seen = 1",
          [entorno.ahora(), conversacionId, agenteId],
          "marcar no leída " + conversacionId,
        );
        return true;
      }),

    alternarEstrella: (conversacionId: string): Promise<boolean | null> =>
      enAgente(async (tx, agenteId) => {
        if ((await canalDe(tx, conversacionId, agenteId)) === null) return null;
        const hay = await tx.select("SELECT 1 AS hay FROM dulvo_conversacion_estrellas WHERE conversacion_id = ?", [
          conversacionId,
        ]);
        if (hay.length > 0) {
          const r = await tx.execute("DELETE FROM dulvo_conversacion_estrellas WHERE conversacion_id = ?", [
            conversacionId,
          ]);
          if (r.rowsAffected !== 1) {
            throw new Error("quitar estrella " + conversacionId + " afectó " + String(r.rowsAffected) + " filas");
          }
          return false;
        }
        await tx.execute("INSERT INTO dulvo_conversacion_estrellas (conversacion_id, created_at) VALUES (?, ?)", [
          conversacionId,
          entorno.ahora(),
        ]);
        return true;
      }),

    marcarLecturaLote: async (ids: readonly string[], leida: boolean): Promise<number> => {
      const unicos = idsUnicos(ids);
      if (unicos.length === 0) return 0;
      return enAgente(async (tx, agenteId) => {
        const filas = await tx.select(
          "SELECT c.id AS id FROM dulvo_conversaciones c" +
            " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
            " WHERE c.agente_id = ? AND c.id IN (" +
            marcadores(unicos.length) +
            ")",
          [agenteId, ...unicos],
        );
        const propias = filas.map((f) => String(f["id"]));
        if (propias.length === 0) return 0;
        const lista = marcadores(propias.length);
        await tx.execute(
          "UPDATE dulvo_conversaciones SET seen = ?, updated_at = ? WHERE agente_id = ? AND id IN (" + lista + ")",
          [leida ? 1 : 0, entorno.ahora(), agenteId, ...propias],
        );
        if (leida) {
          await tx.execute(
            "DELETE FROM dulvo_conversacion_no_leidos WHERE conversacion_id IN (" + lista + ")",
            propias,
          );
        }
        return propias.length;
      });
    },

    cambiarAutomaticoLote: async (
      ids: readonly string[] | null,
      automatic: boolean,
      antesDe: string | null,
    ): Promise<{ ids: string[]; cantidad: number }> => {
      const unicos = ids === null ? null : idsUnicos(ids);
      if (unicos !== null && unicos.length === 0) return { ids: [], cantidad: 0 };
      return enAgente(async (tx, agenteId) => {
        let sql =
          "SELECT c.id AS id FROM dulvo_conversaciones c" +
          " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
          " WHERE c.agente_id = ? AND c.automatic <> ?";
        const params: (string | number)[] = [agenteId, automatic ? 1 : 0];
        if (unicos !== null) {
          sql += " AND c.id IN (" + marcadores(unicos.length) + ")";
          params.push(...unicos);
        }
        if (antesDe !== null) {
          sql += " AND COALESCE(c.last_interaction_at, c.created_at) < ?";
          params.push(antesDe);
        }
        const elegidas = (await tx.select(sql + " ORDER BY c.id", params)).map((f) => String(f["id"]));
        if (elegidas.length === 0) return { ids: [], cantidad: 0 };
        const ahora = entorno.ahora();
        if (automatic) {
          for (const id of elegidas) {
            await cubrirContestados(tx, { conversacionId: id, agenteId, ahora, soloLoContestado: false });
          }
        }
        const lista = marcadores(elegidas.length);
        await tx.execute(
          "INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at)" +
            " SELECT id, agente_id, ?, 'operador_lote', automatic_seq + 1, ? FROM dulvo_conversaciones" +
            " WHERE agente_id = ? AND id IN (" +
            lista +
            ")",
          [automatic ? "devolucion" : "toma", ahora, agenteId, ...elegidas],
        );
        await tx.execute(
          "UPDATE dulvo_conversaciones SET automatic = ?, updated_at = ? WHERE agente_id = ? AND id IN (" + lista + ")",
          [automatic ? 1 : 0, ahora, agenteId, ...elegidas],
        );
        if (automatic) {
          await tx.execute(
            "UPDATE dulvo_handoff SET resolved_at = ? WHERE resolved_at IS NULL AND conversacion_id IN (" + lista + ")",
            [ahora, ...elegidas],
          );
        }
        return { ids: elegidas, cantidad: elegidas.length };
      });
    },

    buscarNumero: async (agenteId: string, numero: string): Promise<ConversacionNumero | null> => {
      const digitos = digitosValidos(numero);
      return digitos === null ? null : conversacionConNumero(base, agenteId, digitos);
    },

    crearConversacion: async (datos: DatosConversacionNueva): Promise<ResultadoCreacion> => {
      const digitos = digitosValidos(datos.numero);
      if (digitos === null) throw new Error("numero_invalido");
      const mensaje = datos.mensaje.trim();
      if (mensaje === "") throw new Error("mensaje_vacio");
      if ([...mensaje].length > TOPE_MENSAJE) throw new Error("mensaje_largo");
      const nombre = datos.nombre.trim();
      const jid = digitos + SUFIJO_WHATSAPP;
      return base.transaction(async (tx): Promise<ResultadoCreacion> => {
        const [canal] = await tx.select(
          "SELECT agente_id AS agenteId, numero_propio AS numeroPropio FROM dulvo_canal WHERE id = 'local'",
        );
        if (!canal || canal["agenteId"] !== datos.agenteId) throw new Error("whatsapp_no_vinculado");
        const vivo = await tx.select(
          "SELECT id FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL AND is_active = 1",
          [datos.agenteId],
        );
        if (vivo.length === 0) throw new Error("agente_no_disponible");
        if (String(canal["numeroPropio"] ?? "").replace(/\D/g, "") === digitos) throw new Error("numero_propio");
        const existente = await conversacionConNumero(tx, datos.agenteId, digitos);
        if (existente) return { estado: "existente", conversacion: existente };

        const ahora = entorno.ahora();
        const [contacto] = await tx.select(
          "SELECT id, name FROM dulvo_contactos WHERE canal = 'whatsapp' AND (jid = ? OR phone = ? OR whatsapp = ?)" +
            " ORDER BY created_at, id LIMIT 1",
          [jid, digitos, digitos],
        );
        let contactoId: string;
        if (contacto) {
          contactoId = String(contacto["id"]);
          if (textoONulo(contacto["name"]) === null && nombre !== "") {
            await unaFilaLeida(
              tx,
              "UPDATE dulvo_contactos SET name = ?, phone = ?, whatsapp = ?, updated_at = ? WHERE id = ?",
              [nombre, digitos, digitos, ahora, contactoId],
              "nombrar el contacto " + contactoId,
            );
          }
        } else {
          contactoId = entorno.nuevoId();
          await tx.execute(
            "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, is_primary, position, created_at," +
              " updated_at) VALUES (?, 'whatsapp', ?, ?, ?, ?, 0, 0, ?, ?)",
            [contactoId, jid, nombre === "" ? null : nombre, digitos, digitos, ahora, ahora],
          );
        }
        const conversacionId = entorno.nuevoId();
        await tx.execute(
          "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen," +
            " last_interaction_at, created_at, updated_at) VALUES (?, ?, ?, 'whatsapp', 'active', 0, 1, ?, ?, ?)",
          [conversacionId, contactoId, datos.agenteId, ahora, ahora, ahora],
        );
        await escribirEnvio(tx, {
          conversacionId,
          agenteId: datos.agenteId,
          texto: mensaje,
          mensajeId: entorno.nuevoId(),
          outboxId: entorno.nuevoId(),
          ahora,
        });
        return {
          estado: "creada",
          conversacion: { id: conversacionId, nombre: nombre === "" ? null : nombre, numero: digitos },
        };
      });
    },

    enviarEnConversacionExistente: (conversacionId: string, agenteId: string, texto: string): Promise<void> =>
      base.transaction(async (tx) => {
        if ((await agenteUnico(tx)) !== agenteId) throw new Error("agente_no_disponible");
        await escribirEnvio(tx, {
          conversacionId,
          agenteId,
          texto,
          mensajeId: entorno.nuevoId(),
          outboxId: entorno.nuevoId(),
          ahora: entorno.ahora(),
        });
      }),
  };

  const inbox = {
    abrir: (conversacionId: string): Promise<Cabecera | null> =>
      base.transaction(async (tx) => {
        const [f] = await tx.select(SQL_CABECERA, [conversacionId]);
        if (!f) return null;
        const cabecera = cabeceraDe(f);
        if (!esVerdad(f["seen"])) {
          await unaFilaLeida(
            tx,
            "UPDATE dulvo_conversaciones SET seen = 1, updated_at = ? WHERE id = ? AND agente_id = ? AND seen = 0" +
              " AND EXISTS (SELECT 1 FROM dulvo_agentes a WHERE a.id = agente_id AND a.deleted_at IS NULL)",
            [entorno.ahora(), conversacionId, cabecera.agenteId],
            "marcar visto " + conversacionId,
          );
        }
        await tx.execute("DELETE FROM dulvo_conversacion_no_leidos WHERE conversacion_id = ?", [conversacionId]);
        return cabecera;
      }),
    releer: async (conversacionId: string): Promise<Cabecera | null> => {
      const [f] = await base.select(SQL_CABECERA, [conversacionId]);
      return f ? cabeceraDe(f) : null;
    },
  };

  const automatico = {
    leer: (conversacionId: string): Promise<EstadoAutomatico | null> =>
      base.transaction((tx) => leerAutomatico(tx, conversacionId)),

    cambiar: async (conversacionId: string, automatic: boolean): Promise<ResultadoCambio> => {
      try {
        return await base.transaction(async (tx): Promise<ResultadoCambio> => {
          const estado = await leerAutomatico(tx, conversacionId);
          if (!estado) return { estado: "ausente" };
          if (estado.automatic === automatic) return { estado: "ok", valor: estado };
          const ahora = entorno.ahora();
          if (automatic) {
            await cubrirContestados(tx, {
              conversacionId,
              agenteId: estado.agenteId,
              ahora,
              soloLoContestado: false,
            });
          }
          await tx.execute(
            "INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at)" +
              " VALUES (?, ?, ?, 'operador', ?, ?)",
            [conversacionId, estado.agenteId, automatic ? "devolucion" : "toma", estado.seq + 1, ahora],
          );
          const r = await tx.execute(
            "UPDATE dulvo_conversaciones SET automatic = ?, updated_at = ? WHERE id = ? AND agente_id = ?" +
              " AND EXISTS (SELECT 1 FROM dulvo_agentes a WHERE a.id = agente_id AND a.deleted_at IS NULL)",
            [automatic ? 1 : 0, ahora, conversacionId, estado.agenteId],
          );
          if (r.rowsAffected !== 1) {
            throw new Error(
              "cambiar la IA de " + conversacionId + " tocó " + String(r.rowsAffected) + " filas y tenía que tocar 1",
            );
          }
          if (automatic) {
            await tx.execute(
              "UPDATE dulvo_handoff SET resolved_at = ? WHERE conversacion_id = ? AND resolved_at IS NULL",
              [ahora, conversacionId],
            );
          }
          const despues = await leerAutomatico(tx, conversacionId);
          if (!despues)
            throw new Error("la conversación " + conversacionId + " desapareció dentro de su propia escritura");
          return { estado: "ok", valor: despues };
        });
      } catch (fallo) {
        return { estado: "error", mensaje: fallo instanceof Error ? fallo.message : String(fallo) };
      }
    },

    traspaso: async (conversacionId: string): Promise<Traspaso | null> => {
      const [f] = await base.select(
        "SELECT h.motivo AS motivo, h.created_at AS desde, h.origen AS origen, h.tipo_condicion AS tipo_condicion," +
          " h.evidencia AS evidencia FROM dulvo_handoff h JOIN dulvo_conversaciones c ON c.id = h.conversacion_id" +
          " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
          " WHERE h.conversacion_id = ? AND h.resolved_at IS NULL LIMIT 1",
        [conversacionId],
      );
      if (!f) return null;
      const texto = (v: unknown) => (typeof v === "string" ? v.trim() : "");
      return {
        motivo: texto(f["motivo"]),
        desde: texto(f["desde"]),
        origen: texto(f["origen"]),
        tipoCondicion: texto(f["tipo_condicion"]),
        evidencia: leerLista(f["evidencia"]).map((e) => e.trim()),
      };
    },
  };

  return { lista, inbox, automatico: { ...automatico, espera: (id: string) => esperaDe(base, id) } };
}

export interface Espera {
  readonly estado: "pendiente" | "atendida";
  readonly desde: string;
  readonly mensajesNuevos: number;
}

/** Inbound messages after the latest person's message at or after `desde` (or after `desde` with none). */
const NUEVOS =
  "(SELECT count(*) FROM dulvo_mensajes n WHERE n.conversacion_id = ? AND n.direction = 'inbound' AND n.created_at > " +
  "COALESCE((SELECT MAX(p.created_at) FROM dulvo_mensajes p WHERE p.conversacion_id = ? AND p.direction = 'outbound'" +
  " AND p.automatic = 0 AND p.created_at >= ?), ?))";

/** Whether a person attended a conversation that the AI handed over or that the owner took. */
async function esperaDe(base: BaseDatos, conversacionId: string): Promise<Espera | null> {
  try {
    const [h] = await base.select(
      "SELECT h.created_at AS desde FROM dulvo_handoff h JOIN dulvo_conversaciones c ON c.id = h.conversacion_id" +
        " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
        " WHERE h.conversacion_id = ? AND h.resolved_at IS NULL AND c.automatic = 0 LIMIT 1",
      [conversacionId],
    );
    if (h) {
      const desde = String(h["desde"]);
      const [f] = await base.select(
        "SELECT EXISTS (SELECT 1 FROM dulvo_mensajes WHERE conversacion_id = ? AND direction = 'outbound'" +
          " AND automatic = 0 AND created_at >= ?) AS atendida, " +
          NUEVOS +
          " AS nuevos",
        [conversacionId, desde, conversacionId, conversacionId, desde, desde],
      );
      return {
        estado: esVerdad(f?.["atendida"]) ? "atendida" : "pendiente",
        desde,
        mensajesNuevos: Number(f?.["nuevos"] ?? 0),
      };
    }
    const [t] = await base.select(
      "SELECT e.created_at AS desde FROM dulvo_control_eventos e JOIN dulvo_conversaciones c ON c.id = e.conversacion_id" +
        " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
        " WHERE e.conversacion_id = ? AND e.tipo = 'toma' AND e.seq = c.automatic_seq AND c.automatic = 0 LIMIT 1",
      [conversacionId],
    );
    if (!t) return null;
    const desde = String(t["desde"]);
    const [f] = await base.select("SELECT " + NUEVOS + " AS nuevos", [conversacionId, conversacionId, desde, desde]);
    return { estado: "atendida", desde, mensajesNuevos: Number(f?.["nuevos"] ?? 0) };
  } catch {
    return null;
  }
}

export interface EstadoIa {
  readonly agenteId: string;
  readonly agenteNombre: string;
  readonly encendida: boolean;
}

const PRIMER_AGENTE =
  "SELECT id, name, ai_enabled FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1" +
  " ORDER BY created_at, id LIMIT 1";

function estadoIaDe(f: Fila): EstadoIa {
  return { agenteId: String(f["id"]), agenteNombre: String(f["name"]), encendida: esVerdad(f["ai_enabled"]) };
}

/** The AI switch of the first live active agent. */
export function crearIaGlobal(base: BaseDatos, entorno: Entorno = ENTORNO_REAL) {
  return {
    leer: async (): Promise<EstadoIa | null> => {
      const [f] = await base.select(PRIMER_AGENTE);
      return f ? estadoIaDe(f) : null;
    },
    cambiar: (encendida: boolean): Promise<EstadoIa> =>
      base.transaction(async (tx) => {
        const [f] = await tx.select(PRIMER_AGENTE);
        if (!f) throw new Error("Todavía no hay un agente configurado");
        const agenteId = String(f["id"]);
        const ahora = entorno.ahora();
        if (encendida && !esVerdad(f["ai_enabled"])) {
          // Only what a person already answered is covered: the AI must still answer the rest.
          const abiertas = await tx.select(
            "SELECT DISTINCT c.id AS id FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id" +
              " JOIN dulvo_inbox i ON i.agente_id = c.agente_id AND i.remote_jid = k.jid" +
              " WHERE c.agente_id = ? AND c.automatic = 1 AND i.from_me = 0 AND i.covered_by IS NULL" +
              " AND i.estado NOT IN ('discarded', 'failed') ORDER BY c.id",
            [agenteId],
          );
          for (const c of abiertas) {
            await cubrirContestados(tx, { conversacionId: String(c["id"]), agenteId, ahora, soloLoContestado: true });
          }
        }
        await tx.execute("UPDATE dulvo_agentes SET ai_enabled = ?, updated_at = ? WHERE id = ? AND ai_enabled <> ?", [
          encendida ? 1 : 0,
          ahora,
          agenteId,
          encendida ? 1 : 0,
        ]);
        const [despues] = await tx.select(
          "SELECT id, name, ai_enabled FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL",
          [agenteId],
        );
        if (!despues) throw new Error("El agente dejó de estar disponible");
        return estadoIaDe(despues);
      }),
  };
}

export type AccionesConversacion = ReturnType<typeof crearAccionesConversacion>;
