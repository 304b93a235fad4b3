// The first-steps measurement: what the owner has already set up, read from the store in one pass, and the mark
// that the guide was read.

import { leerConfig, resumenAgentes } from "../../datos/agentes";
import type { BaseDatos } from "../../datos/base";
import type { EscriturasPendientes } from "../../datos/escriturasPendientes";
import { leerLista, noVacio } from "../../datos/lecturasConfig";
import type { Invocar } from "../../datos/nucleo";

export const PASO_GUIA = "guia_primeros_pasos";

export interface Medicion {
  readonly agenteCreado: boolean;
  readonly contextoEscrito: boolean;
  readonly recorrido: boolean;
  readonly aviso: boolean;
  readonly documentos: boolean;
  readonly cantidadDocumentos: number;
  /** Linked and assigned to an agent; null while the channel's state is unknown. */
  readonly whatsapp: boolean | null;
  /** Linked, assigned or not. */
  readonly vinculado: boolean;
  readonly leida: boolean;
}

export async function medirPrimerosPasos(
  base: () => Promise<BaseDatos>,
  invocar: Invocar,
  pendientes?: EscriturasPendientes,
): Promise<Medicion> {
  // A context typed a moment ago must be counted.
  await pendientes?.esperar();
  const resumen = await resumenAgentes(base, invocar);
  const b = await base();
  const [cuenta] = await b.select("SELECT pasos_vistos FROM dulvo_cuenta WHERE id = 'local'");
  const leida = leerLista(cuenta?.["pasos_vistos"]).includes(PASO_GUIA);
  const [canal] = await b.select("SELECT agente_id FROM dulvo_canal WHERE id = 'local'");
  const vinculado = resumen.transporte === "vinculado";
  const whatsapp = resumen.transporte === "desconocido" ? null : vinculado && !!canal;
  const agente = resumen.agenteActivo;
  if (!agente) {
    return {
      agenteCreado: false,
      contextoEscrito: false,
      recorrido: false,
      aviso: false,
      documentos: false,
      cantidadDocumentos: 0,
      whatsapp,
      vinculado,
      leida,
    };
  }
  const [fila] = await b.select("SELECT context FROM dulvo_agentes WHERE id = ?", [agente.id]);
  const config = await leerConfig(b, agente.id);
  const [docs] = await b.select(
    "SELECT count(*) AS n, coalesce(sum(embedding_status = 'indexed'), 0) AS indexados FROM dulvo_documentos " +
      "WHERE agente_id = ? AND pending_delete = 0",
    [agente.id],
  );
  return {
    agenteCreado: true,
    contextoEscrito: noVacio(fila?.["context"]),
    recorrido: noVacio(config.customer_journey),
    aviso:
      leerLista(config.send_to_human_whatsapp_number).length > 0 || leerLista(config.send_to_human_email).length > 0,
    documentos: Number(docs?.["indexados"] ?? 0) > 0,
    cantidadDocumentos: Number(docs?.["n"] ?? 0),
    whatsapp,
    vinculado,
    leida,
  };
}

/** Appends the guide's step to the local account's seen list, in one statement that changes nothing twice. */
export async function marcarLeida(base: () => Promise<BaseDatos>, ahora: string): Promise<void> {
  const b = await base();
  await b.execute(
    "UPDATE dulvo_cuenta SET pasos_vistos = json_insert(pasos_vistos, '$[#]', ?), updated_at = ? " +
      "WHERE id = 'local' AND NOT EXISTS (SELECT 1 FROM json_each(dulvo_cuenta.pasos_vistos) WHERE value = ?)",
    [PASO_GUIA, ahora, PASO_GUIA],
  );
}

export type EstadoPaso = "hecho" | "pendiente" | "no_se_sabe";

export interface Paso {
  readonly clave: "instrucciones" | "recorrido" | "aviso" | "documentos" | "whatsapp";
  readonly estado: EstadoPaso;
  readonly detalle: string;
  readonly accion: string;
  readonly destino: "journey" | "traspaso" | "documentos" | "whatsapp";
}

/** The five steps with their state, detail and action suffixes. */
export function pasos(m: Medicion): readonly Paso[] {
  const si = (b: boolean): EstadoPaso => (b ? "hecho" : "pendiente");
  return [
    {
      clave: "instrucciones",
      estado: si(m.agenteCreado),
      detalle: m.contextoEscrito ? "hecho" : m.agenteCreado ? "opcional" : "pendiente",
      accion: m.contextoEscrito ? "revisar" : m.agenteCreado ? "agregar" : "configurar",
      destino: "journey",
    },
    {
      clave: "recorrido",
      estado: si(m.recorrido),
      detalle: m.recorrido ? "hecho" : "pendiente",
      accion: m.recorrido ? "revisar" : "configurar",
      destino: "journey",
    },
    {
      clave: "aviso",
      estado: si(m.aviso),
      detalle: m.aviso ? "hecho" : "pendiente",
      accion: m.aviso ? "gestionar" : "agregar",
      destino: "traspaso",
    },
    {
      clave: "documentos",
      estado: si(m.documentos),
      detalle: m.documentos ? "hecho" : m.cantidadDocumentos > 0 ? "noDisponibles" : "pendiente",
      accion: "gestionar",
      destino: "documentos",
    },
    {
      clave: "whatsapp",
      estado: m.whatsapp === null ? "no_se_sabe" : si(m.whatsapp),
      detalle: m.whatsapp === null ? "noSeSabe" : m.whatsapp ? "hecho" : "pendiente",
      accion: m.vinculado ? "revisar" : "conectar",
      destino: "whatsapp",
    },
  ];
}
