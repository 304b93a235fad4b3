// The "Files" section: what the agent knows (its documents) and, below, what it may send.

import { useMemo } from "react";

import { usePuertos } from "../../../datos/puertos";
import { puertoArchivosAgenteDe, puertoDocumentosDe } from "../../../datos/puertosAgente";
import { operacionesIndexador } from "../../../guia/documentos";
import { ArchivosEnviables } from "./ArchivosEnviables";
import { DocumentosAgente } from "./DocumentosAgente";
import "./archivos.css";

export function SeccionArchivos({
  agenteId,
  registrarFallo,
}: {
  readonly agenteId: string;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
}) {
  const puertos = usePuertos();
  const dados = useMemo(
    () =>
      puertos && {
        documentos: puertoDocumentosDe(puertos),
        enviables: puertoArchivosAgenteDe(puertos),
        indexador: operacionesIndexador(puertos.invocar),
      },
    [puertos],
  );
  if (!dados) return null;
  return (
    <div className="seccion-archivos">
      <DocumentosAgente
        agenteId={agenteId}
        puerto={dados.documentos}
        indexador={dados.indexador}
        registrarFallo={registrarFallo}
      />
      <ArchivosEnviables agenteId={agenteId} puerto={dados.enviables} registrarFallo={registrarFallo} />
    </div>
  );
}
