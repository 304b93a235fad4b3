// One LinkedIn engine pass that ingests 1,000 new comments (one store transaction through the bridge to the real
// core), against the same upserts in one transaction by the sqlite3 command-line tool on a plain (unencrypted) store
// with the same table. Run under a private keyring, from ui/:
//
//   TL_PUENTE_PRUEBA=../build/app/puente_prueba ../tests/con-llavero.sh \
//     npx --no-install vitest run --config vitest.banco.config.ts bench/linkedin_pasada_bench.ts
//
// It prints one JSON line with both medians and their ratio.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { DEJAR_PASAR } from "../ui/src/datos/linkedin/cliente";
import { crearMotorLinkedIn } from "../ui/src/datos/linkedin/motor";
import { arrancarPuente } from "../ui/src/datos/prueba/puenteReal";
import { crearPuertos } from "../ui/src/datos/puertos";
import type { ResultadoPeticion } from "../ui/src/nube/sesion";

const COMENTARIOS = 1_000;
const RONDAS = 5;
const RAIZ = resolve(import.meta.dirname, "..");

interface Resultado {
  readonly estado?: number;
  readonly cuerpo?: unknown;
}
const fake = createRequire(import.meta.url)(
  join(RAIZ, "tests/fakes/nube/linkedin.js"),
) as {
  bandeja(
    estado: object,
    metodo: string,
    url: URL,
    cuerpo: unknown,
  ): Resultado | null;
  control(
    estado: object,
    metodo: string,
    ruta: string,
    d: Record<string, unknown>,
  ): unknown;
};

const mediana = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

const comentario = (i: number) => ({
  network: "linkedin",
  id: `c-${i}`,
  account_id: "pg-1",
  conversation_id: `h-${i % 100}`,
  seq: i,
  control_version: 1,
  text: `Comentario número ${i}: ¿tienen pan integral mañana temprano?`,
  status: "answered",
  reply: null,
  thread: { control_version: 1, holder: "agent", can_reply_as_person: false },
  can_reply: false,
  page_name: "Panadería",
  author_name: `Cliente ${i}`,
});

describe("one LinkedIn pass ingesting 1,000 comments", () => {
  it("through the engine and the bridge, against the sqlite3 tool on a plain store", async () => {
    const puente = await arrancarPuente();
    const carpeta = mkdtempSync(join(tmpdir(), "tl-banco-linkedin-"));
    try {
      const base = await crearPuertos(puente.invocar).baseMigrada();
      const ahora = new Date().toISOString();
      await base.execute(
        `INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at)
         VALUES ('local', 'Ana', 'ana@panaderia.test', 'Panadería', ?, 'u-1', ?, ?)`,
        [ahora, ahora, ahora],
      );
      await base.execute(
        "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?)",
        [ahora, ahora],
      );
      const estado = {};
      fake.control(estado, "POST", "/linkedin/pagina", { account_id: "pg-1" });
      const feed = {
        comments: Array.from({ length: COMENTARIOS }, (_, i) =>
          comentario(i + 1),
        ),
        next_after: null,
      };
      const peticion = (
        metodo: string,
        ruta: string,
        cuerpo?: unknown,
      ): Promise<ResultadoPeticion> => {
        const url = new URL(ruta, "https://bandeja.test");
        // The main feed hands the whole batch at once; everything else is the fake's.
        if (
          metodo === "GET" &&
          url.pathname.endsWith("/comments") &&
          url.searchParams.get("after") === "0"
        ) {
          return Promise.resolve({
            respuesta: { estado: 200, texto: "", cuerpo: feed },
          });
        }
        const r = fake.bandeja(
          estado,
          metodo,
          url,
          JSON.parse(JSON.stringify(cuerpo ?? null)),
        );
        const s = r?.estado ?? 500;
        return Promise.resolve(
          (s >= 200 && s < 300) ||
            (DEJAR_PASAR as readonly number[]).includes(s)
            ? { respuesta: { estado: s, texto: "", cuerpo: r?.cuerpo } }
            : { ok: false, clase: "servidor", motivo: String(s) },
        );
      };
      const motor = crearMotorLinkedIn({
        base: () => Promise.resolve(base),
        provision: () =>
          Promise.resolve({
            ok: true,
            institutionId: "inst-1",
            configurationId: "cfg-1",
          }),
        peticion,
        iaEncendida: () => Promise.resolve(false),
        comentario: () =>
          Promise.reject(new Error("sin respuestas en el banco")),
        publicacion: () =>
          Promise.reject(new Error("sin publicaciones en el banco")),
        control: () => Promise.resolve(true),
      });
      await motor.guardar("a1", "pg-1", {
        comments_enabled: true,
        posts_enabled: false,
        posts_need_approval: true,
        posts_per_week: 0,
      });

      // The plain store: the same table, made by the sqlite3 tool from the migration's own text.
      const migracion = readFileSync(
        join(RAIZ, "ui/src/datos/migraciones/069_linkedin_local.sql"),
        "utf8",
      );
      const ddl = migracion
        .slice(migracion.indexOf("-- up") + 5, migracion.indexOf("-- down"))
        .trim();
      const plano = join(carpeta, "plano.db");
      execFileSync("sqlite3", [plano], { input: ddl + ";\n" });
      const q = (t: string) => `'${t.replaceAll("'", "''")}'`;
      const upsert = (clase: string, clave: string, datos: unknown) =>
        `INSERT INTO dulvo_linkedin_local (scope, clase, clave, datos, updated_at) VALUES ('s', ${q(clase)}, ${q(clave)}, ` +
        `${q(JSON.stringify(datos))}, '${ahora}') ON CONFLICT (scope, clase, clave) DO UPDATE SET datos = excluded.datos, ` +
        `updated_at = excluded.updated_at;`;
      const lineas = ["BEGIN;"];
      for (const c of feed.comments) lineas.push(upsert("comentario", c.id, c));
      for (let h = 0; h < 100; h++) {
        lineas.push(
          upsert("hilo", `h-${h}`, {
            id: `h-${h}`,
            visto: false,
            automatico: true,
            version: 0,
            nombre: "x",
          }),
        );
      }
      lineas.push(upsert("cursor", "entrada", { seq: COMENTARIOS }), "COMMIT;");
      const guion = join(carpeta, "upserts.sql");
      writeFileSync(guion, lineas.join("\n"));

      const pasadaMs: number[] = [];
      const cliMs: number[] = [];
      for (let r = 0; r < RONDAS; r++) {
        await base.execute(
          "DELETE FROM dulvo_linkedin_local WHERE clase IN ('comentario', 'hilo', 'cursor')",
        );
        let t = performance.now();
        await motor.vuelta();
        pasadaMs.push(performance.now() - t);
        const [n] = await base.select<{ n: number }>(
          "SELECT COUNT(*) AS n FROM dulvo_linkedin_local WHERE clase = 'comentario'",
        );
        expect(n?.n).toBe(COMENTARIOS);

        execFileSync("sqlite3", [plano], {
          input: "DELETE FROM dulvo_linkedin_local;",
        });
        t = performance.now();
        execFileSync("sqlite3", [plano, `.read ${guion}`]);
        cliMs.push(performance.now() - t);
      }
      console.log(
        JSON.stringify({
          comentarios: COMENTARIOS,
          rondas: RONDAS,
          pasadaMs: Math.round(mediana(pasadaMs)),
          sqlite3Ms: Math.round(mediana(cliMs)),
          razon: Number((mediana(pasadaMs) / mediana(cliMs)).toFixed(2)),
        }),
      );
    } finally {
      rmSync(carpeta, { recursive: true, force: true });
      await puente.detener();
    }
  });
});
