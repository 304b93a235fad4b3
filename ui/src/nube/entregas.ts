// The delivery marks of the replies in Facebook and Instagram conversations. The live stream announces each step
// (sent, delivered, read); events arrive out of order and repeat, so the memory only ever moves a message up, and a
// reply counts as sent only with a provider's message id, never on the cloud's word alone.

import { esDeOtraEmpresa, type ConversacionNube, type MensajeNube } from "./clienteBandeja";

export type EstadoEntrega = "sent" | "delivered" | "read";
export type MarcaEntrega = EstadoEntrega | "failed" | "incierta";

const RANGO: Readonly<Record<EstadoEntrega, number>> = { sent: 1, delivered: 2, read: 3 };
const esEstado = (v: unknown): v is EstadoEntrega => v === "sent" || v === "delivered" || v === "read";
const mayor = (a: EstadoEntrega | null, b: EstadoEntrega | null) =>
  a === null ? b : b === null ? a : RANGO[b] > RANGO[a] ? b : a;

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoLleno = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const metadatosDe = (m: MensajeNube): Registro => (esObjeto(m.metadata) ? m.metadata : {});
const marcado = (v: unknown) => v !== undefined && v !== null && v !== false;
const conFallo = (md: Registro) => marcado(md.error) || marcado(md.send_error) || md.delivery_status === "failed";

const conEntregas = (canal: unknown) => canal === "facebook" || canal === "instagram";
const esRespuesta = (m: MensajeNube) => m.role === "agent" || m.role === "human";
const IDS_PROVEEDOR = ["meta_message_id", "cm_delivery_pmid", "facebook_message_id", "instagram_message_id"];
const COLA_WATI = "wati-queued:";

const idDeProveedor = (v: unknown) => textoLleno(v) && !v.startsWith(COLA_WATI);

function tieneIdDeProveedor(md: Registro): boolean {
  if (IDS_PROVEEDOR.some((c) => idDeProveedor(md[c]))) return true;
  const lista = md.meta_message_ids;
  if (Array.isArray(lista) && lista.length > 0 && lista.every(idDeProveedor)) return true;
  return md.forwarded === true && idDeProveedor(md.whapi_message_id);
}

/** The state a reply proves by itself, or null when it proves none. */
export function estadoConfirmado(m: MensajeNube, canal: unknown): EstadoEntrega | null {
  if (!conEntregas(canal) || !esRespuesta(m)) return null;
  const md = metadatosDe(m);
  if (conFallo(md) || md.delivery_status === "unconfirmed" || md.reintento_permitido === true) return null;
  if (md.estado_envio === "sin_confirmar" || md.estado_envio === "no_enviado") return null;
  if (!tieneIdDeProveedor(md)) return null;
  return esEstado(md.delivery_status) ? md.delivery_status : "sent";
}

/** The mark drawn beside a reply in a Facebook or Instagram conversation; null elsewhere. */
export function marcaEntrega(m: MensajeNube, canal: unknown): MarcaEntrega | null {
  if (!conEntregas(canal) || !esRespuesta(m)) return null;
  if (metadatosDe(m).delivery_status === "failed") return "failed";
  return estadoConfirmado(m, canal) ?? "incierta";
}

/** Per institution: conversation id → message id → the highest state announced. */
export class MemoriaEntregas {
  private readonly estados = new Map<string, Map<string, EstadoEntrega>>();

  constructor(private readonly institucion: string) {}

  /** Records a `delivery_status_update` event's data; answers the conversation it concerns, or null. */
  anotar(datos: unknown): string | null {
    if (!esObjeto(datos) || datos.institution_id !== this.institucion) return null;
    const { conversation_id: c, message_id: m, delivery_status: e } = datos;
    if (!textoLleno(c) || !textoLleno(m) || !esEstado(e)) return null;
    let porMensaje = this.estados.get(c);
    if (!porMensaje) {
      porMensaje = new Map();
      this.estados.set(c, porMensaje);
    }
    porMensaje.set(m, mayor(porMensaje.get(m) ?? null, e)!);
    return c;
  }

  /** The messages with the states recorded for them; replies that failed or are in doubt are left as they are. */
  aplicar(mensajes: readonly MensajeNube[], fila: ConversacionNube): MensajeNube[] {
    if (!conEntregas(fila.channel)) return [...mensajes];
    const porMensaje = this.estados.get(fila.id);
    return mensajes.map((m) => {
      if (!esRespuesta(m) || esDeOtraEmpresa(m, this.institucion)) return m;
      const md = metadatosDe(m);
      if (conFallo(md) || md.estado_envio === "sin_confirmar") return m;
      const estado = mayor(estadoConfirmado(m, fila.channel), porMensaje?.get(m._id) ?? null);
      if (estado === null || estado === md.delivery_status) return m;
      return { ...m, metadata: { ...md, delivery_status: estado } };
    });
  }
}
