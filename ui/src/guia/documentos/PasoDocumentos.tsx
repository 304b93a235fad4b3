// The activation guide's documents step: the business's files the agent will consult, uploaded to this computer,
// with the indexing progress while any of them is still being prepared.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { ArchivoSubido, Documento } from "../../datos/documentos";
import { reintentarLectura } from "../../datos/reintentar";
import { firmaDocumentos, textoTamano } from "./calculos";
import { useSondeoIndexador, useVigiaDemora, type OperacionesIndexador } from "./indexador";
import { TarjetasProgreso } from "./TarjetasProgreso";
import { ZonaSoltar } from "./ZonaSoltar";
import "./documentos.css";

/** What the step needs of the agents port. */
export interface PuertoDocumentosPaso {
  readonly documentos: (agenteId: string) => Promise<Documento[]>;
  readonly subirDocumento: (agenteId: string, archivo: ArchivoSubido) => Promise<"creado" | "duplicado">;
  readonly eliminarDocumento: (documentoId: string) => Promise<void>;
}

export interface PropsPasoDocumentos {
  readonly puerto: PuertoDocumentosPaso;
  readonly agenteId: string | null;
  /** The agent, created with the default name when there is none. */
  readonly asegurar: () => Promise<{ readonly id: string }>;
  /** The indexer's commands; without them the cards show only what the list says. */
  readonly indexador?: OperacionesIndexador;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  readonly onCambio: () => void;
  readonly onContinuar: () => void;
}

type Fase = "cargando" | "listo" | "error";
type ErrorPaso = "leer" | "quitar" | null;

const INSIGNIA_PASO = {
  indexed: "activacion.documentos.insignia.listo",
  failed: "activacion.documentos.insignia.fallo",
} as const;

export function PasoDocumentos(props: PropsPasoDocumentos) {
  const { puerto, agenteId, asegurar, indexador, registrarFallo, onCambio, onContinuar } = props;
  const { t } = useTranslation();
  const [fase, setFase] = useState<Fase>(agenteId === null ? "listo" : "cargando");
  const [documentos, setDocumentos] = useState<readonly Documento[]>([]);
  const [error, setError] = useState<ErrorPaso>(null);
  const [quitando, setQuitando] = useState<string | null>(null);
  const lectura = useRef<AbortController | null>(null);
  // The agent this step created on its first upload, until the guide hands it over.
  const creado = useRef<string | null>(null);

  /** Reads the list; `quedarError` keeps a removal error on screen over a successful read. */
  const leer = useCallback(
    (quedarError = false) => {
      lectura.current?.abort();
      const control = new AbortController();
      lectura.current = control;
      const id = agenteId ?? creado.current;
      // Without an agent there is nothing to read: the list is empty and ready.
      const filas = id === null ? Promise.resolve([]) : reintentarLectura(() => puerto.documentos(id), control.signal);
      filas.then(
        (leidas) => {
          if (control.signal.aborted) return;
          setDocumentos(leidas);
          setFase("listo");
          setError((e) => (quedarError && e === "quitar" ? e : null));
        },
        (fallo: unknown) => {
          if (control.signal.aborted) return;
          registrarFallo("activacion_documentos_leer", fallo);
          setFase("error");
          setError("leer");
        },
      );
    },
    [puerto, registrarFallo, agenteId],
  );

  useEffect(() => {
    leer();
    return () => lectura.current?.abort();
  }, [leer]);

  const subir = useCallback(
    async (archivo: ArchivoSubido) => {
      try {
        const agente = agenteId ?? creado.current ?? (await asegurar()).id;
        creado.current = agente;
        return await puerto.subirDocumento(agente, archivo);
      } finally {
        onCambio();
        leer(true);
      }
    },
    [asegurar, puerto, onCambio, leer, agenteId],
  );

  async function quitar(id: string): Promise<void> {
    setQuitando(id);
    try {
      await puerto.eliminarDocumento(id);
      setError(null);
    } catch (fallo) {
      registrarFallo("activacion_documentos_quitar", fallo);
      setError("quitar");
    }
    setQuitando(null);
    leer(true);
    onCambio();
  }

  const pendiente = documentos.some((d) => d.embedding_status === "pending");
  const releerCallado = useCallback(() => leer(true), [leer]);
  const demora = useVigiaDemora(pendiente, firmaDocumentos(documentos), releerCallado);
  const estado = useSondeoIndexador(indexador?.estado, pendiente);
  const vacio = fase === "listo" && documentos.length === 0;
  const fallidos = documentos.filter((d) => d.embedding_status === "failed" && (d.embedding_error ?? "").trim());

  return (
    <div className="paso-documentos" data-paso-documentos={fase}>
      <p title={t("activacion.afuera.pasoDocumentos")}>{t("activacion.documentos.intro")}</p>
      <ul className="paso-documentos-ejemplos">
        <li>{t("activacion.documentos.ejemplos.catalogo")}</li>
        <li>{t("activacion.documentos.ejemplos.horarios")}</li>
        <li>{t("activacion.documentos.ejemplos.politicas")}</li>
        <li>{t("activacion.documentos.ejemplos.preguntas")}</li>
      </ul>
      <ZonaSoltar subir={subir} />
      {error !== null && (
        <div className="guia-error" role="alert">
          <p>{t(error === "leer" ? "activacion.documentos.errorLeer" : "activacion.documentos.errorQuitar")}</p>
          <button type="button" className="guia-boton" onClick={() => leer()}>
            {t("activacion.documentos.releer")}
          </button>
        </div>
      )}
      {pendiente && (
        <TarjetasProgreso
          documentos={documentos}
          estado={estado}
          detenido={demora.demorado}
          reintentarDescarga={indexador?.reintentarModelo}
        />
      )}
      {fase === "cargando" && (
        <p className="guia-nota" role="status">
          {t("activacion.documentos.cargando")}
        </p>
      )}
      {vacio && <p className="guia-nota">{t("activacion.documentos.vacio")}</p>}
      {documentos.length > 0 && (
        <ul className="paso-documentos-lista">
          {documentos.map((d) => (
            <li key={d.id} data-documento={d.id}>
              <span className="paso-documentos-nombre" title={d.name}>
                {d.name}
              </span>
              <span className="docs-fila-tamano">{textoTamano(d.size)}</span>
              <span className="docs-insignia" data-estado={d.embedding_status}>
                {t(
                  d.embedding_status === "indexed" || d.embedding_status === "failed"
                    ? INSIGNIA_PASO[d.embedding_status]
                    : "activacion.documentos.insignia.preparando",
                )}
              </span>
              <button
                type="button"
                className="guia-boton paso-documentos-quitar"
                title={t("activacion.documentos.quitar.titulo")}
                aria-label={t("activacion.documentos.quitar.etiqueta", { nombre: d.name })}
                disabled={quitando !== null}
                onClick={() => void quitar(d.id)}
              >
                {quitando === d.id ? "…" : "×"}
              </button>
            </li>
          ))}
        </ul>
      )}
      {fallidos.length > 0 && (
        <ul className="paso-documentos-fallos">
          {fallidos.map((d) => (
            <li key={d.id}>
              {t("activacion.documentos.falloFila", { nombre: d.name, detalle: t("comun.errorDetalleSeguro") })}
            </li>
          ))}
        </ul>
      )}
      <div className="paso-agente-pie">
        <button type="button" className="guia-boton guia-primario" disabled={quitando !== null} onClick={onContinuar}>
          {t(vacio ? "activacion.documentos.continuarSin" : "activacion.documentos.continuar")}
        </button>
      </div>
      <p className="guia-nota">{t("activacion.documentos.nota")}</p>
    </div>
  );
}
