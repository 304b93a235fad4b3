// The reply decision against a scripted core: which command composes the reply and what the skills report.
import { describe, expect, it, vi } from "vitest";

import type { HabilidadPrueba, PedidoPrueba, RespuestaPrueba } from "../datos/probar";
import type { EntradaRespondedor } from "./automatico";
import { crearDecision, permisoDe, interesDe, type AgenteVivo } from "./decision";

const respuestaPrueba = (texto: string, habilidades: HabilidadPrueba[] = []): RespuestaPrueba => ({
  texto,
  documentos: 0,
  deriva: false,
  avisa_al_cliente: false,
  motivo: "",
  habilidades,
});

const entrada = (extra: Partial<EntradaRespondedor> = {}): EntradaRespondedor => ({
  conversacion: { id: "c1", channel: "web", automatic: true },
  mensaje: "¿tenés talle M?",
  historial: [{ del_negocio: true, texto: "hola" }],
  institucionId: "inst-1",
  mensajeId: "m1",
  ...extra,
});

function nucleo(tienda: unknown, opciones: { ia?: boolean | null; agente?: AgenteVivo | null } = {}) {
  const llamadas: [string, unknown][] = [];
  const invocar = vi.fn((comando: string, args?: unknown) => {
    llamadas.push([comando, args]);
    if (comando === "dulvo_tienda_nube_responder") {
      return tienda instanceof Error ? Promise.reject(tienda) : Promise.resolve(tienda);
    }
    return Promise.resolve(null);
  });
  const probar = vi.fn((p: PedidoPrueba) => Promise.resolve(respuestaPrueba(`prueba: ${p.mensaje}`)));
  const decidir = crearDecision({
    invocar,
    probar,
    iaGeneral: () => Promise.resolve(opciones.ia === undefined ? true : opciones.ia),
    agente: () => Promise.resolve(opciones.agente === undefined ? { id: "ag-1", ai_enabled: 1 } : opciones.agente),
  });
  return { decidir, llamadas, probar };
}

describe("the reply decision", () => {
  it("asks the store first and presents its summary with the posted message id", async () => {
    const n = nucleo(respuestaPrueba("Sí, el total es 10"));
    const s = await n.decidir(entrada());
    expect(s).toMatchObject({ texto: "Sí, el total es 10", agenteId: "ag-1", interes: null, permiso: null });
    const solicitud = {
      agenteId: "ag-1",
      institucionId: "inst-1",
      conversacionId: "c1",
      mensajeId: "m1",
      canal: "web",
    };
    expect(n.llamadas).toEqual([["dulvo_tienda_nube_responder", { solicitud }]]);
    await s!.alEnviar!("r-77");
    expect(n.llamadas[1]).toEqual(["dulvo_tienda_nube_presentado", { solicitud: { ...solicitud, mensajeId: "r-77" } }]);
    expect(n.probar).not.toHaveBeenCalled();
  });

  it("composes with the test bench when the store says so, with no presentation", async () => {
    const n = nucleo({ usarPrueba: true });
    const s = await n.decidir(entrada());
    expect(s).toMatchObject({ texto: "prueba: ¿tenés talle M?" });
    expect(s).not.toHaveProperty("alEnviar");
    expect(n.probar).toHaveBeenCalledWith({
      agenteId: "ag-1",
      mensaje: "¿tenés talle M?",
      historial: [{ del_negocio: true, texto: "hola" }],
      canal: "web",
    });
  });

  it.each([
    ["the switch off", { ia: false }, entrada()],
    ["the switch unknown", { ia: null }, entrada()],
    ["no live agent", { agente: null }, entrada()],
    ["the agent's AI off", { agente: { id: "ag-1", ai_enabled: 0 } }, entrada()],
    ["a person holds it", {}, entrada({ conversacion: { id: "c1", automatic: false } })],
    [
      "a TikTok comment, whose gate is not here",
      {},
      entrada({ conversacion: { id: "c1", channel: "tiktok_comment", automatic: true } }),
    ],
  ])("answers nothing with %s and asks the core nothing", async (_, opciones, e) => {
    const n = nucleo(respuestaPrueba("x"), opciones);
    expect(await n.decidir(e)).toBeNull();
    expect(n.llamadas).toEqual([]);
    expect(n.probar).not.toHaveBeenCalled();
  });

  it.each([
    ["another usarPrueba value", { usarPrueba: "si" }, entrada()],
    ["an unreadable store answer", { texto: 3 }, entrada()],
    ["no message id", respuestaPrueba("x"), entrada({ mensajeId: "" })],
  ])("fails the step on %s", async (_, tienda, e) => {
    await expect(nucleo(tienda).decidir(e)).rejects.toThrow("TL_TIENDA_CONVERSACION_NO_COMPROBADA");
  });

  it("lets a store failure fail the step with its text", async () => {
    await expect(nucleo(new Error("base no lista")).decidir(entrada())).rejects.toThrow("base no lista");
  });
});

describe("what the skills report", () => {
  const crm = (permitida: boolean, interes: unknown): HabilidadPrueba => ({ clave: "crm", permitida, interes });
  const seguimiento = (permitida: boolean, valor: string): HabilidadPrueba => ({
    clave: "seguimiento",
    permitida,
    datos: [
      ["canal", "web"],
      ["permiso", valor],
    ],
  });

  it.each<[string, HabilidadPrueba[], unknown, "si" | "no" | null]>([
    ["nothing", [], null, null],
    [
      "the first permitted of each",
      [crm(false, "bajo"), crm(true, "alto"), seguimiento(false, "no"), seguimiento(true, "si")],
      "alto",
      "si",
    ],
    ["a permission that is neither yes nor no", [seguimiento(true, "tal vez")], null, null],
  ])("%s", (_, habilidades, interes, permiso) => {
    expect(interesDe(habilidades)).toEqual(interes);
    expect(permisoDe(habilidades)).toBe(permiso);
  });
});
