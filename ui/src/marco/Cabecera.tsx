// The header: brand, build label, the two connection lights, the area tabs, and the theme, language and settings
// controls.

import { useTranslation } from "react-i18next";

import type { CodigoIdioma } from "../i18n/idiomas";
import { ATRIBUTO_VERSION } from "../informeListo";
import type { Tema } from "../theme/tema";
import { AREAS, type ClaveArea } from "./areas";
import type { LuzIa } from "./bandeja";
import { SelectorIdioma } from "./SelectorIdioma";
import { ETIQUETA_VERSION } from "./version";

export interface PropsCabecera {
  readonly area: ClaveArea;
  readonly cerrada: (area: ClaveArea) => boolean;
  readonly alElegirArea: (area: ClaveArea) => void;
  readonly luzIa: LuzIa;
  readonly whatsappConectado: boolean;
  readonly alPulsarIa: () => void;
  readonly alPulsarWhatsapp: () => void;
  readonly tema: Tema;
  readonly alternarTema: () => void;
  readonly alElegirIdioma: (idioma: CodigoIdioma) => void;
  readonly abrirConfiguracion: () => void;
}

function Luz(props: { etiqueta: string; estado: string; encendida: boolean; alPulsar: () => void }) {
  return (
    <button
      type="button"
      className="marco-luz"
      data-encendida={props.encendida ? "si" : "no"}
      aria-label={props.estado}
      title={props.estado}
      onClick={props.alPulsar}
    >
      <span className="marco-luz-punto" aria-hidden="true" />
      <span>{props.etiqueta}</span>
    </button>
  );
}

export function Cabecera(p: PropsCabecera) {
  const { t } = useTranslation();
  const whatsapp = p.whatsappConectado
    ? t("cabecera.conexiones.whatsapp.conectado")
    : t("cabecera.conexiones.whatsapp.desconectado");
  return (
    <header className="marco-cabecera">
      <img className="marco-marca" src="/tirsa-dulvo.svg" alt="" width={28} height={28} />
      <span className="marco-producto">Tirsa Dulvo</span>
      <span className="marco-version" {...{ [ATRIBUTO_VERSION]: "" }}>
        {ETIQUETA_VERSION}
      </span>
      <div className="marco-luces">
        <Luz
          etiqueta="IA"
          estado={t(`cabecera.conexiones.ia.${p.luzIa}`)}
          encendida={p.luzIa === "conectada"}
          alPulsar={p.alPulsarIa}
        />
        <Luz etiqueta="WhatsApp" estado={whatsapp} encendida={p.whatsappConectado} alPulsar={p.alPulsarWhatsapp} />
      </div>
      <nav className="marco-areas" aria-label={t("nav.areas")}>
        {AREAS.map((a) => {
          const cerrada = p.cerrada(a.clave);
          return (
            <button
              key={a.clave}
              type="button"
              className="marco-pestana"
              data-area={a.clave}
              aria-current={a.clave === p.area ? "page" : undefined}
              aria-disabled={cerrada || undefined}
              data-cerrada={cerrada ? "si" : undefined}
              onClick={() => p.alElegirArea(a.clave)}
            >
              {t(a.etiqueta)}
            </button>
          );
        })}
      </nav>
      <div className="marco-controles">
        <button
          type="button"
          className="marco-boton-icono"
          aria-label={t(p.tema === "dark" ? "config.apariencia.cambiarClaro" : "config.apariencia.cambiarOscuro")}
          title={t(p.tema === "dark" ? "config.apariencia.cambiarClaro" : "config.apariencia.cambiarOscuro")}
          onClick={p.alternarTema}
        >
          <span aria-hidden="true">{p.tema === "dark" ? "☀" : "☾"}</span>
        </button>
        <SelectorIdioma alElegir={p.alElegirIdioma} />
        <button
          type="button"
          className="marco-boton-icono"
          aria-label={t("config.abrir")}
          title={t("config.abrir")}
          onClick={p.abrirConfiguracion}
        >
          <span aria-hidden="true">⚙</span>
        </button>
      </div>
    </header>
  );
}
