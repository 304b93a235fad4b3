// The cloud port, built once per page: the cloud-inbox client bound to the session's token, the live stream, and
// the automatic responder whose reports go to the core's cloud CRM commands.

import type { ArgumentosComando, Invocar } from "../datos/nucleo";
import { Automatico } from "./automatico";
import type { EventoNube } from "./bloquesSse";
import {
  leerMensajesNube,
  listarConversacionesNube,
  marcarVistaNube,
  responderNube,
  tomarConversacionNube,
  type FuenteToken,
  type OpcionesLista,
} from "./clienteBandeja";
import { crearDecision, type DependenciasDecision } from "./decision";
import { suscribir } from "./nubeSse";
import { institucionLocal, type Almacen } from "./provision";
import { leerReacciones, meGusta } from "./reaccionesNube";
import type { PuertoSeguidor } from "./seguidorNube";

export interface DependenciasPuertoNube extends DependenciasDecision {
  readonly token: FuenteToken;
  readonly almacen?: Almacen | null;
  readonly archivoLocal?: PuertoSeguidor["archivoLocal"];
}

// The reports are plain JSON records; the core checks their fields.
const comoArgumentos = (d: object) => d as unknown as ArgumentosComando;

export function crearPuertoNube(dep: DependenciasPuertoNube) {
  const invocar: Invocar = dep.invocar;
  const automatico = new Automatico({
    listar: (i, pagina) => listarConversacionesNube(i, { pagina }, dep.token),
    mensajes: (i, c, pagina) => leerMensajesNube(i, c, dep.token, pagina),
    responder: (i, c, texto) => responderNube(i, c, texto, { token: dep.token }),
    tomar: (i, c, automatic) => tomarConversacionNube(i, c, automatic, dep.token),
    decidir: crearDecision(dep),
    registrarPermiso: (d) => invocar("dulvo_crm_permiso_nube", comoArgumentos(d)),
    registrarOportunidad: (d) => invocar("dulvo_crm_registrar_nube", comoArgumentos(d)),
    registrarHecho: (d) => invocar("dulvo_crm_hecho_nube", comoArgumentos(d)),
    anotarNegativa: (d) => invocar("dulvo_crm_negativa_nube", comoArgumentos(d)),
  });
  return {
    institucion: () => institucionLocal(dep.almacen),
    listar: (institucion: string, opciones: OpcionesLista) =>
      listarConversacionesNube(institucion, opciones, dep.token),
    mensajes: (institucion: string, conversacion: string, pagina = 0) =>
      leerMensajesNube(institucion, conversacion, dep.token, pagina),
    marcarVista: (institucion: string, conversacion: string, vista: boolean) =>
      marcarVistaNube(institucion, conversacion, vista, dep.token),
    tomar: (institucion: string, conversacion: string, automatic: boolean) =>
      tomarConversacionNube(institucion, conversacion, automatic, dep.token),
    suscribir: (institucion: string, alEvento: (e: EventoNube) => void, alVivo: (vivo: boolean) => void) =>
      suscribir(institucion, alEvento, alVivo, dep.token),
    automatizar: automatico.automatizar.bind(automatico),
    anotarNegativa: automatico.anotarNegativa.bind(automatico),
    reintentarTraspasos: automatico.reintentarTraspasos.bind(automatico),
    ...(dep.archivoLocal ? { archivoLocal: dep.archivoLocal } : {}),
    reacciones: {
      leer: (institucion: string, conversacion: string) => leerReacciones(institucion, conversacion, dep.token),
      meGusta: (institucion: string, conversacion: string, comentario: string, quiere: boolean) =>
        meGusta(institucion, conversacion, comentario, quiere, dep.token),
    },
  };
}

export type PuertoNube = ReturnType<typeof crearPuertoNube>;
