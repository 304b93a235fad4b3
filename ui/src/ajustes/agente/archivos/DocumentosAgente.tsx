// The agent's documents in its settings: the same drop zone, progress cards and list as the activation guide,
// here for an agent that already exists. The indexer is asked for its state only while there is something to index.

import { useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import type { ArchivoSubido, Documento, PuertoDocumentos } from "../../../datos/documentos";
import {
  firmaDocumentos,
  ListaDocumentos,
  TarjetasProgreso,
  useSondeoIndexador,
  useVigiaDemora,
  ZonaSoltar,
  type OperacionesIndexador,
} from "../../../guia/documentos";
import { useListaVigente } from "./useListaVigente";

export interface PropsDocumentosAgente {
  readonly agenteId: string;
  readonly puerto: PuertoDocumentos;
  readonly indexador?: OperacionesIndexador;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}

export function DocumentosAgente({ agenteId, puerto, indexador, registrarFallo }: PropsDocumentosAgente) {
  const { t } = useTranslation();
  // Only the first read shows the loading text; later reads replace the list quietly.
  const {
    lista: documentos,
    falloLectura,
    leer,
  } = useListaVigente<Documento>(puerto, agenteId, "agente_documentos_leer", registrarFallo);
  const [fallo, setFallo] = useState(false);

  const subir = useCallback(
    async (archivo: ArchivoSubido) => {
      try {
        return await puerto.subir(agenteId, archivo);
      } finally {
        leer();
      }
    },
    [puerto, agenteId, leer],
  );

  const correr = useCallback(
    async (accion: () => Promise<unknown>) => {
      try {
        const r = await accion();
        setFallo(false);
        return r;
      } catch (f) {
        registrarFallo("agente_documentos_accion", f);
        setFallo(true);
        return undefined;
      } finally {
        leer();
      }
    },
    [registrarFallo, leer],
  );

  const acciones = useMemo(
    () => ({
      reintentar: (id: string) => puerto.reintentar(id),
      bajar: (ruta: string) => puerto.bajar(ruta),
      eliminar: (id: string) => puerto.eliminar(id),
    }),
    [puerto],
  );

  const lista = documentos ?? [];
  const pendiente = lista.some((d) => d.embedding_status === "pending");
  const demora = useVigiaDemora(pendiente, firmaDocumentos(lista), leer);
  const estado = useSondeoIndexador(indexador?.estado, lista.length > 0);

  return (
    <section className="documentos-agente" data-documentos-agente={documentos === null ? "cargando" : "listo"}>
      {(fallo || falloLectura) && <p role="alert">{t("comun.errorDetalleSeguro")}</p>}
      {documentos === null && !fallo && !falloLectura && <p role="status">{t("admin.agente.leyendo")}</p>}
      {documentos !== null && (
        <>
          <ZonaSoltar subir={subir} />
          <p className="documentos-agente-nota">{t("admin.agente.afuera.espacio")}</p>
          <TarjetasProgreso
            documentos={documentos}
            estado={estado}
            detenido={demora.demorado}
            reintentarDescarga={indexador?.reintentarModelo}
          />
          <ListaDocumentos documentos={documentos} correr={correr} acciones={acciones} />
          <p className="documentos-agente-nota">{t("admin.agente.afuera.actualizarArchivos")}</p>
        </>
      )}
    </section>
  );
}
