// Forwarding messages of one WhatsApp conversation to others: text goes as text, images and stickers with their
// file (checked against its stored digest), anything else is skipped; each copy is an ordinary send of the owner.

import type { BaseDatos } from "./base";
import { ahoraIso } from "./bandejaTiempo";
import { leerSellado, type ClienteContenedor } from "./contenedores";
import { encolarEnvio, type AdjuntoEnvio } from "./envio";
import { idsUnicos, marcadores, patronContiene, textoONulo } from "./sql";

export interface Candidato {
  readonly id: string;
  readonly nombre: string | null;
  readonly jid: string;
  readonly canal: string;
  readonly ultimaInteraccion: string | null;
}

export interface PeticionReenvio {
  readonly agenteId: string;
  readonly conversacionOrigenId: string;
  readonly mensajeIds: readonly string[];
  readonly destinoIds: readonly string[];
}

export interface Tally {
  readonly enviados: number;
  readonly destinosCompletos: number;
  readonly destinosParciales: number;
  readonly destinosFallidos: number;
  readonly omitidos: number;
}

const ACTIVAS =
  " FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id" +
  " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
  " WHERE c.agente_id = ? AND c.canal = 'whatsapp' AND c.status = 'active'";

export interface EntornoReenvio {
  readonly ahora: () => string;
  readonly nuevoId: () => string;
}

/** Forwarding; `medios` is the client of the "medios" container the attachments live in. */
export function crearReenvio(
  base: BaseDatos,
  medios: ClienteContenedor,
  entorno: EntornoReenvio = { ahora: ahoraIso, nuevoId: () => globalThis.crypto.randomUUID() },
) {
  return {
    buscar: async (agenteId: string, conversacionOrigenId: string, texto: string): Promise<Candidato[]> => {
      const t = texto.trim();
      const params: string[] = [agenteId, conversacionOrigenId];
      let sql =
        "SELECT c.id AS id, k.name AS nombre, k.jid AS jid, c.canal AS canal," +
        " c.last_interaction_at AS ultimaInteraccion" +
        ACTIVAS +
        " AND c.id <> ?";
      if (t !== "") {
        sql += " AND (lower(COALESCE(k.name, '')) LIKE lower(?) ESCAPE '\\' OR lower(k.jid) LIKE lower(?) ESCAPE '\\')";
        params.push(patronContiene(t), patronContiene(t));
      }
      const filas = await base.select(
        sql + " ORDER BY COALESCE(c.last_interaction_at, '') DESC, c.id LIMIT 30",
        params,
      );
      return filas.map((f) => ({
        id: String(f["id"]),
        nombre: textoONulo(f["nombre"]),
        jid: String(f["jid"]),
        canal: String(f["canal"]),
        ultimaInteraccion: textoONulo(f["ultimaInteraccion"]),
      }));
    },

    reenviar: async (p: PeticionReenvio): Promise<Tally> => {
      const mensajeIds = idsUnicos(p.mensajeIds);
      const destinoIds = idsUnicos(p.destinoIds);
      if (mensajeIds.length < 1 || mensajeIds.length > 30)
        throw new Error("cantidad de mensajes inválida para reenviar");
      if (destinoIds.length < 1 || destinoIds.length > 20)
        throw new Error("cantidad de destinos inválida para reenviar");
      const origen = await base.select("SELECT c.id AS id" + ACTIVAS + " AND c.id = ?", [
        p.agenteId,
        p.conversacionOrigenId,
      ]);
      if (origen.length === 0) throw new Error("la conversación de origen no pertenece al agente local");

      const filas = await base.select(
        "SELECT id, message_type AS tipo, content, media_path, media_mime, media_size, media_sha256" +
          " FROM dulvo_mensajes WHERE conversacion_id = ? AND id IN (" +
          marcadores(mensajeIds.length) +
          ")",
        [p.conversacionOrigenId, ...mensajeIds],
      );
      const porId = new Map(filas.map((f) => [String(f["id"]), f]));
      type Copia = {
        id: string;
        texto: string;
        adjunto: (Omit<AdjuntoEnvio, "tipo"> & { tipo: AdjuntoEnvio["tipo"] }) | null;
      };
      const copias: Copia[] = [];
      for (const id of mensajeIds) {
        const f = porId.get(id);
        if (!f) continue;
        const tipo = String(f["tipo"]);
        const contenido = textoONulo(f["content"]) ?? "";
        if (tipo === "text" && contenido.trim() !== "") {
          copias.push({ id, texto: contenido, adjunto: null });
        } else if (
          (tipo === "image" || tipo === "sticker") &&
          f["media_path"] !== null &&
          f["media_mime"] !== null &&
          f["media_size"] !== null &&
          f["media_sha256"] !== null
        ) {
          copias.push({
            id,
            texto: contenido,
            adjunto: {
              tipo: tipo === "sticker" ? "sticker" : "imagen",
              path: String(f["media_path"]),
              mime: String(f["media_mime"]),
              size: Number(f["media_size"]),
              sha256: String(f["media_sha256"]),
            },
          });
        }
      }
      if (copias.length === 0) throw new Error("no hay mensajes compatibles para reenviar");
      const saltados = mensajeIds.length - copias.length;

      const validas = new Set(
        (
          await base.select(
            "SELECT c.id AS id" + ACTIVAS + " AND c.id <> ? AND c.id IN (" + marcadores(destinoIds.length) + ")",
            [p.agenteId, p.conversacionOrigenId, ...destinoIds],
          )
        ).map((f) => String(f["id"])),
      );

      // Each attachment is read once; one that no longer matches its digest is skipped everywhere.
      const legibles = new Map<string, boolean>();
      for (const c of copias) {
        if (c.adjunto) {
          legibles.set(c.id, (await leerSellado(medios, c.adjunto.path, c.adjunto.sha256)) !== null);
        }
      }

      let enviados = 0;
      let completos = 0;
      let parciales = 0;
      let fallidos = destinoIds.filter((d) => !validas.has(d)).length;
      let omitidos = saltados * destinoIds.length;
      for (const destino of destinoIds) {
        if (!validas.has(destino)) continue;
        let aqui = 0;
        for (const c of copias) {
          if (c.adjunto && !legibles.get(c.id)) {
            omitidos++;
            continue;
          }
          try {
            await encolarEnvio(base, {
              conversacionId: destino,
              agenteId: p.agenteId,
              texto: c.texto,
              mensajeId: entorno.nuevoId(),
              outboxId: entorno.nuevoId(),
              ahora: entorno.ahora(),
              adjunto: c.adjunto,
              reenviadoDe: { mensajeId: c.id, conversacionId: p.conversacionOrigenId },
            });
            aqui++;
          } catch {
            omitidos++;
          }
        }
        enviados += aqui;
        if (aqui === copias.length) completos++;
        else if (aqui > 0) parciales++;
        else fallidos++;
      }
      return {
        enviados,
        destinosCompletos: completos,
        destinosParciales: parciales,
        destinosFallidos: fallidos,
        omitidos,
      };
    },
  };
}
