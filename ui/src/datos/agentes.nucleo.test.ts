// The agent ports against the real core: real SQLCipher, the store's triggers and the bridge's guard.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import {
  configPredeterminada,
  crearPuertoAgente,
  crearPuertoCanal,
  crearPuertoGeneral,
  renombrar,
  resumenAgentes,
  type PuertoAgente,
  type PuertoCanal,
  type PuertoGeneral,
} from "./agentes";
import type { Base } from "./base";
import { crearPuertoDocumentos } from "./documentos";
import { crearEscriturasPendientes } from "./escriturasPendientes";
import { nuevoNodo } from "./lienzo";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

let puente: PuenteReal;
let base: Base;
let agente: PuertoAgente;
let general: PuertoGeneral;
let canal: PuertoCanal;
let reloj = 0;
const ahora = () => new Date(Date.UTC(2026, 11, 16, 8, 0, 0, reloj++)).toISOString();

beforeAll(async () => {
  puente = await arrancarPuente({ esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  const opciones = { base: puertos.baseMigrada, ahora };
  const documentos = crearPuertoDocumentos({ ...opciones, contenedor: puertos.contenedor("documentos") });
  agente = crearPuertoAgente({ ...opciones, documentos, nombrePredeterminado: () => "Servicio al cliente" });
  general = crearPuertoGeneral({ ...opciones, pendientes: crearEscriturasPendientes() });
  canal = crearPuertoCanal(opciones);
});
afterAll(async () => {
  await puente.detener();
});
beforeEach(async () => {
  await base.execute("DELETE FROM dulvo_canal");
  await base.execute("DELETE FROM dulvo_agentes");
});

async function filaAgente(id: string) {
  const [fila] = await base.select("SELECT name, context, greeting, updated_at FROM dulvo_agentes WHERE id = ?", [id]);
  return fila;
}

describe("the one agent", () => {
  it("is made once however many callers race to ensure it, and the store refuses a second live one", async () => {
    const [a, b] = await Promise.all([agente.asegurarAgente(), agente.asegurarAgente("Otro")]);
    expect(b.id).toBe(a.id);
    expect(a).toMatchObject({ name: "Servicio al cliente", cli: "claude", cli_elegido: 0, is_active: 1 });
    await expect(base.select("SELECT COUNT(*) AS n FROM dulvo_agentes")).resolves.toEqual([{ n: 1 }]);
    await expect(
      base.execute(
        "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('b', 'B', 'claude', ?, ?)",
        [ahora(), ahora()],
      ),
    ).rejects.toMatch("Tirsa Dulvo permite un agente. Para usar varios agentes, visite https://www.belmo.com");
    await expect(agente.agente()).resolves.toMatchObject({ id: a.id });
  });

  it("is named by ponerNombreAgente: created when missing, renamed after, and a blank name changes nothing", async () => {
    await agente.ponerNombreAgente("   ");
    await expect(agente.agente()).resolves.toBeNull();
    await agente.ponerNombreAgente("  Muebles Sol ");
    const creado = await agente.agente();
    expect(creado?.name).toBe("Muebles Sol");
    await agente.ponerNombreAgente("Sol");
    expect((await agente.agente())?.name).toBe("Sol");
    await expect(agente.asegurarAgente(" ")).resolves.toMatchObject({ id: creado?.id });
  });

  it("renames only to a new, non-blank name", async () => {
    const { id } = await agente.asegurarAgente("Ana");
    const antes = await filaAgente(id);
    await expect(renombrar({ base: async () => base, ahora }, id, "Ana")).resolves.toBe(false);
    expect(await filaAgente(id)).toEqual(antes);
    await expect(renombrar({ base: async () => base, ahora }, id, "  ")).rejects.toThrow(
      "El nombre del agente no puede estar vacío",
    );
    await expect(renombrar({ base: async () => base, ahora }, id, " Bea ")).resolves.toBe(true);
    expect((await filaAgente(id))?.["name"]).toBe("Bea");
  });

  it("saves the guide's four writes, and a vanished agent fails at the context", async () => {
    const { id } = await agente.asegurarAgente("Ana");
    await agente.guardarAgente(id, {
      nombre: "Ana",
      instrucciones: "Sé breve.",
      journey: "1. Saludar",
      pronombre: "usted",
      traspaso: "Ya te atiende una persona",
    });
    expect(await filaAgente(id)).toMatchObject({ name: "Ana", context: "Sé breve." });
    await expect(agente.config(id)).resolves.toMatchObject({
      customer_journey: "1. Saludar",
      pronoun_type: "usted",
      send_to_human_message: "Ya te atiende una persona",
      greeting: "",
    });
    await expect(
      agente.guardarAgente("perdido", { nombre: "X", instrucciones: "y", journey: "", pronombre: "tú", traspaso: "" }),
    ).rejects.toThrow("el agente perdido ya no existe: el prompt NO se guardó");
  });
});

describe("the agent's configuration", () => {
  it("reads as the defaults without a row, and a first save keeps the defaults of the other columns", async () => {
    const { id } = await agente.asegurarAgente();
    await expect(agente.config(id)).resolves.toEqual(configPredeterminada(id));
    await general.guardarJourney(id, undefined, "Paso 1", "vos");
    await expect(agente.config(id)).resolves.toEqual({
      ...configPredeterminada(id),
      customer_journey: "Paso 1",
      pronoun_type: "vos",
    });
  });

  it("keeps the greeting and the community instructions when the journey is saved without a greeting", async () => {
    const { id } = await agente.asegurarAgente();
    await general.guardarJourney(id, "¡Hola!", "A", "tú", { tono: "cálido" });
    await general.guardarJourney(id, undefined, "B", "usted");
    const config = await agente.config(id);
    expect(config).toMatchObject({ greeting: "¡Hola!", customer_journey: "B", pronoun_type: "usted" });
    expect(JSON.parse(config.cm_instructions)).toEqual({ tono: "cálido" });
    expect((await filaAgente(id))?.["greeting"]).toBe("¡Hola!");
  });

  it("leaves nothing of a greeting saved for an agent that is gone", async () => {
    await expect(general.guardarJourney("perdido", "Hola", "A", "tú")).rejects.toThrow();
    await expect(base.select("SELECT * FROM dulvo_agente_config WHERE agente_id = 'perdido'")).resolves.toEqual([]);
  });

  it("writes the hand-over and follow-up settings as JSON, and refuses follow-ups without a time zone", async () => {
    const { id } = await agente.asegurarAgente();
    const horario = { enabled: true, slots: [{ day: "lun", start: "09:00", end: "18:00" }] };
    await general.guardarTraspaso(id, {
      conditions: "Si pide hablar con alguien",
      checkResponse: true,
      mensaje: "Te paso con una persona",
      whatsappNumeros: ["+5491100000000"],
      whatsappMensaje: "Nuevo traspaso",
      emailMensaje: "",
      horario,
      mensajeFueraHorario: "Volvemos mañana",
      mensajesPorCanal: { web: "Te escribimos por acá" },
    });
    const c = await agente.config(id);
    expect(c).toMatchObject({ check_response: 1, conditions: "Si pide hablar con alguien", send_to_human_email: "[]" });
    expect(JSON.parse(c.send_to_human_hours)).toEqual(horario);
    expect(JSON.parse(c.send_to_human_whatsapp_number)).toEqual(["+5491100000000"]);
    await expect(general.guardarSeguimiento(id, true, "")).rejects.toThrow();
    await general.guardarSeguimiento(id, true, "America/Argentina/Buenos_Aires", { pasos: [1] });
    await expect(agente.config(id)).resolves.toMatchObject({ enable_follow_up: 1, follow_up: '{"pasos":[1]}' });
  });

  it("orders persona blocks, reorders them by the agent's ids only, and switches one off once", async () => {
    const { id } = await agente.asegurarAgente();
    const bloques = [];
    for (const texto of ["uno", "dos", "tres"]) bloques.push(await general.agregarBloque(id, undefined, texto));
    expect(bloques.map((b) => [b.priority, b.kind, b.source, b.is_active])).toEqual([
      [0, "instruction", "user", 1],
      [1, "instruction", "user", 1],
      [2, "instruction", "user", 1],
    ]);
    await expect(general.agregarBloque(id, " ", "x")).rejects.toThrow("El tipo del bloque no puede estar vacío");
    const ids = bloques.map((b) => b.id).reverse();
    await expect(general.reordenarBloques(id, ids)).resolves.toBe(3);
    await expect(general.reordenarBloques("otro", ids)).resolves.toBe(0);
    await expect(general.activarBloque(id, ids[0]!, false)).resolves.toBe(true);
    await expect(general.activarBloque(id, ids[0]!, false)).resolves.toBe(false);
    const leido = await general.leer(id);
    expect(leido.bloques.map((b) => b.content)).toEqual(["tres", "dos", "uno"]);
    expect(leido.bloques[0]?.is_active).toBe(0);
  });

  it("keeps the canvas as saved, and a context write waits in the pending writes", async () => {
    const { id } = await agente.asegurarAgente();
    await expect(general.leer(id)).resolves.toMatchObject({
      context: "",
      lienzo: { nodes: [], edges: [], viewport: { x: 0, y: 0, zoom: 1 } },
    });
    const lienzo = {
      nodes: [nuevoNodo("TriggerBlock", "n1", 0, 0), nuevoNodo("DelayBlock", "n2", 100, 40)],
      edges: [{ source: "n1", target: "n2" }],
      viewport: { x: 5, y: -3, zoom: 1.5 },
    };
    await general.guardarLienzo(id, lienzo);
    const pendientes = crearEscriturasPendientes();
    const conPendientes = crearPuertoGeneral({ base: async () => base, ahora, pendientes });
    const escrito = conPendientes.guardarContexto(id, "Atendé con calma.");
    await pendientes.esperar();
    await escrito;
    await expect(general.leer(id)).resolves.toMatchObject({ context: "Atendé con calma.", lienzo });
    await expect(general.guardarContexto("perdido", "x")).rejects.toThrow(
      "el agente perdido ya no existe: el prompt NO se guardó",
    );
  });
});

describe("the WhatsApp channel's owner", () => {
  it("is tied, handed over and untied, and only to a live active agent", async () => {
    const { id } = await agente.asegurarAgente("Ana");
    await expect(canal.leer()).resolves.toBeNull();
    await canal.vincular(id);
    await expect(canal.leer()).resolves.toMatchObject({
      agenteId: id,
      nombre: "Ana",
      disponible: true,
      pendienteId: null,
    });

    // A second agent can exist only once the first is in the bin, so the takeover is asked by a fresh one.
    await base.execute("UPDATE dulvo_agentes SET deleted_at = ? WHERE id = ?", [ahora(), id]);
    await expect(canal.vincular(id)).rejects.toThrow(
      `el agente ${id} no está disponible: sólo se puede vincular el canal a un agente activo y fuera de la papelera`,
    );
    const otro = await agente.asegurarAgente("Bea");
    await canal.vincular(otro.id);
    await expect(canal.leer()).resolves.toMatchObject({
      agenteId: id,
      disponible: false,
      pendienteId: otro.id,
      pendienteNombre: "Bea",
    });

    await base.execute("UPDATE dulvo_agentes SET deleted_at = ? WHERE id = ?", [ahora(), otro.id]);
    await base.execute("UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = ?", [id]);
    await canal.vincular(id);
    const [fila] = await base.select("SELECT agente_pendiente, relevo_pedido_en FROM dulvo_canal");
    expect(fila).toEqual({ agente_pendiente: null, relevo_pedido_en: null });

    await expect(canal.desvincular()).resolves.toBe(true);
    await expect(canal.desvincular()).resolves.toBe(false);
  });

  it("is summed up for the app root with the live agents, their documents and the link state", async () => {
    const { id } = await agente.asegurarAgente("Ana");
    const resumen = await resumenAgentes(async () => base, puente.invocar, "nadie");
    expect(resumen.agentes).toEqual([{ id, name: "Ana" }]);
    expect(resumen.agenteActivo).toEqual({ id, name: "Ana" });
    expect(resumen.documentos).toBe(0);
    expect(["vinculado", "desvinculado", "desconocido"]).toContain(resumen.transporte);
  });
});
