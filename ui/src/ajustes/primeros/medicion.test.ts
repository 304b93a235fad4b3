import { describe, expect, it } from "vitest";

import { crearBase } from "../../datos/base";
import { MIGRACIONES } from "../../datos/migraciones";
import { migrar } from "../../datos/migrar";
import { NucleoFalso } from "../../datos/prueba/nucleoFalso";
import { marcarLeida, medirPrimerosPasos, pasos } from "./medicion";

const AHORA = "2026-12-17T00:00:00.000Z";
// Migrating a store in SQLite compiled to WebAssembly takes seconds on a loaded machine.
const LARGO = 30_000;

async function store() {
  const nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  return { nucleo, base: () => Promise.resolve(base) };
}

describe("the first-steps measurement over the real schema", () => {
  it(
    "counts an agent with context, journey, a hand-over address and documents of which none is indexed",
    async () => {
      const { nucleo, base } = await store();
      nucleo.preparar(
        `INSERT INTO dulvo_agentes (id, name, cli, context, is_active, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', 'Sos Ana', 1, '${AHORA}', '${AHORA}');
         INSERT INTO dulvo_agente_config (agente_id, customer_journey, send_to_human_email, updated_at) VALUES ('a1', 'Saludá', '["yo@negocio.test"]', '${AHORA}');
         INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, created_at, updated_at) VALUES ('d1', 'a1', 'precios.pdf', 'a1/d1', 'application/pdf', 10, '${AHORA}', '${AHORA}')`,
      );
      const m = await medirPrimerosPasos(base, nucleo.invocar);
      expect(m).toEqual({
        agenteCreado: true,
        contextoEscrito: true,
        recorrido: true,
        aviso: true,
        documentos: false,
        cantidadDocumentos: 1,
        whatsapp: null,
        vinculado: false,
        leida: false,
      });
      expect(pasos(m).map((p) => [p.clave, p.estado, p.detalle, p.accion])).toEqual([
        ["instrucciones", "hecho", "hecho", "revisar"],
        ["recorrido", "hecho", "hecho", "revisar"],
        ["aviso", "hecho", "hecho", "gestionar"],
        ["documentos", "pendiente", "noDisponibles", "gestionar"],
        ["whatsapp", "no_se_sabe", "noSeSabe", "conectar"],
      ]);
    },
    LARGO,
  );

  it(
    "marks the guide read once, however often it is asked",
    async () => {
      const { nucleo, base } = await store();
      nucleo.preparar(
        `INSERT INTO dulvo_cuenta (id, nombre, email, empresa, pasos_vistos, created_at, updated_at) VALUES ('local', 'Ana', 'ana@negocio.test', 'Negocio', '["otro"]', '${AHORA}', '${AHORA}')`,
      );
      await marcarLeida(base, "2026-12-17T01:00:00.000Z");
      await marcarLeida(base, "2026-12-17T02:00:00.000Z");
      expect(nucleo.consultar("SELECT pasos_vistos, updated_at FROM dulvo_cuenta")).toEqual([
        { pasos_vistos: '["otro","guia_primeros_pasos"]', updated_at: "2026-12-17T01:00:00.000Z" },
      ]);
      expect((await medirPrimerosPasos(base, nucleo.invocar)).leida).toBe(true);
    },
    LARGO,
  );
});
