// The documents pieces that the agent configuration's documents section composes too.

export { ListaDocumentos, type AccionesDocumentos, type PropsListaDocumentos } from "./ListaDocumentos";
export { TarjetasProgreso, type PropsTarjetasProgreso } from "./TarjetasProgreso";
export { ZonaSoltar, type PropsZonaSoltar } from "./ZonaSoltar";
export {
  operacionesIndexador,
  useSondeoIndexador,
  useVigiaDemora,
  type EstadoIndexador,
  type OperacionesIndexador,
} from "./indexador";
export { firmaDocumentos, motivoFallo, textoTamano } from "./calculos";
