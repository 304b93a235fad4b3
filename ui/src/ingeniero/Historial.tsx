// The history tab: the chats set aside (to resume one) and the applied versions (to restore or download one).

import { useTranslation } from "react-i18next";

import type { Version } from "./puerto";
import type { EstadoSesion, SesionIngeniero } from "./sesion";
import { nombreDeCharla, type Charla } from "./turnos";

const ESTADO_VERSION: Record<Version["estado"], string> = {
  preparada: "ingeniero.version.estado.preparada",
  aplicada: "ingeniero.version.estado.aplicada",
  restaurada: "ingeniero.version.estado.restaurada",
  fallo: "ingeniero.version.estado.fallo",
};

const ORIGEN_VERSION: Record<string, string> = {
  probar: "ingeniero.version.origen.probar",
  conversacion: "ingeniero.version.origen.conversacion",
  restauracion: "ingeniero.version.origen.restauracion",
};

function fechaCorta(iso: string, idioma: string): string {
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return "";
  return new Date(ms).toLocaleString(idioma, { dateStyle: "short", timeStyle: "short" });
}

export function Historial(props: {
  readonly e: EstadoSesion;
  readonly sesion: SesionIngeniero;
  readonly abierta: Charla | null;
  readonly alRetomar: () => void;
}) {
  const { e, sesion } = props;
  const { t, i18n } = useTranslation();
  const libre = e.fase === "listo";
  const origen = (c: Charla) =>
    c.origen === "conversacion"
      ? c.titulo
        ? t("ingeniero.historial.desdeConversacionDe", { contacto: c.titulo })
        : t("ingeniero.historial.origen.conversacion")
      : t("ingeniero.historial.origen.probar");
  const fila = (c: Charla, abierta: boolean) => (
    <li key={c.clave} className="ing-charla" data-charla={abierta ? "abierta" : c.clave}>
      <strong>{nombreDeCharla(c) || t("ingeniero.historial.sinNombre")}</strong>
      <span className="ing-nota">
        {origen(c)} · {fechaCorta(c.actualizada, i18n.language)} ·{" "}
        {t("ingeniero.historial.mensajes", { count: c.turnos.length })}
      </span>
      {abierta ? (
        <span className="ing-insignia">{t("ingeniero.historial.abierta")}</span>
      ) : (
        <button
          type="button"
          disabled={!libre}
          onClick={() => {
            sesion.retomar(c.clave);
            props.alRetomar();
          }}
        >
          {t("ingeniero.historial.retomar")}
        </button>
      )}
    </li>
  );
  const previas = [...e.previas].sort((a, b) => b.actualizada.localeCompare(a.actualizada));
  return (
    <div className="ing-historial">
      <h3>{t("ingeniero.historial.charlas")}</h3>
      {props.abierta || previas.length > 0 ? (
        <ul className="ing-lista">
          {props.abierta && fila(props.abierta, true)}
          {previas.map((c) => fila(c, false))}
        </ul>
      ) : (
        <p className="ing-nota">{t("ingeniero.historial.sinCharlas")}</p>
      )}
      <h3>{t("ingeniero.version.titulo")}</h3>
      {e.versiones.length === 0 ? (
        <p className="ing-nota">{t("ingeniero.version.vacio")}</p>
      ) : (
        <ul className="ing-lista">
          {e.versiones.map((v) => (
            <li key={v.id} className="ing-version" data-version={v.id} data-estado={v.estado}>
              <strong>{v.titulo}</strong>
              <span className="ing-nota">
                {t(ESTADO_VERSION[v.estado] ?? "ingeniero.version.estado.fallo")} ·{" "}
                {ORIGEN_VERSION[v.origen] ? t(ORIGEN_VERSION[v.origen] ?? "") : v.origen} ·{" "}
                {fechaCorta(v.fecha, i18n.language)}
              </span>
              {v.porque && <p>{v.porque}</p>}
              <div className="ing-acciones">
                {(v.estado === "aplicada" || v.estado === "preparada") && (
                  <button type="button" onClick={() => void sesion.restaurarVersion(v.id)}>
                    {t("ingeniero.propuesta.restaurar")}
                  </button>
                )}
                <button type="button" onClick={() => void sesion.descargar(v.id, "anterior")}>
                  {t("ingeniero.version.bajarAnterior")}
                </button>
                <button type="button" onClick={() => void sesion.descargar(v.id, "nueva")}>
                  {t("ingeniero.version.bajarNueva")}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
