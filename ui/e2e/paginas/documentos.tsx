// A page of its own for the documents pieces as the agent configuration composes them, over the real core: the drop
// zone, the progress cards and the document list of the store's one agent, re-read while any document waits for the
// indexer. Built by the browser tests only.

import "../../src/theme/tokens.css";
import "../../src/guia/guia.css";

import { useCallback, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import type { ArchivoSubido, Documento } from "../../src/datos/documentos";
import { crearPuertos } from "../../src/datos/puertos";
import { puertoAgenteDe, puertoDocumentosDe } from "../../src/datos/puertosAgente";
import {
  firmaDocumentos,
  ListaDocumentos,
  operacionesIndexador,
  TarjetasProgreso,
  useSondeoIndexador,
  useVigiaDemora,
  ZonaSoltar,
} from "../../src/guia/documentos";
import { crearTraducciones } from "../../src/i18n/traducciones";
import { puenteDelShell } from "../../src/navegador";

const invocar = puenteDelShell();
if (!invocar) throw new Error("la página de prueba necesita el puente");
const puertos = crearPuertos(invocar);
const traducciones = crearTraducciones("es");
const agentes = puertoAgenteDe(puertos, () => traducciones.t("activacion.agente.nombre.predeterminado"));
const documentos = puertoDocumentosDe(puertos);
const indexador = operacionesIndexador(invocar);

if (window.matchMedia("(prefers-color-scheme: dark)").matches) document.documentElement.dataset["theme"] = "dark";

function Pagina({ agenteId }: { agenteId: string }) {
  const [filas, setFilas] = useState<readonly Documento[] | null>(null);
  const releer = useCallback(() => {
    void documentos.listar(agenteId).then(setFilas);
  }, [agenteId]);
  useEffect(releer, [releer]);
  const correr = useCallback(
    async (accion: () => Promise<unknown>) => {
      try {
        return await accion();
      } finally {
        releer();
      }
    },
    [releer],
  );
  const subir = useCallback(
    (archivo: ArchivoSubido) => correr(() => documentos.subir(agenteId, archivo)),
    [agenteId, correr],
  );
  const lista = filas ?? [];
  const pendiente = lista.some((d) => d.embedding_status === "pending");
  const demora = useVigiaDemora(pendiente, firmaDocumentos(lista), releer);
  const estado = useSondeoIndexador(indexador.estado, pendiente);
  if (filas === null) return null;
  return (
    <main data-documentos={pendiente ? "pendiente" : "quieto"} style={{ padding: "1rem", fontFamily: "system-ui" }}>
      <ZonaSoltar subir={subir} />
      {pendiente && (
        <TarjetasProgreso
          documentos={lista}
          estado={estado}
          detenido={demora.demorado}
          reintentarDescarga={indexador.reintentarModelo}
        />
      )}
      <ListaDocumentos
        documentos={lista}
        correr={correr}
        acciones={{
          reintentar: (id) => documentos.reintentar(id),
          bajar: (ruta) => documentos.bajar(ruta),
          eliminar: (id) => documentos.eliminar(id),
        }}
      />
    </main>
  );
}

const raiz = document.getElementById("root");
if (raiz) {
  void agentes.asegurarAgente().then((agente) =>
    createRoot(raiz).render(
      <I18nextProvider i18n={traducciones}>
        <Pagina agenteId={agente.id} />
      </I18nextProvider>,
    ),
  );
}
