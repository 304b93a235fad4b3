// The agent's reasoning behind one reply, in plain words: what it cited, what it read, what was cut, how the
// hand-over rules came out and why it passed the conversation to a person. Read-only.

import { useTranslation } from "react-i18next";

import type { Cerebro } from "../../datos/mensajesModelo";
import { IconoCerebro } from "./Iconos";

const ORIGENES = new Set(["condiciones", "agente", "validador", "check_response"]);
const CONDICIONES = new Set(["queja", "salud", "otra"]);
const RESULTADOS: Partial<Record<Cerebro["condiciones"], string>> = {
  sin_coincidencia: "cerebro.condiciones.sinCoincidencia",
  fallo: "cerebro.condiciones.fallo",
  en_curso: "cerebro.condiciones.enCurso",
};

type T = (clave: string, valores?: Record<string, unknown>) => string;

/** The panel's lines after its list of sources, in order. */
export function lineasCerebro(c: Cerebro, t: T): string[] {
  const lineas: string[] = [];
  if (c.leidos.length > 0) lineas.push(t("cerebro.leidos", { lista: c.leidos.join(", ") }));
  if (c.parciales.length > 0) lineas.push(t("cerebro.parciales", { lista: c.parciales.join(", ") }));
  if (c.cj_entraron !== null) {
    lineas.push(t("cerebro.cjParcial", { entraron: c.cj_entraron, total: c.cj_total }));
  }
  if (c.recortado) lineas.push(t("cerebro.recortado"));
  if (c.traspaso) {
    const regla = t(ORIGENES.has(c.traspaso.origen) ? `cerebro.origen.${c.traspaso.origen}` : "cerebro.origen.otro");
    let linea = t("cerebro.traspaso", { regla });
    if (CONDICIONES.has(c.traspaso.condicion)) linea += " " + t(`cerebro.condicion.${c.traspaso.condicion}`);
    lineas.push(linea);
  } else {
    const clave = RESULTADOS[c.condiciones];
    if (clave) lineas.push(t(clave));
  }
  return lineas;
}

export function etiquetaFuente(tipo: string, nombre: string, t: T): string {
  return tipo === "documento" ? t("cerebro.tipo.documento", { nombre }) : t(`cerebro.tipo.${tipo}`);
}

export function PanelCerebro({ cerebro }: { cerebro: Cerebro }) {
  const { t } = useTranslation();
  return (
    <section className="cerebro-panel" aria-label={t("cerebro.titulo")}>
      <h4 className="cerebro-titulo">{t("cerebro.titulo")}</h4>
      {cerebro.fuentes.length === 0 ? (
        <p>{t("cerebro.sinFuentes")}</p>
      ) : (
        <ul className="cerebro-fuentes">
          {cerebro.fuentes.map((f, i) => (
            <li key={i}>
              <strong>{etiquetaFuente(f.tipo, f.nombre, t)}</strong>
              {f.cita !== "" && <blockquote className="cerebro-cita">{f.cita}</blockquote>}
            </li>
          ))}
        </ul>
      )}
      {lineasCerebro(cerebro, t).map((l, i) => (
        <p key={i}>{l}</p>
      ))}
    </section>
  );
}

/** The toggle at the foot of an agent's reply and its panel. */
export function AlternarCerebro({
  cerebro,
  abierto,
  alAlternar,
}: {
  cerebro: Cerebro;
  abierto: boolean;
  alAlternar: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="cerebro">
      <button
        type="button"
        className="cerebro-alternar"
        aria-expanded={abierto}
        onClick={(e) => {
          e.stopPropagation();
          alAlternar();
        }}
      >
        {t(abierto ? "cerebro.ocultar" : "cerebro.ver")}
      </button>
      {abierto && <PanelCerebro cerebro={cerebro} />}
    </div>
  );
}

/** The conversation header's toggle of the analysis mode. */
export function BotonProcesoPensamiento({ activo, alAlternar }: { activo: boolean; alAlternar: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      className="cerebro-boton"
      aria-pressed={activo}
      aria-label={t("cerebro.proceso")}
      title={t("cerebro.proceso")}
      onClick={alAlternar}
    >
      <IconoCerebro />
    </button>
  );
}
