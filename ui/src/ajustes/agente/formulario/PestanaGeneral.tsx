// The general tab: the name, the form of address, the business's time zone and the persona blocks.

import { useMemo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { PRONOMBRES, type BloquePersona, type PuertoGeneral } from "../../../datos/agentes";
import { BloquesPersona } from "./BloquesPersona";
import type { Correr } from "./Contenedor";
import type { Cambiar } from "./FormularioAgente";
import type { ValoresFormulario } from "./valores";
import { zonasOfrecidas } from "./zonas";

export function PestanaGeneral(p: {
  readonly valores: ValoresFormulario;
  readonly cambiar: Cambiar;
  readonly campoNombre: ReactNode;
  readonly bloques: readonly BloquePersona[];
  readonly agenteId: string;
  readonly puerto: PuertoGeneral;
  readonly correr: Correr;
}) {
  const { t, i18n } = useTranslation();
  const { valores: v, cambiar } = p;
  const zonas = useMemo(() => zonasOfrecidas(i18n.language, v.zona), [i18n.language, v.zona]);
  return (
    <div className="agente-pestana">
      {p.campoNombre}
      <section className="agente-tarjeta-nota">
        <h4>{t("admin.agente.general.ctwaTitulo")}</h4>
        <p className="agente-nota">{t("admin.agente.afuera.saludoAnuncios")}</p>
      </section>
      <fieldset className="agente-campo">
        <legend>{t("admin.agente.journey.pronombreEtiqueta")}</legend>
        {PRONOMBRES.map((pr) => (
          <label key={pr} className="agente-opcion">
            <input
              type="radio"
              name="agente-pronombre"
              value={pr}
              checked={v.pronombre === pr}
              onChange={() => cambiar("pronombre", pr)}
            />
            {pr}
          </label>
        ))}
      </fieldset>
      <section className="agente-tarjeta-nota">
        <h4>{t("admin.agente.general.idiomaTitulo")}</h4>
        <p className="agente-nota">{t("admin.agente.afuera.idioma")}</p>
      </section>
      <div className="agente-campo">
        <label className="agente-opcion">
          <input type="checkbox" disabled checked={false} readOnly />
          {t("admin.agente.general.audioEtiqueta")}
        </label>
        <p className="agente-nota">{t("admin.agente.afuera.audio")}</p>
      </div>
      <div className="agente-campo">
        <label htmlFor="agente-zona">{t("admin.agente.journey.seguimiento.campos.zona")}</label>
        <select id="agente-zona" value={v.zona} onChange={(e) => cambiar("zona", e.target.value)}>
          <option value="" disabled>
            {t("admin.agente.journey.elegirOpcion")}
          </option>
          {zonas.map(([rotulo, zona]) => (
            <option key={rotulo} value={zona}>
              {rotulo}
            </option>
          ))}
        </select>
        <p className="agente-ayuda">{t("admin.agente.journey.seguimiento.ayudas.zona")}</p>
      </div>
      <p className="agente-nota">{t("admin.agente.afuera.permisos")}</p>
      <BloquesPersona bloques={p.bloques} agenteId={p.agenteId} puerto={p.puerto} correr={p.correr} />
    </div>
  );
}
