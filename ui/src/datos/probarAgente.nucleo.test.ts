// The agent test bench's commands against the real core, with the fake engine (tests/fakes/motor.js linked as the
// owner's ~/.local/bin/claude): a test answers the bench's result and leaves the conversations untouched, a running
// test stops on request, and failures reach the interface only as public codes.
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import type { Base } from "./base";
import type { ArgumentosComando } from "./nucleo";
import { deCeroConAgente } from "./prueba/deCero";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { escenarioMotor, fallo, hasta, hogarConMotor, motoresVivos } from "./prueba/motorFalso";
import { crearPuertos } from "./puertos";

const AGENTE = "a1";
const CLAVES = [
  "texto",
  "prompt_chars",
  "peldano",
  "documentos",
  "rankeado",
  "recortes",
  "deriva",
  "origen",
  "motivo",
  "avisa_al_cliente",
  "cerebro",
  "habilidades",
];

let hogar: string;
let puente: PuenteReal;
let base: Base;

function solicitud(id: string, cambios: ArgumentosComando = {}): ArgumentosComando {
  return { agenteId: AGENTE, mensaje: "¿A qué hora abren?", historial: [], canal: null, solicitudId: id, ...cambios };
}

function bitacora(): string {
  const buscar = (dir: string): string | null => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const ruta = join(dir, e.name);
      if (e.isFile() && e.name === "e7c_bitacora.log") return ruta;
      if (e.isDirectory()) {
        const r = buscar(ruta);
        if (r) return r;
      }
    }
    return null;
  };
  const ruta = buscar(join(hogar, "datos"));
  return ruta ? readFileSync(ruta, "utf8") : "";
}

async function contar(tabla: string): Promise<number> {
  const [f] = await base.select<{ n: number }>(`SELECT COUNT(*) AS n FROM ${tabla}`);
  return f?.n ?? -1;
}

beforeAll(async () => {
  hogar = hogarConMotor("tl-banco-");
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
});
afterAll(async () => {
  await puente.detener();
  rmSync(hogar, { recursive: true, force: true });
});
beforeEach(async () => {
  await deCeroConAgente(base, crearPuertos(puente.invocar).contenedor("enviables"), AGENTE);
  await base.execute("UPDATE dulvo_agentes SET context = ? WHERE id = ?", [
    "Panadería Lirio. Abrimos a las 9 de la mañana.",
    AGENTE,
  ]);
});

describe("dulvo_probar_agente", () => {
  it("answers the bench's result as JSON text, writes only the engine's health and keeps every conversation row", async () => {
    const prompts = join(hogar, "prompts.jsonl");
    escenarioMotor(hogar, {
      modo: "fijo",
      prompts,
      respuesta:
        'Abrimos a las 9.\n<<<FUENTES>>>\n[{"frase": "Abrimos a las 9.", "fuente": "Indicaciones del negocio", "cita": "Abrimos a las 9 de la mañana"}]',
    });
    const tablas = ["dulvo_mensajes", "dulvo_outbox", "dulvo_handoff", "dulvo_crm_oportunidades"];
    const antes = await Promise.all(tablas.map(contar));

    const texto = await puente.invocar("dulvo_probar_agente", solicitud("prueba-1"));
    expect(typeof texto).toBe("string");
    const r = JSON.parse(texto as string) as Record<string, unknown>;
    expect(Object.keys(r)).toEqual(CLAVES);
    expect(r["texto"]).toBe("Abrimos a las 9.");
    expect(r["deriva"]).toBe(false);
    expect(r["avisa_al_cliente"]).toBe(true);
    // No channel in the request: the test runs on the web chat.
    expect(readFileSync(prompts, "utf8")).toContain("Estás contestando en el chat del sitio web.");

    expect(await Promise.all(tablas.map(contar))).toEqual(antes);
    const [salud] = await base.select<{ detalle: string }>("SELECT detalle FROM dulvo_motor_cli WHERE cli = 'claude'");
    expect(salud?.detalle).toBe("la última respuesta real del agente terminó correctamente");
  });

  it("answers only public codes for requests it cannot run", async () => {
    const casos: [ArgumentosComando, string][] = [
      [new Uint8Array([0x7b, 0x7d]) as unknown as ArgumentosComando, "TL_PRUEBA_PREPARACION"],
      [solicitud("prueba-2", { modo: "x" }), "TL_PRUEBA_PREPARACION"],
      [solicitud("a".repeat(129)), "TL_PRUEBA_PREPARACION"],
      [solicitud("con_guion_bajo"), "TL_PRUEBA_PREPARACION"],
      [solicitud("prueba-3", { mensaje: "  " }), "TL_PRUEBA_PREPARACION"],
      [solicitud("prueba-4", { agenteId: "nadie" }), "TL_PRUEBA_IA_NO_LISTA"],
    ];
    for (const [carga, codigo] of casos) {
      expect(await fallo(puente.invocar("dulvo_probar_agente", carga))).toBe(codigo);
    }
    expect(bitacora()).toMatch(/nivel=AVISO [^\n]*evento="prueba_no_preparada" codigo="TL_PRUEBA_PREPARACION"/);
  });
});

describe("the business's configuration in a test", () => {
  const CONDICIONES = "Si el cliente pide hablar con el dueño, pasalo a una persona.";

  async function config(columna: string, valor: string): Promise<void> {
    const ahora = new Date().toISOString();
    await base.execute("INSERT INTO dulvo_agente_config (agente_id, updated_at) VALUES (?, ?) ON CONFLICT DO NOTHING", [
      AGENTE,
      ahora,
    ]);
    await base.execute(`UPDATE dulvo_agente_config SET ${columna} = ? WHERE agente_id = ?`, [valor, AGENTE]);
  }

  // The prompts the fake engine was given, in order.
  function dados(prompts: string): string[] {
    return readFileSync(prompts, "utf8")
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l) as string);
  }

  it("hands over on met conditions with the default reason and the hand-over message, and composes no reply", async () => {
    const prompts = join(hogar, "clasificador.jsonl");
    escenarioMotor(hogar, {
      modo: "guion",
      prompts,
      reglas: [
        { contiene: CONDICIONES, respuesta: '{"asignar_agente": true, "motivo": "", "tipo_condicion": "queja"}' },
      ],
      respuesta: "Esto no debería componerse.",
    });
    await config("conditions", CONDICIONES);
    await config("send_to_human_message", "Te paso con una persona del equipo.");

    const r = JSON.parse(
      (await puente.invocar(
        "dulvo_probar_agente",
        solicitud("condiciones-1", { mensaje: "Quiero hablar con el dueño" }),
      )) as string,
    ) as Record<string, unknown>;
    expect(r).toMatchObject({
      deriva: true,
      origen: "condiciones",
      motivo: "se cumplió una condición de traspaso del negocio",
      texto: "Te paso con una persona del equipo.",
      avisa_al_cliente: true,
      habilidades: [],
    });
    expect(dados(prompts)).toHaveLength(1);
  });

  it("puts an enabled Facebook greeting, trimmed, and the Facebook text into the prompt; empty conditions run no classifier", async () => {
    const prompts = join(hogar, "facebook.jsonl");
    escenarioMotor(hogar, { modo: "guion", prompts, reglas: [], respuesta: "¡Hola! Abrimos a las 9." });
    await config(
      "cm_instructions",
      JSON.stringify({ facebook: { inbox: { enabled: true, greeting: "  Hola vecino  " } } }),
    );

    const r = JSON.parse(
      (await puente.invocar("dulvo_probar_agente", solicitud("facebook-1", { canal: "facebook" }))) as string,
    ) as Record<string, unknown>;
    // A first contact's reply opens with the channel's greeting in place of the engine's own.
    expect(r["texto"]).toBe("Hola vecino\n\nAbrimos a las 9.");
    const [prompt, ...otros] = dados(prompts);
    expect(otros).toEqual([]);
    expect(prompt).toContain("Hola vecino");
    expect(prompt).not.toContain("  Hola vecino  ");
    expect(prompt).toContain("Estás contestando por Facebook. Respondé en texto breve y natural para esa red social.");
  });
});

describe("stopping a running test", () => {
  it("answers TL_PRUEBA_CANCELADA, leaves no engine process, and a repeated id stops the older run only", async () => {
    escenarioMotor(hogar, { modo: "colgar" });
    const primera = fallo(puente.invocar("dulvo_probar_agente", solicitud("repetida")));
    await hasta(() => motoresVivos(hogar).length > 0);

    // The same id again takes it over: the older run is stopped, the newer one goes on.
    const segunda = fallo(puente.invocar("dulvo_probar_agente", solicitud("repetida")));
    expect(await primera).toBe("TL_PRUEBA_CANCELADA");
    await hasta(() => motoresVivos(hogar).length > 0);

    expect(await puente.invocar("dulvo_probar_cancelar", { solicitudId: "repetida" })).toBe(true);
    expect(await segunda).toBe("TL_PRUEBA_CANCELADA");
    expect(motoresVivos(hogar)).toEqual([]);
    expect(bitacora()).toMatch(/nivel=INFO [^\n]*evento="prueba_cancelada" codigo="TL_PRUEBA_CANCELADA"/);

    expect(await puente.invocar("dulvo_probar_cancelar", { solicitudId: "repetida" })).toBe(false);
    expect(await puente.invocar("dulvo_probar_cancelar", { solicitudId: "nunca" })).toBe(false);
  });
});

describe("dulvo_probar_registrar_rechazo", () => {
  it("answers the code of a failure text the interface did not know, and logs it", async () => {
    expect(await puente.invocar("dulvo_probar_registrar_rechazo", { detalle: "" })).toBe("TL_PRUEBA_PREPARACION");
    expect(await puente.invocar("dulvo_probar_registrar_rechazo", { detalle: "El cupo del motor está agotado" })).toBe(
      "TL_PRUEBA_IA_SIN_RESPUESTA",
    );
    expect(bitacora()).toMatch(/nivel=AVISO [^\n]*evento="prueba_rechazo_frontera" codigo="TL_PRUEBA_PREPARACION"/);
  });
});
