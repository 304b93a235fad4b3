// The cloud panel's own list: the installation's state, the live dot, the notices of a list that is old or failed,
// and one row per cloud conversation.

import { useTranslation } from "react-i18next";

import type { ConversacionNube } from "../../nube/clienteBandeja";
import { claveDeConsejo } from "../../nube/clienteBandeja";
import { familiaCanal } from "../../nube/unificada";
import { canalDe, nombreDe, textoCanal } from "./textos";
import type { ModeloNube } from "./usePanelNube";

import "./nube.css";

export interface PropsListaNube {
  readonly modelo: ModeloNube;
  readonly seleccionada: string | null;
  readonly alSeleccionar: (c: ConversacionNube) => void;
  readonly alRefrescar: () => void;
  /** The unified list shows the rows: the panel keeps only its state, dot and notices. */
  readonly ocultarFilas?: boolean;
}

/** The installation's state while the follower cannot run yet; null once it runs. */
export function EstadoInstalacion({ modelo }: { readonly modelo: ModeloNube }) {
  const { t } = useTranslation();
  const i = modelo.instalacion;
  if (i.tipo === "comprobando") return <p className="nube-estado">{t("inbox.nube.comprobando")}</p>;
  if (i.tipo === "sin") return <p className="nube-estado">{t("inbox.nube.sinProvision")}</p>;
  if (i.tipo === "error") {
    const detalle = t(i.detalle === "tiempo" ? "inbox.nube.instalacionSinRespuesta" : "inbox.nube.instalacionIlegible");
    return (
      <p className="nube-estado" role="alert">
        {t("inbox.nube.errorInstalacion", { detalle })}
      </p>
    );
  }
  return null;
}

export function ListaNube({ modelo, seleccionada, alSeleccionar, alRefrescar, ocultarFilas }: PropsListaNube) {
  const { t } = useTranslation();
  const nube = modelo.nube;
  if (modelo.instalacion.tipo !== "con" || !nube) {
    return (
      <section className="nube-lista" aria-label={t("inbox.nube.titulo")}>
        <EstadoInstalacion modelo={modelo} />
      </section>
    );
  }
  const lista = nube.lista;
  const estado = lista.tipo === "leyendo" ? "leyendo" : nube.enVivo ? "disponible" : "noDisponible";
  return (
    <section className="nube-lista" aria-label={t("inbox.nube.titulo")}>
      <header className="nube-lista-cabecera">
        <span
          className="nube-punto"
          data-estado={estado}
          role="img"
          aria-label={t(`inbox.lista.estado.${estado}`)}
          title={t(`inbox.lista.estado.${estado}`)}
        />
        <h2>{t("inbox.nube.titulo")}</h2>
        <button type="button" onClick={alRefrescar} aria-label={t("inbox.nube.actualizar")}>
          ↻
        </button>
      </header>
      {lista.tipo === "listo" && !nube.enVivo && <p className="nube-aviso">{t("inbox.nube.sinVivo")}</p>}
      {lista.tipo === "listo" && lista.advertencia && (
        <p className="nube-aviso">{t("inbox.nube.otrosCanalesNoDisponibles")}</p>
      )}
      {lista.tipo === "leyendo" && <p className="nube-estado">{t("inbox.nube.leyendo")}</p>}
      {lista.tipo === "fallo" && (
        <div className="nube-aviso" role="alert">
          <p>
            {lista.detalle === "acceso_no_comprobado"
              ? t(claveDeConsejo(lista.detalle))
              : t("inbox.nube.errorLeer", { detalle: t(claveDeConsejo(lista.detalle)) })}
          </p>
          <button type="button" onClick={alRefrescar}>
            {t("comun.reintentar")}
          </button>
        </div>
      )}
      {lista.tipo === "listo" && lista.filas.length === 0 && (
        <p className="nube-estado">{t("inbox.nube.sinConversaciones")}</p>
      )}
      {lista.tipo === "listo" && lista.filas.length > 0 && !ocultarFilas && (
        <ul className="nube-filas">
          {lista.filas.map((c) => {
            const canal = canalDe(c);
            const humano = c.automatic === false && !(canal === "tiktok_comment" && c.tiktok_control === undefined);
            return (
              <li key={`${canal}:${c.id}`}>
                <button
                  type="button"
                  className="nube-fila"
                  data-conversacion={c.id}
                  data-canal={canal}
                  aria-current={seleccionada === c.id ? "true" : undefined}
                  onClick={() => alSeleccionar(c)}
                >
                  <span className="nube-icono" data-familia={familiaCanal(canal)} aria-hidden="true">
                    {canal === "pruebas" ? "P" : textoCanal(t, canal).slice(0, 1)}
                  </span>
                  <span className="nube-fila-nombre">{nombreDe(t, c)}</span>
                  <span className="nube-fila-vista">{c.last_message_preview ?? ""}</span>
                  {c.awaiting_human_reply === true && <span className="nube-pastilla">{t("inbox.nube.enEspera")}</span>}
                  {humano && <span className="nube-pastilla">{t("inbox.lista.fila.manual")}</span>}
                  {c.seen === false && (
                    <span className="nube-no-vista" role="img" aria-label={t("inbox.lista.fila.noLeidos")} />
                  )}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
