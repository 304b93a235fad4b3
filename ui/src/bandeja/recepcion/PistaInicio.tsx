// The first-run hint of the inbox: the three steps that make conversations appear, each with how it stands now and,
// for two of them, the limit the owner accepts by going on.

import { useTranslation } from "react-i18next";

import type { EstadoInicio, EstadoPaso } from "./pasos";

import "./recepcion.css";

const MARCAS: Record<EstadoPaso, string> = {
  hecho: "inbox.onboarding.estado.hecho",
  pendiente: "inbox.onboarding.estado.pendiente",
  no_se_sabe: "inbox.onboarding.estado.noSeSabe",
};

export function PistaInicio({ estado, revisar }: { readonly estado: EstadoInicio; readonly revisar: () => void }) {
  const { t } = useTranslation();
  if (estado.fase === "sin_puerto") return null;
  return (
    <section className="pista-inicio" aria-labelledby="pista-inicio-titulo" aria-busy={estado.fase === "leyendo"}>
      {estado.fase === "leyendo" ? (
        <p id="pista-inicio-titulo">{t("inbox.onboarding.revisando")}</p>
      ) : estado.fase === "fallo" ? (
        <p id="pista-inicio-titulo" role="alert">
          {t("inbox.onboarding.fallo", { detalle: t("comun.errorDetalleSeguro") })}
        </p>
      ) : (
        <>
          <h2 id="pista-inicio-titulo">{t("inbox.onboarding.titulo")}</h2>
          <p className="pista-inicio-intro">{t("inbox.onboarding.intro")}</p>
          <ol className="pista-inicio-pasos">
            {estado.pasos.map((p) => (
              <li key={p.clave} data-paso={p.clave} data-estado={p.estado}>
                <div className="pista-inicio-cabeza">
                  <span className="pista-inicio-titulo-paso">{t(p.titulo)}</span>
                  <span className="pista-inicio-marca" data-estado={p.estado}>
                    {t(MARCAS[p.estado])}
                  </span>
                </div>
                <p>{t(p.detalle.clave, p.detalle.valores)}</p>
                {p.limite && (
                  <p className="pista-inicio-limite" data-decision={p.limite.decision}>
                    <strong>
                      {t(p.limite.titulo)} {t(p.limite.consecuencia)}
                    </strong>
                  </p>
                )}
              </li>
            ))}
          </ol>
        </>
      )}
      {estado.fase !== "leyendo" && (
        <button type="button" onClick={revisar}>
          {t("inbox.onboarding.revisar")}
        </button>
      )}
    </section>
  );
}
