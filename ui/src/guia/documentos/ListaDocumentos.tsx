// The document list with its per-document actions: retry a failed one, download the stored copy, delete it. Every
// action goes through the caller's runner, which also reads the list again.

import { useState } from "react";
import { useTranslation } from "react-i18next";

import type { Documento } from "../../datos/documentos";
import { Dialogo } from "../../marco/Dialogo";
import { insigniaLista, motivoFallo, textoTamano } from "./calculos";
import "./documentos.css";

export interface AccionesDocumentos {
  readonly reintentar: (id: string) => Promise<void>;
  readonly bajar: (localPath: string) => Promise<Uint8Array>;
  readonly eliminar: (id: string) => Promise<void>;
}

export interface PropsListaDocumentos {
  readonly documentos: readonly Documento[];
  /** Performs the action and reads the list again. */
  readonly correr: (accion: () => Promise<unknown>) => Promise<unknown>;
  readonly acciones: AccionesDocumentos;
}

const TEXTO_INSIGNIA = {
  disponible: "docs.lista.disponible",
  fallo: "docs.lista.fallo",
  preparando: "docs.lista.preparando",
} as const;

function ofrecerDescarga(bytes: Uint8Array, nombre: string, tipo: string): void {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: tipo }));
  const enlace = document.createElement("a");
  enlace.href = url;
  enlace.download = nombre;
  enlace.click();
  // The click has handed the address over by the time the next task runs.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function ListaDocumentos({ documentos, correr, acciones }: PropsListaDocumentos) {
  const { t } = useTranslation();
  const [reintentando, setReintentando] = useState<ReadonlySet<string>>(new Set());
  const [bajando, setBajando] = useState<ReadonlySet<string>>(new Set());
  const [aBorrar, setABorrar] = useState<Documento | null>(null);

  async function marcando(
    poner: (f: (s: ReadonlySet<string>) => ReadonlySet<string>) => void,
    id: string,
    accion: () => Promise<unknown>,
  ): Promise<void> {
    poner((s) => new Set(s).add(id));
    try {
      await correr(accion);
    } catch {
      // The runner shows its own failure; the row only stops spinning.
    } finally {
      poner((s) => {
        const otro = new Set(s);
        otro.delete(id);
        return otro;
      });
    }
  }

  if (documentos.length === 0) return <p className="docs-vacio">{t("docs.vacio")}</p>;

  return (
    <>
      <ul className="docs-lista">
        {documentos.map((doc) => {
          const insignia = insigniaLista(doc);
          const error = doc.embedding_error?.trim() ?? "";
          const ocupadoReintento = reintentando.has(doc.id);
          const ocupadoBajada = bajando.has(doc.id);
          return (
            <li key={doc.id} className="docs-fila" data-documento={doc.id} data-insignia={insignia}>
              <div className="docs-fila-cabeza">
                <span className="docs-fila-nombre" title={doc.name}>
                  {doc.name}
                </span>
                <span className="docs-fila-tamano">{textoTamano(doc.size)}</span>
                <span className="docs-insignia" data-insignia={insignia}>
                  {t(TEXTO_INSIGNIA[insignia])}
                </span>
              </div>
              {doc.embedding_status === "failed" && error !== "" && (
                <p className="docs-fila-motivo">
                  {t("docs.lista.motivo", { motivo: t(`docs.motivo.${motivoFallo(error)}`) })}
                </p>
              )}
              {doc.embedding_attempt_count > 1 && (
                <p className="docs-fila-intentos">{t("docs.lista.intentos", { n: doc.embedding_attempt_count })}</p>
              )}
              <div className="docs-fila-acciones">
                {doc.embedding_status === "failed" && (
                  <button
                    type="button"
                    className="guia-boton"
                    disabled={ocupadoReintento}
                    onClick={() => void marcando(setReintentando, doc.id, () => acciones.reintentar(doc.id))}
                  >
                    {ocupadoReintento && <span className="docs-giro" aria-hidden="true" />}
                    {t(ocupadoReintento ? "docs.lista.reintentando" : "docs.lista.reintentar")}
                  </button>
                )}
                <button
                  type="button"
                  className="guia-boton"
                  disabled={doc.local_path.trim() === "" || ocupadoBajada}
                  onClick={() =>
                    void marcando(setBajando, doc.id, async () =>
                      ofrecerDescarga(
                        await acciones.bajar(doc.local_path),
                        doc.name,
                        doc.mime_type || "application/octet-stream",
                      ),
                    )
                  }
                >
                  {t(ocupadoBajada ? "docs.lista.descargando" : "docs.lista.descargar")}
                </button>
                <button type="button" className="guia-boton docs-peligro" onClick={() => setABorrar(doc)}>
                  {t("docs.lista.eliminar")}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      {aBorrar && (
        <Dialogo titulo={t("docs.lista.eliminar")} alerta alCerrar={() => setABorrar(null)}>
          <p>{t("docs.lista.confirmarEliminar", { nombre: aBorrar.name })}</p>
          <div className="dialogo-botones">
            <button type="button" className="guia-boton" data-foco-inicial="" onClick={() => setABorrar(null)}>
              {t("comun.cancelar")}
            </button>
            <button
              type="button"
              className="guia-boton docs-peligro"
              onClick={() => {
                const id = aBorrar.id;
                setABorrar(null);
                void correr(() => acciones.eliminar(id)).catch(() => undefined);
              }}
            >
              {t("docs.lista.eliminar")}
            </button>
          </div>
        </Dialogo>
      )}
    </>
  );
}
