import { describe, expect, it } from "vitest";

import { crearBase } from "./base";
import { encolarEnvio, type PeticionEnvio } from "./envio";
import { MIGRACIONES } from "./migraciones";
import { migrar } from "./migrar";
import { NucleoFalso } from "./prueba/nucleoFalso";

const AHORA = "2026-12-17T00:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const LARGO = 30_000;

async function store() {
  const nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  nucleo.preparar(
    `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', '${AHORA}', '${AHORA}');
     INSERT INTO dulvo_contactos (id, canal, jid, name, created_at, updated_at) VALUES ('k1', 'whatsapp', '50688001122@s.whatsapp.net', 'Lucía', '${AHORA}', '${AHORA}');
     INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, created_at, updated_at) VALUES ('c1', 'k1', 'a1', 'whatsapp', 'active', '${AHORA}', '${AHORA}');
     INSERT INTO dulvo_contactos (id, canal, jid, name, created_at, updated_at) VALUES ('k2', 'whatsapp', '50688003344@s.whatsapp.net', 'Mario', '${AHORA}', '${AHORA}');
     INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, created_at, updated_at) VALUES ('c2', 'k2', 'a1', 'whatsapp', 'active', '${AHORA}', '${AHORA}');
     INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, content, orden, created_at, updated_at) VALUES ('m0', 'c2', 'a1', 'inbound', 'received', 'text', 'Original', 1, '${AHORA}', '${AHORA}')`,
  );
  return { nucleo, base };
}

const peticion = (cambios: Partial<PeticionEnvio> = {}): PeticionEnvio => ({
  conversacionId: "c1",
  agenteId: "a1",
  texto: "Original",
  mensajeId: "m1",
  outboxId: "ob1",
  ahora: AHORA,
  ...cambios,
});

describe("the owner's message with its outbox row", () => {
  it(
    "stores a forward's origin and time in the message's metadata",
    async () => {
      const { nucleo, base } = await store();
      await encolarEnvio(base, peticion({ reenviadoDe: { mensajeId: "m0", conversacionId: "c2" } }));
      const [f] = nucleo.consultar("SELECT metadata FROM dulvo_mensajes WHERE id = 'm1'");
      expect(JSON.parse(String(f!["metadata"]))).toEqual({
        forwarded: true,
        forwarded_from_message_id: "m0",
        forwarded_from_conversation_id: "c2",
        forwarded_at: AHORA,
      });
    },
    LARGO,
  );

  it(
    "refuses a conversation of another agent, or of a deleted one, naming the agent, and writes nothing",
    async () => {
      const { nucleo, base } = await store();
      await expect(encolarEnvio(base, peticion({ agenteId: "a9" }))).rejects.toThrow(
        "la conversación c1 no es del agente a9",
      );
      nucleo.preparar(`UPDATE dulvo_agentes SET deleted_at = '${AHORA}' WHERE id = 'a1'`);
      await expect(encolarEnvio(base, peticion())).rejects.toThrow("la conversación c1 no es del agente a1");
      expect(nucleo.consultar("SELECT id FROM dulvo_mensajes WHERE id = 'm1'")).toEqual([]);
    },
    LARGO,
  );
});
