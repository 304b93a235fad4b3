// A small inbox for the data layer's tests: one live agent that owns the channel, one deleted agent, conversations
// with Unicode names, LIKE wildcards in names, two conversations tied on their last interaction, an archived one, a
// group, and one conversation of 45 messages.

import { afterAll, beforeAll } from "vitest";
import type { Base, BaseDatos, ValorSql } from "../base";
import { crearPuertos } from "../puertos";
import { arrancarPuente, type PuenteReal } from "./puenteReal";

export const AGENTE = "ag1";
export const MUERTO = "ag0";
export const NUMERO_PROPIO = "50670000000";
const CREADO = "2026-01-01T00:00:00.000Z";

export interface Conversacion {
  readonly id: string;
  readonly nombre: string | null;
  readonly numero: string;
  readonly actividad: string;
  readonly automatic?: 0 | 1;
  readonly seen?: 0 | 1;
  readonly agente?: string;
  readonly status?: string;
  readonly grupo?: boolean;
}

export const CONVERSACIONES: readonly Conversacion[] = [
  { id: "c01", nombre: "Álvaro Núñez", numero: "50611110001", actividad: "2026-03-01T10:00:05.000Z", seen: 0 },
  { id: "c02", nombre: "José 100% real", numero: "50611110002", actividad: "2026-03-01T10:00:04.000Z" },
  { id: "c03", nombre: "ana_maria", numero: "50611110003", actividad: "2026-03-01T10:00:03.000Z" },
  { id: "c04", nombre: "anaXmaria", numero: "50611110004", actividad: "2026-03-01T10:00:03.000Z" },
  { id: "c05", nombre: null, numero: "50611110005", actividad: "2026-03-01T10:00:02.000Z", automatic: 1 },
  { id: "c06", nombre: "Zoë Archivada", numero: "50611110006", actividad: "2026-03-01T10:00:01.000Z" },
  {
    id: "c07",
    nombre: "De un agente borrado",
    numero: "50611110007",
    actividad: "2026-03-01T10:00:09.000Z",
    agente: MUERTO,
  },
  { id: "c08", nombre: "Cafetería 😀", numero: "50611110008", actividad: "2026-03-01T10:00:00.000Z" },
];

/** The order of the list's "todas" tab without a search: activity, then id, both descending. */
export const ORDEN_TODAS = ["c01", "c02", "c04", "c03", "c05", "c08"];

export const JID = (numero: string) => numero + "@s.whatsapp.net";

/** The minute `i` of the 45-message conversation, as the store writes times. */
export const MINUTO = (i: number) => new Date(Date.UTC(2026, 1, 1, 9, 0) + i * 60_000).toISOString();

export async function sembrarAgentes(base: BaseDatos): Promise<void> {
  await base.transaction(async (tx) => {
    await tx.execute(
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES (?, 'Agente', 'claude', 1, ?, ?)",
      [AGENTE, CREADO, CREADO],
    );
    await tx.execute(
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at, deleted_at)" +
        " VALUES (?, 'Viejo', 'claude', 1, ?, ?, ?)",
      [MUERTO, CREADO, CREADO, CREADO],
    );
    await tx.execute(
      "INSERT INTO dulvo_canal (id, agente_id, numero_propio, created_at, updated_at) VALUES ('local', ?, ?, ?, ?)",
      [AGENTE, NUMERO_PROPIO, CREADO, CREADO],
    );
  });
}

export async function sembrarConversacion(base: BaseDatos, c: Conversacion): Promise<void> {
  await base.transaction(async (tx) => {
    await tx.execute(
      "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at)" +
        " VALUES (?, 'whatsapp', ?, ?, ?, ?, ?, ?)",
      ["k" + c.id, c.grupo ? c.numero + "@g.us" : JID(c.numero), c.nombre, c.numero, c.numero, CREADO, CREADO],
    );
    await tx.execute(
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen," +
        " last_interaction_at, created_at, updated_at) VALUES (?, ?, ?, 'whatsapp', ?, ?, ?, ?, ?, ?)",
      [
        c.id,
        "k" + c.id,
        c.agente ?? AGENTE,
        c.status ?? "active",
        c.automatic ?? 0,
        c.seen ?? 1,
        c.actividad,
        CREADO,
        CREADO,
      ],
    );
  });
}

export interface MensajeSemilla {
  readonly id: string;
  readonly conversacion: string;
  readonly orden: number;
  readonly direction: "inbound" | "outbound";
  readonly content: string | null;
  readonly creado: string;
  readonly tipo?: string;
  readonly status?: string;
  readonly automatic?: 0 | 1;
  readonly proveedor?: string | null;
  readonly metadata?: string | null;
  readonly media?: { path: string; mime: string; size: number; sha256: string; segundos?: number } | null;
  readonly agente?: string;
}

export async function sembrarMensajes(base: BaseDatos, mensajes: readonly MensajeSemilla[]): Promise<void> {
  await base.transaction(async (tx) => {
    for (const m of mensajes) {
      const params: ValorSql[] = [
        m.id,
        m.conversacion,
        m.agente ?? AGENTE,
        m.direction,
        m.proveedor ?? null,
        m.status ?? (m.direction === "outbound" ? "sent" : "received"),
        m.automatic ?? 0,
        m.tipo ?? "text",
        m.content,
        m.metadata ?? null,
        m.creado,
        m.creado,
        m.orden,
        m.media?.path ?? null,
        m.media?.mime ?? null,
        m.media?.size ?? null,
        m.media?.sha256 ?? null,
        m.media?.segundos ?? null,
      ];
      await tx.execute(
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, provider_message_id, status, automatic," +
          " message_type, content, metadata, created_at, updated_at, orden, media_path, media_mime, media_size," +
          " media_sha256, media_segundos) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        params,
      );
    }
  });
}

/** The whole small inbox: agents, conversations, c06 archived, c01 with 3 unread, c08 with 45 messages. */
export async function sembrarBandeja(base: BaseDatos): Promise<void> {
  await sembrarAgentes(base);
  for (const c of CONVERSACIONES) await sembrarConversacion(base, c);
  await base.execute(
    "INSERT INTO dulvo_conversaciones_archivadas (canal, stable_id, archived_at) VALUES ('whatsapp', 'c06', ?)",
    [CREADO],
  );
  await base.execute(
    "INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at) VALUES ('c01', 3, ?)",
    [CREADO],
  );
  const cuarentaYCinco: MensajeSemilla[] = [];
  for (let i = 1; i <= 45; i++) {
    cuarentaYCinco.push({
      id: "m08-" + String(i).padStart(2, "0"),
      conversacion: "c08",
      orden: i,
      direction: i % 2 === 1 ? "inbound" : "outbound",
      content: i === 10 ? "cafe CON leche" : i === 12 ? "solo café" : "mensaje " + String(i),
      creado: MINUTO(i),
      proveedor: "p08-" + String(i),
    });
  }
  await sembrarMensajes(base, [
    ...cuarentaYCinco,
    {
      id: "m01-1",
      conversacion: "c01",
      orden: 1,
      direction: "inbound",
      content: "hola, ¿tienen café?",
      creado: MINUTO(50),
    },
    {
      id: "m06-1",
      conversacion: "c06",
      orden: 1,
      direction: "inbound",
      content: "archivado con café",
      creado: MINUTO(51),
    },
    {
      id: "m07-1",
      conversacion: "c07",
      orden: 1,
      direction: "inbound",
      content: "cafe con algo",
      creado: MINUTO(52),
      agente: MUERTO,
    },
  ]);
}

/** A bridge over a migrated store with the small inbox, started before the file's tests and ended after them. */
export function conBandejaSembrada(): { readonly puente: () => PuenteReal; readonly base: () => Base } {
  let puente: PuenteReal | undefined;
  let base: Base | undefined;
  beforeAll(async () => {
    puente = await arrancarPuente({ esquemaCpp: true });
    base = await crearPuertos(puente.invocar).baseMigrada();
    await sembrarBandeja(base);
  });
  afterAll(async () => {
    await puente?.detener();
  });
  return { puente: () => puente!, base: () => base! };
}

/** One customer event of the channel's inbox, landed as `mensaje` or (null) still pending. */
export function filaInbox(
  base: BaseDatos,
  f: { id: string; jid: string; mensaje: string | null; payload?: object; proveedor?: string | null; cuando: string },
) {
  return base.execute(
    "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, from_me, payload, estado, mensaje_id," +
      " provider_timestamp, received_at, processed_at, created_at, updated_at)" +
      " VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?)",
    [
      f.id,
      AGENTE,
      "ev-" + f.id,
      f.jid,
      JSON.stringify(f.payload ?? {}),
      f.mensaje ? "done" : "pending",
      f.mensaje,
      f.proveedor ?? null,
      f.cuando,
      f.mensaje ? f.cuando : null,
      f.cuando,
      f.cuando,
    ],
  );
}
