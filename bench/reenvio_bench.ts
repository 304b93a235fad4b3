// Forwarding 30 messages to 20 conversations (600 sends) through the interface's data layer and the loopback bridge
// to the real core, against the same rows written in one transaction by Debian's sqlite3 CLI on a plain copy of the
// store's schema and seed. Run under a private keyring, from ui/:
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts
//
// It prints one JSON line with both medians and their ratio.

import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { crearBase } from "../ui/src/datos/base";
import { clienteContenedor } from "../ui/src/datos/contenedores";
import { arrancarPuente } from "../ui/src/datos/prueba/puenteReal";
import { crearReenvio } from "../ui/src/datos/reenvio";

const MENSAJES = 30;
const DESTINOS = 20;
const RONDAS = 5;
const CREADO = "2026-01-01T00:00:00.000Z";

const literal = (v: string | number | null) =>
  v === null
    ? "NULL"
    : typeof v === "number"
      ? String(v)
      : `'${v.replaceAll("'", "''")}'`;

/** The seed, as plain statements both sides run. */
function semilla(): string[] {
  const s = [
    `INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('ag1', 'Agente', 'claude', 1, '${CREADO}', '${CREADO}')`,
    `INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'ag1', '${CREADO}', '${CREADO}')`,
  ];
  for (let c = 0; c <= DESTINOS; c++) {
    s.push(
      "INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at) VALUES" +
        ` ('k${c}', 'whatsapp', '5068800${String(c).padStart(4, "0")}@s.whatsapp.net', 'Cliente ${c}', NULL, NULL, '${CREADO}', '${CREADO}')`,
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen, last_interaction_at," +
        ` created_at, updated_at) VALUES ('c${c}', 'k${c}', 'ag1', 'whatsapp', 'active', 0, 1, '${CREADO}', '${CREADO}', '${CREADO}')`,
    );
  }
  for (let m = 1; m <= MENSAJES; m++) {
    s.push(
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic, message_type, content," +
        ` orden, created_at, updated_at) VALUES ('m${m}', 'c0', 'ag1', 'inbound', 'received', 0, 'text', 'pedido número ${m}', ${m}, '${CREADO}', '${CREADO}')`,
    );
  }
  return s;
}

/** The rows one forward writes, in one transaction, as the CLI would be given them. */
function rondaPlana(ronda: number): string {
  const ahora = new Date().toISOString();
  const s = ["BEGIN"];
  for (let d = 1; d <= DESTINOS; d++) {
    for (let m = 1; m <= MENSAJES; m++) {
      const id = `r${ronda}-${d}-${m}`;
      const meta = JSON.stringify({
        forwarded: true,
        forwarded_from_message_id: `m${m}`,
        forwarded_from_conversation_id: "c0",
        forwarded_at: ahora,
      });
      s.push(
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic, message_type, content," +
          ` metadata, orden, created_at, updated_at) VALUES (${literal(id)}, 'c${d}', 'ag1', 'outbound', 'pending', 0, 'text',` +
          ` 'pedido número ${m}', ${literal(meta)}, (SELECT COALESCE(MAX(orden), 0) + 1 FROM dulvo_mensajes WHERE conversacion_id = 'c${d}'),` +
          ` '${ahora}', '${ahora}')`,
        "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts, created_at," +
          ` updated_at) VALUES ('o${id}', 'c${d}', 'ag1', ${literal(id)}, ${literal(id)}, 'pending', 0, '${ahora}', '${ahora}')`,
        `UPDATE dulvo_conversaciones SET last_interaction_at = '${ahora}', updated_at = '${ahora}' WHERE id = 'c${d}' AND agente_id = 'ag1'`,
      );
    }
  }
  s.push("COMMIT");
  return s.join(";\n") + ";\n";
}

function sqlite3(ruta: string, guion: string): void {
  const r = spawnSync("sqlite3", ["-bail", ruta], {
    input: guion,
    encoding: "utf8",
  });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
}

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

describe("forwarding 30 messages to 20 conversations", () => {
  it("through the bridge, against one sqlite3 CLI transaction", async () => {
    const puente = await arrancarPuente({ esquemaCpp: true });
    const carpeta = mkdtempSync(join(tmpdir(), "tl-banco-reenvio-"));
    try {
      const base = crearBase(puente.invocar);
      for (const sql of semilla()) await base.execute(sql);

      // The plain copy: the store's own schema (virtual tables' shadow tables come with them) and the same seed.
      const esquema = (await base.select(
        "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%'" +
          " ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 WHEN 'view' THEN 2 ELSE 3 END, rowid",
      )) as { type: string; name: string; sql: string }[];
      const virtuales = esquema
        .filter((e) => /^CREATE VIRTUAL TABLE/i.test(e.sql))
        .map((e) => e.name + "_");
      const propias = esquema.filter(
        (e) =>
          !virtuales.some((v) => e.type === "table" && e.name.startsWith(v)),
      );
      const plano = join(carpeta, "plano.db");
      sqlite3(
        plano,
        [...propias.map((e) => e.sql), ...semilla()].join(";\n") + ";\n",
      );

      const reenvio = crearReenvio(
        base,
        clienteContenedor("medios", puente.invocar),
      );
      const peticion = {
        agenteId: "ag1",
        conversacionOrigenId: "c0",
        mensajeIds: Array.from({ length: MENSAJES }, (_, i) => `m${i + 1}`),
        destinoIds: Array.from({ length: DESTINOS }, (_, i) => `c${i + 1}`),
      };
      const puenteMs: number[] = [];
      const cliMs: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        let t = performance.now();
        const tally = await reenvio.reenviar(peticion);
        puenteMs.push(performance.now() - t);
        expect(tally.enviados).toBe(MENSAJES * DESTINOS);
        const guion = rondaPlana(r);
        t = performance.now();
        sqlite3(plano, guion);
        cliMs.push(performance.now() - t);
      }
      const filas = spawnSync(
        "sqlite3",
        [plano, "SELECT count(*) FROM dulvo_outbox"],
        { encoding: "utf8" },
      ).stdout;
      expect(Number(filas.trim())).toBe(RONDAS * MENSAJES * DESTINOS);
      const resultado = {
        envios: MENSAJES * DESTINOS,
        rondas: RONDAS,
        puenteMs: Math.round(mediana(puenteMs)),
        sqlite3Ms: Math.round(mediana(cliMs)),
        razon: Number((mediana(puenteMs) / mediana(cliMs)).toFixed(1)),
      };
      console.log(JSON.stringify(resultado));
    } finally {
      rmSync(carpeta, { recursive: true, force: true });
      await puente.detener();
    }
  });
});
