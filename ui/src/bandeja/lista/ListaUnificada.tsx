// The list pane over the merged state. The local list's state lives here, not in the inbox around it, so that a
// change of the list redraws the list only; the inbox hears only what its cloud selection needs.

import { useEffect, useMemo } from "react";

import { PanelConversaciones, type PropsPanelConversaciones } from "./PanelConversaciones";
import { useListaConversaciones, type PuertoLista } from "./useListaConversaciones";
import { useListaUnificada, type ArchivoNube, type LadoNube, type ListaUnificadaViva } from "./useListaUnificada";

export type PublicadoLista = Omit<ListaUnificadaViva, "estado">;

export type PropsListaUnificada = Omit<PropsPanelConversaciones, "estado" | "puerto"> & {
  readonly puertoLista: PuertoLista;
  readonly lado: Omit<LadoNube, "agenteLocalId"> | null;
  readonly archivo: ArchivoNube;
  readonly alPublicar: (p: PublicadoLista) => void;
};

export function ListaUnificada({ puertoLista, lado, archivo, alPublicar, ...panel }: PropsListaUnificada) {
  const L = useListaConversaciones(puertoLista);
  const agente = L.agents[0]?.id ?? null;
  const completo = useMemo(() => (lado ? { ...lado, agenteLocalId: agente } : null), [lado, agente]);
  const u = useListaUnificada(L, completo, completo ? archivo : null);
  const { archivoNoDisponible, archivoLeido, filasNube, marcas, conversacionDe } = u;
  useEffect(
    () => alPublicar({ archivoNoDisponible, archivoLeido, filasNube, marcas, conversacionDe }),
    [alPublicar, archivoNoDisponible, archivoLeido, filasNube, marcas, conversacionDe],
  );
  return <PanelConversaciones {...panel} estado={u.estado} />;
}
