// The seven block types of the canvas: how each is drawn, its handles and the line under its title.

import { Handle, Position, type NodeProps } from "@xyflow/react";
import { useTranslation } from "react-i18next";

import type { TipoNodo } from "../../../datos/lienzo";

type T = (clave: string, valores?: Record<string, unknown>) => string;
type Campos = Readonly<Record<string, unknown>>;

export interface DefinicionBloque {
  readonly etiqueta: string;
  readonly familia: string;
  readonly anchoMinimo: number;
  readonly icono: string;
}

export const BLOQUES: Readonly<Record<TipoNodo, DefinicionBloque>> = {
  TaskBlock: { etiqueta: "tarea", familia: "tarea", anchoMinimo: 160, icono: "☑" },
  TriggerBlock: { etiqueta: "trigger", familia: "trigger", anchoMinimo: 140, icono: "⚡" },
  ActionBlock: { etiqueta: "accion", familia: "accion", anchoMinimo: 140, icono: "✉" },
  ConditionalBlock: { etiqueta: "condicional", familia: "condicional", anchoMinimo: 120, icono: "◇" },
  DelayBlock: { etiqueta: "delay", familia: "delay", anchoMinimo: 120, icono: "◷" },
  GoalBlock: { etiqueta: "objetivo", familia: "objetivo", anchoMinimo: 120, icono: "⚑" },
  FilterBlock: { etiqueta: "filtro", familia: "filtro", anchoMinimo: 120, icono: "▽" },
};

export const etiquetaBloque = (tipo: TipoNodo, t: T) => t(`admin.agente.lienzo.bloques.${BLOQUES[tipo].etiqueta}`);

const TRIGGERS = ["message", "manual", "webhook", "cron", "crm_change", "email_received", "new_payment", "new_task"];
const ACCIONES: Record<string, string> = {
  Email: "correo",
  SMS: "sms",
  Webhook: "webhook",
  Push: "push",
  "API Call": "llamada",
};
const CONDICIONES: Record<string, string> = {
  "Yes/No": "siNo",
  "True/False": "verdaderoFalso",
  Custom: "personalizada",
};
const OBJETIVOS: Record<string, string> = {
  Conversion: "conversion",
  Purchase: "compra",
  Signup: "registro",
  Custom: "personalizado",
};

const texto = (v: unknown): string => (typeof v === "string" ? v : "");
const largo = (v: unknown): number => (Array.isArray(v) ? v.length : 0);
const conDefecto = (v: unknown, defecto: string): string => (typeof v === "string" ? v : defecto);

/** The block's title: its name, else its label, else the type's label. */
export function tituloBloque(tipo: TipoNodo, f: Campos, t: T): string {
  const nombre = texto(f["name"]).trim();
  if (nombre !== "") return nombre;
  const etiqueta = texto(f["label"]).trim();
  return etiqueta !== "" ? etiqueta : etiquetaBloque(tipo, t);
}

/** The line under the title; null when the value is unknown or the type shows none. */
export function subtituloBloque(tipo: TipoNodo, f: Campos, t: T): string | null {
  const clave = (mapa: Record<string, string>, valor: string, prefijo: string) =>
    Object.hasOwn(mapa, valor) ? t(`admin.agente.lienzo.${prefijo}.${mapa[valor]}`) : null;
  switch (tipo) {
    case "TriggerBlock": {
      const v = conDefecto(f["trigger_type"], "message");
      return TRIGGERS.includes(v) ? t(`admin.agente.lienzo.nodo.triggers.${v}`) : null;
    }
    case "ActionBlock":
      return clave(ACCIONES, conDefecto(f["action_type"], "Email"), "acciones");
    case "ConditionalBlock":
      return clave(CONDICIONES, conDefecto(f["condition_type"], "Yes/No"), "condiciones");
    case "DelayBlock":
      return t("admin.agente.lienzo.nodo.minutos", {
        n: typeof f["delayMinutes"] === "number" ? f["delayMinutes"] : 1,
      });
    case "GoalBlock":
      return clave(OBJETIVOS, conDefecto(f["goal_type"], "Custom"), "objetivos");
    case "FilterBlock":
      return largo(f["conditions"]) > 0
        ? t("admin.agente.lienzo.nodo.condiciones", { n: largo(f["conditions"]) })
        : null;
    default:
      return null;
  }
}

function salidas(
  tipo: TipoNodo,
  f: Campos,
): { id: string | undefined; clase: string; posicion: Position; izq?: string }[] {
  const abajo = Position.Bottom;
  if (tipo === "GoalBlock") return [];
  if (tipo === "ConditionalBlock") {
    return [
      { id: "yes", clase: "lienzo-asa-si", posicion: abajo, izq: "30%" },
      { id: "no", clase: "lienzo-asa-no", posicion: Position.Right },
    ];
  }
  const varias = (prefijo: string, n: number) =>
    n === 0
      ? [{ id: undefined, clase: "", posicion: abajo }]
      : Array.from({ length: n }, (_, i) => ({
          id: `${prefijo}-${i}`,
          clase: "",
          posicion: abajo,
          izq: `${((i + 1) * 100) / (n + 1)}%`,
        }));
  if (tipo === "TaskBlock") return varias("output", largo(f["output_results"]));
  if (tipo === "FilterBlock") return varias("cond", largo(f["conditions"]));
  return [{ id: undefined, clase: "", posicion: abajo }];
}

export function crearBloque(tipo: TipoNodo) {
  const def = BLOQUES[tipo];
  return function Bloque({ data, selected }: NodeProps) {
    const { t } = useTranslation();
    const f = (data as { formData?: Campos }).formData ?? {};
    const sub = subtituloBloque(tipo, f, t);
    return (
      <div
        className={`lienzo-bloque${selected ? " lienzo-seleccionado" : ""}`}
        data-familia={def.familia}
        data-bloque={tipo}
        style={{ minWidth: def.anchoMinimo }}
      >
        {tipo !== "TriggerBlock" && <Handle type="target" position={Position.Top} />}
        <div className="lienzo-bloque-titulo">{tituloBloque(tipo, f, t)}</div>
        {sub !== null && <div className="lienzo-bloque-sub">{sub}</div>}
        {tipo === "TaskBlock" && (largo(f["files"]) > 0 || largo(f["output_results"]) > 0) && (
          <div className="lienzo-chips">
            {largo(f["files"]) > 0 && (
              <span className="lienzo-chip-archivos">
                {t("admin.agente.lienzo.nodo.archivos", { n: largo(f["files"]) })}
              </span>
            )}
            {largo(f["output_results"]) > 0 && (
              <span className="lienzo-chip-salidas">
                {t("admin.agente.lienzo.nodo.salidas", { n: largo(f["output_results"]) })}
              </span>
            )}
          </div>
        )}
        {salidas(tipo, f).map((s) => (
          <Handle
            key={s.id ?? "salida"}
            type="source"
            id={s.id}
            position={s.posicion}
            className={s.clase}
            style={s.izq ? { left: s.izq } : undefined}
          />
        ))}
      </div>
    );
  };
}
