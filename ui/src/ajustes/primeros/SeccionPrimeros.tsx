// The "primeros" section: the five first steps with what is done, each with the way to the agent section that does
// it, and the way out to try the agent or to the inbox.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { pasos, type Medicion } from "./medicion";

export interface PropsSeccionPrimeros {
  /** Measures anew; absent when this build cannot measure. */
  readonly medir?: () => Promise<Medicion>;
  readonly marcarLeida: () => Promise<void>;
  readonly irASeccion: (seccion: "journey" | "traspaso" | "documentos" | "whatsapp") => void;
  /** Absent when the window cannot go to areas. */
  readonly irAArea?: (area: "probar" | "operacion") => void;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

type Estado =
  { readonly fase: "leyendo" } | { readonly fase: "fallo" } | { readonly fase: "listo"; readonly m: Medicion };

export function SeccionPrimeros({ medir, marcarLeida, irASeccion, irAArea, registrarFallo }: PropsSeccionPrimeros) {
  const { t } = useTranslation();
  const [estado, setEstado] = useState<Estado>({ fase: "leyendo" });
  const [leida, setLeida] = useState(false);
  const turno = useRef(0);

  const pedir = useCallback(() => {
    if (!medir) return;
    const mio = ++turno.current;
    medir().then(
      (m) => {
        if (mio !== turno.current) return;
        setEstado({ fase: "listo", m });
        setLeida(m.leida);
      },
      (e: unknown) => {
        if (mio !== turno.current) return;
        registrarFallo("primeros_pasos", e);
        setEstado({ fase: "fallo" });
      },
    );
  }, [medir, registrarFallo]);

  useEffect(() => {
    pedir();
    const turnos = turno;
    return () => {
      turnos.current++;
    };
  }, [pedir]);

  function leer() {
    setLeida(true);
    marcarLeida().catch(() => undefined);
  }

  function revisar() {
    setEstado({ fase: "leyendo" });
    pedir();
  }

  if (!medir) return null;
  if (estado.fase === "leyendo") return <p>{t("admin.primerosPasos.leyendo")}</p>;
  if (estado.fase === "fallo") {
    return (
      <div role="alert">
        <p>{t("admin.primerosPasos.fallo", { detalle: t("comun.errorDetalleSeguro") })}</p>
        <button type="button" onClick={revisar}>
          {t("admin.primerosPasos.revisar")}
        </button>
      </div>
    );
  }
  const lista = pasos(estado.m);
  const hechos = lista.filter((p) => p.estado === "hecho").length;
  return (
    <section className="primeros">
      <p>{t("admin.primerosPasos.intro")}</p>
      <p>{t("admin.primerosPasos.progreso", { hechos, total: lista.length })}</p>
      <ol>
        {lista.map((p) => (
          <li key={p.clave} data-paso={p.clave} data-estado={p.estado}>
            <strong>{t(`admin.primerosPasos.pasos.${p.clave}.titulo`)}</strong>{" "}
            <span>{t(`admin.primerosPasos.estado.${p.estado}`)}</span>
            <p>{t(`admin.primerosPasos.pasos.${p.clave}.${p.detalle}`)}</p>
            <button
              type="button"
              onClick={() => {
                leer();
                irASeccion(p.destino);
              }}
            >
              {t(`admin.primerosPasos.pasos.${p.clave}.${p.accion}`)}
            </button>
          </li>
        ))}
      </ol>
      {irAArea && (
        <div>
          <h3>{t("admin.primerosPasos.salidas.titulo")}</h3>
          <p>{t("admin.primerosPasos.salidas.nota")}</p>
          <button
            type="button"
            onClick={() => {
              leer();
              irAArea("probar");
            }}
          >
            {t("admin.primerosPasos.salidas.probar")}
          </button>
          <button
            type="button"
            onClick={() => {
              leer();
              irAArea("operacion");
            }}
          >
            {t("admin.primerosPasos.salidas.bandeja")}
          </button>
        </div>
      )}
      <div className="dialogo-botones">
        <button type="button" onClick={revisar}>
          {t("admin.primerosPasos.revisar")}
        </button>
        {!leida && (
          <button type="button" className="primario" onClick={leer}>
            {t("admin.primerosPasos.entendido")}
          </button>
        )}
      </div>
      {leida && <p className="marco-nota">{t("admin.primerosPasos.reabrir")}</p>}
    </section>
  );
}
