// The store-aware reply of a cloud-inbox conversation through the real core: the test bridge aimed at the fake
// maker's cloud (its inbox, catalogue and checkout), the fake engine as the owner's `claude` scripted by the kind of
// prompt, and a real store. An Instagram customer's order goes from the summary to one order and one CRM purchase.
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import { escenarioMotor, hogarConMotor } from "../datos/prueba/motorFalso";
import { arrancarPuente, type PuenteReal } from "../datos/prueba/puenteReal";
import { crearPuertos } from "../datos/puertos";
import { arrancarNubeFalsa, type NubeFalsa } from "./prueba/nubeFalsa";

// How the store's planning prompt begins; the reply's does not.
const PLANIFICACION = "Prepará la atención comercial de este negocio siguiendo sus instrucciones:\n";
const RESUMIR = JSON.stringify({
  operacion: "summary",
  arguments: { items: [{ product_ref: "p-roble", quantity: 2 }], buyer: { name: "Ana", email: "ana@x.test" } },
});
const TERMINAR = JSON.stringify({ operacion: "terminar" });
const RESUMEN = "Resumen del pedido: 2 × Mesa de roble. Total: CRC 90000. ¿Confirmás el pedido?";
const CODIGO = "TL_TIENDA_CONVERSACION_NO_COMPROBADA";

let nube: NubeFalsa;
let puente: PuenteReal;
let base: Base;
let hogar: string;

beforeAll(async () => {
  nube = await arrancarNubeFalsa();
  hogar = hogarConMotor("tl-tienda-nube-");
  mkdirSync(join(hogar, "guion"));
  escenarioMotor(hogar, {
    modo: "guion",
    estado: join(hogar, "guion"),
    prompts: join(hogar, "prompts.jsonl"),
    reglas: [{ empieza: PLANIFICACION, respuestas: [RESUMIR, TERMINAR] }],
    respuesta: "Te preparo el pedido.",
  });
  const ajustes = join(hogar, "nube.json");
  writeFileSync(ajustes, JSON.stringify({ ...nube.origenes, ca: nube.ca }));
  // With the program's background start: it installs the store turn the reply runs.
  puente = await arrancarPuente({ hogar, nube: ajustes, canal: true, esquemaCpp: true });
  base = await crearPuertos(puente.invocar).baseMigrada();

  const hora = new Date().toISOString();
  const s = await nube.control<{ access_token: string; refresh_token: string }>("POST", "/sesion", { sub: "u-1" });
  for (const [sql, params] of [
    [
      "INSERT OR REPLACE INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, updated_at) " +
        "VALUES ('local', 'Ana', 'ana@example.com', 'Tortas', 'v', 'u-1', 'c', 'u')",
      [],
    ],
    [
      "INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) VALUES ('local', ?, ?, ?, 'c', 'u')",
      [s.access_token, s.refresh_token, new Date(Date.now() + 3_600_000).toISOString()],
    ],
    [
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, ai_enabled, created_at, updated_at) VALUES ('a1', 'Tortas', 'claude', 1, 1, ?, ?)",
      [hora, hora],
    ],
    [
      "INSERT INTO dulvo_motor_cli (cli, estado, medido_at, comprobado_at) VALUES ('claude', 'disponible', ?, ?)",
      [hora, hora],
    ],
    ["INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1', ?, 'store')", [hora]],
    [
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('a1', 'ecommerce', 1, 1, ?), ('a1', 'crm', 1, 1, ?)",
      [hora, hora],
    ],
  ] as const) {
    await base.execute(sql, [...params]);
  }
  await nube.control("POST", "/estado", { tienda: { connected: true, provider: "woo", currency: "CRC" } });
  await nube.control("POST", "/tienda", { catalogo: true });
  await nube.control("POST", "/bandeja", {
    conversaciones: {
      c1: { institution_id: "i1", agent_id: "cfg-1", automatic: true, channel: "instagram", name: "Ana" },
    },
    mensajes: {
      c1: [
        {
          _id: "A",
          role: "assistant",
          type: "text",
          content: "Hola, ¿qué buscás?",
          status: "delivered",
          date_time: "2026-12-17T10:00:00Z",
        },
        {
          _id: "B",
          role: "user",
          type: "text",
          content: "quiero 2 mesas de roble, a nombre de Ana, ana@x.test",
          date_time: "2026-12-17T10:01:00Z",
        },
      ],
    },
  });
});
afterAll(async () => {
  await puente?.detener();
  await nube?.detener();
  rmSync(hogar, { recursive: true, force: true });
});

const solicitud = (mensajeId: string) => ({
  solicitud: { agenteId: "a1", institucionId: "i1", conversacionId: "c1", mensajeId, canal: "instagram" },
});

/** The business's reply as the interface posts it, with the inbox's delivery status; its id. */
async function publicar(texto: string, status: string): Promise<string> {
  const r = await nube.control<{ mensaje: { _id: string } }>("POST", "/bandeja/mensaje", {
    conversacion: "c1",
    mensaje: { role: "assistant", content: texto, status },
  });
  return r.mensaje._id;
}

/** The inbox now reports that message as delivered. */
async function entregar(id: string): Promise<void> {
  const { mensajes } = await nube.control<{ mensajes: { c1: { _id: string }[] } }>("GET", "/bandeja/estado");
  await nube.control("POST", "/bandeja", {
    mensajes: { c1: mensajes.c1.map((m) => (m._id === id ? { ...m, status: "delivered" } : m)) },
  });
}

async function tienda() {
  return nube.control<{ creaciones: Record<string, number> }>("GET", "/tienda");
}

describe("an Instagram order through the cloud inbox and the real core", () => {
  it("replies with the store's summary, presents it once delivered, orders on the yes and registers one purchase", async () => {
    const respuesta = (await puente.invocar("dulvo_tienda_nube_responder", solicitud("B"))) as { texto: string };
    expect(respuesta.texto).toBe(RESUMEN);
    const [compra] = await base.select<{ summary_ref: string; estado: string }>(
      "SELECT summary_ref, estado FROM dulvo_tienda_compras",
    );
    expect(compra?.estado).toBe("por_presentar");

    // Still "unknown" in the inbox: nothing is presented until the inbox says it was delivered.
    const enviado = await publicar(RESUMEN, "unknown");
    await expect(puente.invocar("dulvo_tienda_nube_presentado", solicitud(enviado))).rejects.toBe(CODIGO);
    expect((await base.select("SELECT estado FROM dulvo_tienda_compras"))[0]).toEqual({ estado: "por_presentar" });
    await entregar(enviado);
    await puente.invocar("dulvo_tienda_nube_presentado", solicitud(enviado));
    expect((await base.select("SELECT estado FROM dulvo_tienda_compras"))[0]).toEqual({ estado: "presentado" });
    const [historia] = await base.select<{ n: number }>("SELECT COUNT(*) AS n FROM dulvo_tienda_mensajes");
    expect(historia?.n).toBeGreaterThan(0);

    // The customer's yes.
    const { mensaje: si } = await nube.control<{ mensaje: { _id: string } }>("POST", "/bandeja/mensaje", {
      conversacion: "c1",
      mensaje: { content: "sí" },
    });
    const pedido = (await puente.invocar("dulvo_tienda_nube_responder", solicitud(si._id))) as { texto: string };
    expect((await tienda()).creaciones).toEqual({ [compra!.summary_ref]: 1 });
    expect(pedido.texto).toContain(compra!.summary_ref);

    const oportunidades = () =>
      base.select<{ motivo: string; canal: string; contacto_json: string }>(
        "SELECT motivo, canal, contacto_json FROM dulvo_crm_oportunidades",
      );
    const final = await publicar(pedido.texto, "delivered");
    await puente.invocar("dulvo_tienda_nube_presentado", solicitud(final));
    const [oportunidad, ...otras] = await oportunidades();
    expect(otras).toEqual([]);
    expect(oportunidad).toMatchObject({ motivo: "compra", canal: "instagram" });
    expect(JSON.parse(oportunidad!.contacto_json)).toMatchObject({ instagram_user_id: "Ana" });

    // The same presentation again registers nothing more.
    await puente.invocar("dulvo_tienda_nube_presentado", solicitud(final));
    expect(await oportunidades()).toHaveLength(1);
    expect((await tienda()).creaciones).toEqual({ [compra!.summary_ref]: 1 });

    const lecturas = (await nube.registro()).filter((p) => p.servidor === "bandeja");
    expect(lecturas.length).toBeGreaterThan(0);
    for (const p of lecturas) {
      expect(p.cabeceras).toMatchObject({ dolvar_institution_id: "i1", "dolvar-institution-id": "i1" });
      expect(p.cabeceras["vorpel-api-key"]).toMatch(/\S/);
    }
  });
});
