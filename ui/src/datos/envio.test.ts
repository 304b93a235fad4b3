import { describe, expect, it } from "vitest";

import { encolarEnvio, type PeticionEnvio } from "./envio";
import { AHORA_ENVIO, almacenEnvio } from "./prueba/almacenEnvio";

const AHORA = AHORA_ENVIO;
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const LARGO = 30_000;
const store = almacenEnvio;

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
