// A migrated store with one agent and two WhatsApp conversations (c1 empty, c2 with one inbound message m0), for the
// tests of the owner's sends.

import { crearBase } from "../base";
import { MIGRACIONES } from "../migraciones";
import { migrar } from "../migrar";
import { NucleoFalso } from "./nucleoFalso";

export const AHORA_ENVIO = "2026-12-17T00:00:00.000Z";

export async function almacenEnvio() {
  const nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  const a = AHORA_ENVIO;
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${a}', '${a}');
     INSERT INTO dulvo_contactos (id, canal, jid, name, created_at, updated_at) VALUES ('k1', 'whatsapp', '50688001122@s.whatsapp.net', 'Lucía', '${a}', '${a}');
     INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, created_at, updated_at) VALUES ('c1', 'k1', 'a1', 'whatsapp', 'active', '${a}', '${a}');
     INSERT INTO dulvo_contactos (id, canal, jid, name, created_at, updated_at) VALUES ('k2', 'whatsapp', '50688003344@s.whatsapp.net', 'Mario', '${a}', '${a}');
     INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, created_at, updated_at) VALUES ('c2', 'k2', 'a1', 'whatsapp', 'active', '${a}', '${a}');
     INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, content, orden, created_at, updated_at) VALUES ('m0', 'c2', 'a1', 'inbound', 'received', 'text', 'Original', 1, '${a}', '${a}')`,
  );
  return { nucleo, base };
}
