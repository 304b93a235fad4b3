// The two progress cards above a document list: the one-time download of the search model (or, in a version that
// does not bring one, a quiet note that documents are searched by their words), and the indexing of the documents
// with what the indexer is doing right now.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import type { Documento } from "../../datos/documentos";
import { avanceIndexado, DESCARGA_TRABADA_MS, megabytes, minutos, porcentajeDescarga } from "./calculos";
import type { EstadoIndexador } from "./indexador";
import "./documentos.css";

export interface PropsTarjetasProgreso {
  readonly documentos: readonly Pick<Documento, "embedding_status">[];
  /** None when unread or unreadable: the cards then show only what the list says. */
  readonly estado: EstadoIndexador | null;
  /** From the stall watcher. */
  readonly detenido: boolean;
  /** False when a retry could not start. */
  readonly reintentarDescarga?: () => Promise<boolean>;
}

function Barra({ porcentaje, fallo = 0 }: { porcentaje: number; fallo?: number }) {
  return (
    <div className="docs-barra" aria-hidden="true">
      <span className="docs-barra-hecho" style={{ width: `${porcentaje}%` }} />
      {fallo > 0 && <span className="docs-barra-fallo" style={{ width: `${fallo}%` }} />}
    </div>
  );
}

function TarjetaModelo({
  modelo,
  reintentar,
}: {
  modelo: NonNullable<EstadoIndexador["modelo"]>;
  reintentar: (() => Promise<boolean>) | undefined;
}) {
  const { t } = useTranslation();
  const [reintentando, setReintentando] = useState(false);
  const [rechazado, setRechazado] = useState(false);
  const fallo = modelo.estado === "fallo";
  const trabada = !fallo && modelo.quietoMs !== null && modelo.quietoMs >= DESCARGA_TRABADA_MS;
  const pct = porcentajeDescarga(modelo.bytes, modelo.total);

  async function volver(): Promise<void> {
    if (!reintentar) return;
    setReintentando(true);
    setRechazado(false);
    let empezo: boolean;
    try {
      empezo = await reintentar();
    } catch {
      empezo = false;
    }
    setRechazado(!empezo);
    setReintentando(false);
  }

  return (
    <section className="docs-tarjeta" data-tarjeta="modelo" data-estado={modelo.estado}>
      <h3>{t(fallo ? "docs.progreso.modeloFallo" : "docs.progreso.modeloTitulo")}</h3>
      {!fallo && (
        <>
          <p className="docs-tarjeta-cifra">{pct} %</p>
          <Barra porcentaje={pct} />
          <p>{t("docs.progreso.megas", { hechos: megabytes(modelo.bytes), total: megabytes(modelo.total) })}</p>
          <p className="docs-tarjeta-nota">{t("docs.progreso.notaDescarga")}</p>
        </>
      )}
      {trabada && <p role="alert">{t("docs.progreso.trabada", { minutos: minutos(modelo.quietoMs ?? 0) })}</p>}
      {fallo && <p role="alert">{t("docs.progreso.descargaFallo")}</p>}
      {(trabada || fallo) && (
        <>
          <button type="button" className="guia-boton" disabled={reintentando} onClick={() => void volver()}>
            {t("docs.progreso.volverIntentar")}
          </button>
          {rechazado && <p role="alert">{t("docs.progreso.noEmpezo")}</p>}
        </>
      )}
    </section>
  );
}

/** Nothing to download, retry or wait for: only what is true, without an alert. */
function TarjetaSinModelo() {
  const { t } = useTranslation();
  return (
    <section className="docs-tarjeta" data-tarjeta="modelo" data-estado="sin_modelo">
      <p className="docs-tarjeta-nota">{t("docs.progreso.sinModelo")}</p>
    </section>
  );
}

export function TarjetasProgreso({ documentos, estado, detenido, reintentarDescarga }: PropsTarjetasProgreso) {
  const { t } = useTranslation();
  const avance = avanceIndexado(documentos);
  const modelo = estado?.modelo;
  const trabajo = estado?.trabajo ?? null;
  const verModelo = modelo && (modelo.estado === "descargando" || modelo.estado === "fallo");
  const sinModelo = modelo?.estado === "sin_modelo";

  let linea: string | null = null;
  if (trabajo) {
    const fase =
      trabajo.documento === ""
        ? t(`docs.progreso.faseSuelta.${trabajo.fase}`)
        : t(`docs.progreso.fase.${trabajo.fase}`, { nombre: trabajo.documento });
    linea = trabajo.desdeMs >= 60_000 ? fase + t("docs.progreso.hace", { minutos: minutos(trabajo.desdeMs) }) : fase;
  } else if (detenido) {
    // Only the indexer's own answer can say it has not started; without one the list alone says it stopped.
    linea = t(estado && !estado.vivo ? "docs.progreso.sinArrancar" : "docs.progreso.detenido");
  }

  return (
    <>
      {verModelo && <TarjetaModelo modelo={modelo} reintentar={reintentarDescarga} />}
      {sinModelo && <TarjetaSinModelo />}
      {avance.enCurso && (
        <section className="docs-tarjeta" data-tarjeta="indexado">
          <h3>{t("docs.progreso.indexadoTitulo")}</h3>
          <p className="docs-tarjeta-cifra">{avance.porcentaje} %</p>
          <Barra porcentaje={avance.porcentaje} fallo={avance.porcentajeFallo} />
          <p>{t("docs.progreso.listos", { listos: avance.listos, total: avance.total })}</p>
          {avance.fallidos > 0 && <p>{t("docs.progreso.conProblema", { n: avance.fallidos })}</p>}
          {linea !== null && (
            <p className="docs-tarjeta-trabajo" role="status">
              {linea}
            </p>
          )}
        </section>
      )}
    </>
  );
}
