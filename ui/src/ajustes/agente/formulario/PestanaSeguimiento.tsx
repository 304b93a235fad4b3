// The follow-up tab: whether the agent writes again to a customer who went quiet, and how. The members are the
// ones the core reads; others already stored are carried along untouched.

import { useTranslation } from "react-i18next";

import type { Cambiar } from "./FormularioAgente";
import { MAXIMO_SEGUIMIENTOS, numeroSeguimiento, type ValoresFormulario } from "./valores";

type Campo =
  | { clave: string; tipo: "texto"; filas?: number; ejemplo?: string }
  | { clave: string; tipo: "numero"; ejemplo: string }
  | { clave: string; tipo: "genero" };

const GRUPOS: readonly { readonly clave: string; readonly campos: readonly Campo[] }[] = [
  {
    clave: "grupoAgente",
    campos: [
      { clave: "agent_name", tipo: "texto", ejemplo: "Ej: María" },
      { clave: "agent_gender", tipo: "genero" },
      { clave: "agent_personality", tipo: "texto", filas: 3 },
    ],
  },
  {
    clave: "grupoReglas",
    campos: [
      { clave: "days_after_last_message", tipo: "numero", ejemplo: "3" },
      { clave: "number_of_messages", tipo: "numero", ejemplo: "2" },
      { clave: "days_between_messages", tipo: "numero", ejemplo: "2" },
    ],
  },
  { clave: "grupoIncentivo", campos: [{ clave: "additional_incentive", tipo: "texto", filas: 4 }] },
];

export function PestanaSeguimiento({
  valores: v,
  cambiar,
}: {
  readonly valores: ValoresFormulario;
  readonly cambiar: Cambiar;
}) {
  const { t } = useTranslation();
  const f = v.followUp;
  const poner = (clave: string, valor: unknown) => cambiar("followUp", { ...f, [clave]: valor });
  const cantidad = f["number_of_messages"];
  const apagado = (clave: string) =>
    !v.seguir || (clave === "days_between_messages" && !(typeof cantidad === "number" && cantidad >= 2));

  function control(c: Campo) {
    const id = `agente-seguimiento-${c.clave}`;
    const valor = f[c.clave];
    const comun = { id, disabled: apagado(c.clave), "aria-describedby": `${id}-ayuda` };
    if (c.tipo === "genero") {
      return (
        <select
          {...comun}
          value={typeof valor === "string" ? valor : ""}
          onChange={(e) => poner(c.clave, e.target.value || null)}
        >
          <option value="">{t("admin.agente.journey.seguimiento.genero.elegir")}</option>
          <option value="male">{t("admin.agente.journey.seguimiento.genero.male")}</option>
          <option value="female">{t("admin.agente.journey.seguimiento.genero.female")}</option>
        </select>
      );
    }
    if (c.tipo === "numero") {
      return (
        <input
          {...comun}
          type="number"
          min={1}
          max={c.clave === "number_of_messages" ? MAXIMO_SEGUIMIENTOS : undefined}
          placeholder={c.ejemplo}
          value={typeof valor === "number" ? String(valor) : ""}
          onChange={(e) => {
            const n = numeroSeguimiento(c.clave, e.target.value);
            if (n !== undefined) poner(c.clave, n);
          }}
        />
      );
    }
    const texto = typeof valor === "string" ? valor : "";
    const alCambiar = (s: string) => poner(c.clave, s === "" ? null : s);
    return c.filas ? (
      <textarea {...comun} rows={c.filas} value={texto} onChange={(e) => alCambiar(e.target.value)} />
    ) : (
      <input {...comun} placeholder={c.ejemplo} value={texto} onChange={(e) => alCambiar(e.target.value)} />
    );
  }

  return (
    <div className="agente-pestana">
      <section className="agente-tarjeta-nota">
        <h4>{t("admin.agente.journey.seguimiento.titulo")}</h4>
        <p>{t("admin.agente.journey.seguimiento.descripcion")}</p>
        <label className="agente-opcion">
          <input
            type="checkbox"
            role="switch"
            checked={v.seguir}
            onChange={(e) => cambiar("seguir", e.target.checked)}
          />
          {t("admin.agente.journey.seguimiento.activar")}
        </label>
      </section>
      {GRUPOS.map((g) => (
        <fieldset key={g.clave} className="agente-grupo">
          <legend>{t(`admin.agente.journey.seguimiento.${g.clave}`)}</legend>
          {g.campos.map((c) => (
            <div key={c.clave} className="agente-campo">
              <label htmlFor={`agente-seguimiento-${c.clave}`}>
                {t(`admin.agente.journey.seguimiento.campos.${c.clave}`)}
              </label>
              {control(c)}
              <p id={`agente-seguimiento-${c.clave}-ayuda`} className="agente-ayuda">
                {c.clave === "number_of_messages"
                  ? t("admin.agente.journey.seguimiento.ayudas.maxMensajes", { max: MAXIMO_SEGUIMIENTOS })
                  : t(`admin.agente.journey.seguimiento.ayudas.${c.clave}`)}
              </p>
            </div>
          ))}
        </fieldset>
      ))}
    </div>
  );
}
