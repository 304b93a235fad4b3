// A store and a container back to one agent and no files, between the tests that share one bridge.

import type { BaseDatos } from "../base";
import type { ClienteContenedor } from "../contenedores";

/** Removes every agent (and by cascade what hangs from them) and every file, then adds the agent `id`, "Ana". */
export async function deCeroConAgente(base: BaseDatos, archivos: ClienteContenedor, id: string): Promise<void> {
  await base.execute("DELETE FROM dulvo_agentes");
  for (const ruta of await archivos.listar()) await archivos.borrar(ruta);
  const ahora = new Date().toISOString();
  await base.execute(
    "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES (?, 'Ana', 'claude', ?, ?)",
    [id, ahora, ahora],
  );
}
