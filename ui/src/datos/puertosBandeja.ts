// The inbox's ports over the page's migrated store: the list, the open conversation, its AI control, the
// transcript, forwarding, the contact card and the tags.

import { crearArchivoLocal } from "./archivoLocal";
import { novedadesParaAvisos, type CursorAvisos } from "./avisosBandeja";
import { crearAccionesConversacion, crearIaGlobal, ENTORNO_REAL, type Entorno } from "./conversacionesAcciones";
import { difundirCambio } from "./difusionIa";
import { crearOnboarding, transporte } from "./inicioBandeja";
import { avisosHabilidades, pedidos } from "./mensajesAnexos";
import {
  agentesVivos,
  buscarMensajes,
  fotoPerfil,
  leerPagina,
  type CursorBusqueda,
  type FiltroBusqueda,
  type FiltroLista,
  type PeticionPagina,
} from "./conversacionesLista";
import { crearPuertoFicha } from "./contactos";
import { crearCacheFotos } from "./fotosPerfil";
import { etiquetas, crearPuertoTags } from "./etiquetas";
import { leerMensaje, leerTranscripto, reaccionar, traspasos, zonas } from "./mensajes";
import { reintentarEnvio, resolverAmbiguo, type DecisionAmbiguo } from "./envioGuardado";
import { crearReenvio, type PeticionReenvio } from "./reenvio";
import type { Puertos } from "./puertos";

export function crearPuertosBandeja(puertos: Puertos, entorno: Entorno = ENTORNO_REAL) {
  const { baseMigrada, invocar } = puertos;
  const acciones = async () => crearAccionesConversacion(await baseMigrada(), entorno);
  const fotos = crearCacheFotos((jid) => fotoPerfil(invocar, jid));

  const puertoLista = {
    leer: async (filtro: FiltroLista, pagina: PeticionPagina) => {
      try {
        return await leerPagina(await baseMigrada(), filtro, pagina);
      } catch (fallo) {
        puertos.registrarFallo("inbox_lista_leer", fallo);
        throw fallo;
      }
    },
    agentes: async () => agentesVivos(await baseMigrada()),
    buscarMensajes: async (texto: string, filtro: FiltroBusqueda, cursor: CursorBusqueda | null, limite?: number) =>
      // A text too short to search never touches the store, nor waits for it.
      texto.trim().length < 2
        ? { filas: [], hayMas: false, cursor: null }
        : buscarMensajes(await baseMigrada(), texto, filtro, cursor, limite),
    fotoPerfil: (jid: string) => fotos.foto(jid),
    olvidarFoto: (jid: string) => fotos.olvidar(jid),
    etiquetas: async () => etiquetas(await baseMigrada()),
    archivar: async (id: string) => (await acciones()).lista.archivar(id),
    desarchivar: async (id: string) => (await acciones()).lista.desarchivar(id),
    estaArchivada: async (id: string) => (await acciones()).lista.estaArchivada(id),
    marcarNoLeida: async (id: string) => (await acciones()).lista.marcarNoLeida(id),
    alternarEstrella: async (id: string) => (await acciones()).lista.alternarEstrella(id),
    marcarLecturaLote: async (ids: readonly string[], leida: boolean) =>
      (await acciones()).lista.marcarLecturaLote(ids, leida),
    cambiarAutomaticoLote: async (ids: readonly string[] | null, automatic: boolean, antesDe: string | null) =>
      (await acciones()).lista.cambiarAutomaticoLote(ids, automatic, antesDe),
    buscarNumero: async (agenteId: string, numero: string) => (await acciones()).lista.buscarNumero(agenteId, numero),
    crearConversacion: async (
      datos: Parameters<ReturnType<typeof crearAccionesConversacion>["lista"]["crearConversacion"]>[0],
    ) => (await acciones()).lista.crearConversacion(datos),
    enviarEnConversacionExistente: async (conversacionId: string, agenteId: string, texto: string) =>
      (await acciones()).lista.enviarEnConversacionExistente(conversacionId, agenteId, texto),
  };

  const puertoInbox = {
    abrir: async (id: string) => (await acciones()).inbox.abrir(id),
    releer: async (id: string) => (await acciones()).inbox.releer(id),
  };

  const puertoAutomatico = {
    leer: async (id: string) => (await acciones()).automatico.leer(id),
    cambiar: async (id: string, automatic: boolean) => (await acciones()).automatico.cambiar(id, automatic),
    traspaso: async (id: string) => (await acciones()).automatico.traspaso(id),
    espera: async (id: string) => (await acciones()).automatico.espera(id),
  };

  const puertoIaGlobal = {
    leer: async () => crearIaGlobal(await baseMigrada(), entorno).leer(),
    // Every open conversation band hears the new switch at once.
    cambiar: async (encendida: boolean) =>
      difundirCambio(crearIaGlobal(await baseMigrada(), entorno).cambiar(encendida)),
  };

  const puertoOnboarding = {
    arranque: async () => crearOnboarding(await baseMigrada(), invocar).arranque(),
    transporte: () => transporte(invocar),
  };

  const archivoLocal = {
    listarArchivadas: async () => crearArchivoLocal(await baseMigrada(), entorno.ahora).listarArchivadas(),
    reabrirPorCliente: async (canal: string, stableId: string, mensajeId: string, unixEpoch: number) =>
      crearArchivoLocal(await baseMigrada(), entorno.ahora).reabrirPorCliente(canal, stableId, mensajeId, unixEpoch),
    archivar: async (canal: string, stableId: string, conversacion: unknown) =>
      crearArchivoLocal(await baseMigrada(), entorno.ahora).archivar(canal, stableId, conversacion),
    desarchivar: async (canal: string, stableId: string) =>
      crearArchivoLocal(await baseMigrada(), entorno.ahora).desarchivar(canal, stableId),
  };

  const novedades = async (cursor: CursorAvisos | null) => novedadesParaAvisos(await baseMigrada(), cursor);

  const puertoTranscripto = {
    leer: async (conversacionId: string, ancla: number | null, limite: number) =>
      leerTranscripto(await baseMigrada(), conversacionId, ancla, limite),
    leerUno: async (conversacionId: string, mensajeId: string) =>
      leerMensaje(await baseMigrada(), conversacionId, mensajeId),
    traspasos: async (conversacionId: string) => traspasos(await baseMigrada(), conversacionId),
    zonas: async () => zonas(await baseMigrada()),
    avisosHabilidades: async (conversacionId: string) => avisosHabilidades(await baseMigrada(), conversacionId),
    pedidos: async (conversacionId: string) => pedidos(await baseMigrada(), conversacionId),
  };

  const puertoEnvio = {
    reintentar: async (mensajeId: string) => reintentarEnvio(await baseMigrada(), mensajeId, entorno.ahora()),
    resolverAmbiguo: async (mensajeId: string, decision: DecisionAmbiguo) =>
      resolverAmbiguo(await baseMigrada(), mensajeId, decision, entorno.ahora()),
    reaccionar: async (conversacionId: string, agenteId: string, mensajeId: string, emoji: string) =>
      reaccionar(await baseMigrada(), {
        conversacionId,
        agenteId,
        mensajeId,
        emoji,
        id: entorno.nuevoId(),
        ahora: entorno.ahora(),
      }),
  };

  const puertoReenvio = {
    buscar: async (agenteId: string, origenId: string, texto: string) =>
      crearReenvio(await baseMigrada(), puertos.contenedor("medios"), entorno).buscar(agenteId, origenId, texto),
    reenviar: async (peticion: PeticionReenvio) =>
      crearReenvio(await baseMigrada(), puertos.contenedor("medios"), entorno).reenviar(peticion),
  };

  const puertoFicha = {
    leer: async (id: string) =>
      crearPuertoFicha(await baseMigrada(), puertos.contenedor("fotos"), entorno.ahora).leer(id),
    renombrar: async (id: string, nombre: string) =>
      crearPuertoFicha(await baseMigrada(), puertos.contenedor("fotos"), entorno.ahora).renombrar(id, nombre),
    observar: async (id: string, texto: string) =>
      crearPuertoFicha(await baseMigrada(), puertos.contenedor("fotos"), entorno.ahora).observar(id, texto),
    cargarFoto: async (id: string, foto: { mime: string; bytes: Uint8Array }) =>
      crearPuertoFicha(await baseMigrada(), puertos.contenedor("fotos"), entorno.ahora).cargarFoto(id, foto),
    leerFoto: async (ficha: Parameters<ReturnType<typeof crearPuertoFicha>["leerFoto"]>[0]) =>
      crearPuertoFicha(await baseMigrada(), puertos.contenedor("fotos"), entorno.ahora).leerFoto(ficha),
  };

  /** The tag port of the inbox's current agent (null: none). */
  const puertoTags = async (agenteActual: string | null) => crearPuertoTags(await baseMigrada(), agenteActual, entorno);

  return {
    puertoLista,
    puertoInbox,
    puertoAutomatico,
    puertoIaGlobal,
    puertoOnboarding,
    archivoLocal,
    novedadesParaAvisos: novedades,
    puertoTranscripto,
    puertoEnvio,
    puertoReenvio,
    puertoFicha,
    puertoTags,
  };
}
