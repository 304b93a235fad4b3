import { describe, expect, it } from "vitest";
import { crearBase } from "./base";
import { MIGRACIONES } from "./migraciones";
import { migrar, revisarLista } from "./migrar";
import { NucleoFalso } from "./prueba/nucleoFalso";

const NOMBRES = [
  "001_bitacora",
  "002_agentes",
  "003_persona",
  "004_documentos",
  "005_documento_chunks",
  "006_contactos",
  "007_conversaciones",
  "008_mensajes",
  "009_tags",
  "010_handoff",
  "011_inbox",
  "012_outbox",
  "013_indices_base",
  "014_indices_colas",
  "015_soft_delete",
  "016_agente_canvas",
  "017_agente_config",
  "018_documentos_archivos",
  "019_agente_guards",
  "020_indices_bandeja",
  "021_orden_causal",
  "022_automatico",
  "023_adjuntos",
  "024_claim_cobertura",
  "025_edicion",
  "026_canal",
  "027_epoca",
  "028_huerfano",
  "029_medio",
  "030_motor",
  "031_resumen",
  "032_vectores",
  "033_cuenta",
  "034_sesion",
  "035_traspaso_humano",
  "036_cola_indexado",
  "037_numero_propio",
  "038_correo",
  "039_paridad_agente",
  "040_traspaso_resuelto",
  "041_resumen_rol",
  "042_antigravity",
  "043_presentacion_inbox",
  "044_estado_ia",
  "045_orvia",
  "046_ficha_crm",
  "047_reacciones",
  "048_eleccion_ia",
  "049_traspaso_atribucion",
  "050_atajos",
  "051_stickers",
  "052_notas_de_voz",
  "053_fotos_y_atajos",
  "054_archivo_conversaciones",
  "055_control_humano",
  "056_archivos_para_enviar",
  "057_habilidades",
  "058_envios_pendientes",
  "059_indice_estado_mensajes",
  "060_crm_oportunidades",
  "061_tienda",
  "062_borradores",
  "063_seguimiento_crm",
  "064_seguimiento_crm_revision",
  "065_seguimiento_crm_revision2",
  "066_seguimiento_local_plazo",
  "067_negativas_por_persona",
  "068_tiktok",
  "069_linkedin_local",
  "070_numero_del_hilo",
  "071_orden_bandeja",
  "072_indice_rafaga",
  "073_cobertura_devuelta",
  "074_indice_de_palabras",
];

describe("the bundled migrations", () => {
  it("are the 74 migrations by number and name, and pass the runner's list checks", () => {
    expect(MIGRACIONES.map((m) => m.name)).toEqual(NOMBRES);
    expect(MIGRACIONES.map((m) => m.id)).toEqual(NOMBRES.map((_, i) => i + 1));
    expect(revisarLista(MIGRACIONES)).toBeNull();
  });

  it("take an empty SQLite store to 74 and back to 0, widening the engine check at 42", async () => {
    const nucleo = await NucleoFalso.crear();
    const base = crearBase(nucleo.invocar);
    const tablasDulvo = () =>
      nucleo.consultar("SELECT count(*) AS n FROM sqlite_schema WHERE type = 'table' AND name LIKE 'dulvo%'")[0]?.["n"];

    await expect(migrar(base, MIGRACIONES)).resolves.toEqual({ from: 0, to: 74, direction: "up", applied: NOMBRES });
    expect(nucleo.consultar("SELECT count(*) AS n FROM dulvo_schema_migrations")).toEqual([{ n: 74 }]);
    await expect(migrar(base, MIGRACIONES)).resolves.toMatchObject({ direction: "none", applied: [] });

    const agente = (id: string, cli: string) =>
      `INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('${id}', 'Ana', '${cli}', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')`;
    // One live agent at a time: the unknown engine is tried alone.
    expect(() => nucleo.preparar(agente("ag2", "gemini"))).toThrow(/CHECK constraint failed/);
    nucleo.preparar(agente("ag1", "antigravity"));

    await expect(migrar(base, MIGRACIONES, 41)).resolves.toMatchObject({ direction: "down" });
    expect(nucleo.consultar("SELECT cli FROM dulvo_agentes WHERE id = 'ag1'")).toEqual([{ cli: "claude" }]);
    nucleo.preparar("DELETE FROM dulvo_agentes");

    await expect(migrar(base, MIGRACIONES, 0)).resolves.toMatchObject({ to: 0, direction: "down" });
    expect(tablasDulvo()).toBe(0);
    expect(nucleo.consultar("PRAGMA user_version")).toEqual([{ user_version: 0 }]);
    // 142 migrations in SQLite compiled to WebAssembly: seconds on a loaded machine.
  }, 60_000);
});
