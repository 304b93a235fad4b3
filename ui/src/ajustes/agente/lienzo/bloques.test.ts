import { describe, expect, it } from "vitest";

import type { TipoNodo } from "../../../datos/lienzo";
import { subtituloBloque, tituloBloque } from "./bloques";

const t = (clave: string, v?: Record<string, unknown>) => (v ? `${clave} ${JSON.stringify(v)}` : clave);

describe("block faces", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["the name when not blank", { name: " Saludo ", label: "x" }, "Saludo"],
    ["the label when the name is blank", { name: "  ", label: "Bienvenida" }, "Bienvenida"],
    ["the type's label otherwise", { name: 3 }, "admin.agente.lienzo.bloques.tarea"],
  ])("the title is %s", (_caso, campos, titulo) => {
    expect(tituloBloque("TaskBlock", campos, t)).toBe(titulo);
  });

  it.each<[TipoNodo, Record<string, unknown>, string | null]>([
    ["TriggerBlock", {}, "admin.agente.lienzo.nodo.triggers.message"],
    ["TriggerBlock", { trigger_type: "crm_change" }, "admin.agente.lienzo.nodo.triggers.crm_change"],
    ["TriggerBlock", { trigger_type: "otro" }, null],
    ["ActionBlock", {}, "admin.agente.lienzo.acciones.correo"],
    ["ActionBlock", { action_type: "API Call" }, "admin.agente.lienzo.acciones.llamada"],
    ["ActionBlock", { action_type: "toString" }, null],
    ["ConditionalBlock", { condition_type: "True/False" }, "admin.agente.lienzo.condiciones.verdaderoFalso"],
    ["DelayBlock", { delayMinutes: 15 }, 'admin.agente.lienzo.nodo.minutos {"n":15}'],
    ["DelayBlock", { delayMinutes: "15" }, 'admin.agente.lienzo.nodo.minutos {"n":1}'],
    ["GoalBlock", { goal_type: "Purchase" }, "admin.agente.lienzo.objetivos.compra"],
    ["FilterBlock", { conditions: [] }, null],
    ["FilterBlock", { conditions: [{}, {}] }, 'admin.agente.lienzo.nodo.condiciones {"n":2}'],
    ["TaskBlock", { task_context: "x" }, null],
  ])("%s with %j shows %j under its title", (tipo, campos, sub) => {
    expect(subtituloBloque(tipo, campos, t)).toBe(sub);
  });
});
