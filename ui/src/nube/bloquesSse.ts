// The cloud inbox's live stream, block by block: the text arrives in chunks that cut blocks anywhere, so the pieces
// are kept until a blank line closes them, and a block is bounded so that a stream that never closes one cannot
// grow the buffer without end. Each closed block becomes an event only when its type and data pass their rule and
// it belongs to this installation's institution.

export const TECHO_BLOQUE = 1_000_000;
export const MOTIVO_DEMASIADO_LARGO = "aviso en vivo demasiado largo";

export type TipoEventoNube =
  | "new_message"
  | "web_message_persisted"
  | "new_conversation"
  | "conversation_updated"
  | "delivery_status_update"
  | "comment_reactions_update";

export interface EventoNube {
  readonly type: TipoEventoNube;
  readonly data: Readonly<Record<string, unknown>>;
}

/** Splits a stream of text into blocks; throws when the pending text or a block passes the ceiling. */
export class SeparadorBloques {
  private resto = "";

  empujar(trozo: string): string[] {
    // A separator may straddle the previous chunk's end by at most three characters ("\r\n\r" + "\n").
    const desde = Math.max(0, this.resto.length - 3);
    this.resto += trozo;
    const separador = /\r?\n\r?\n/g;
    separador.lastIndex = desde;
    const bloques: string[] = [];
    let inicio = 0;
    for (let m = separador.exec(this.resto); m; m = separador.exec(this.resto)) {
      bloques.push(this.resto.slice(inicio, m.index));
      inicio = separador.lastIndex;
    }
    this.resto = this.resto.slice(inicio);
    if (this.resto.length > TECHO_BLOQUE || bloques.some((b) => b.length > TECHO_BLOQUE)) {
      this.resto = "";
      throw new Error(MOTIVO_DEMASIADO_LARGO);
    }
    return bloques;
  }
}

type Registro = Readonly<Record<string, unknown>>;

const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoLleno = (v: unknown) => typeof v === "string" && v !== "";
const ausente = (v: unknown) => v === undefined || v === null;
const textoOpcional = (v: unknown) => ausente(v) || typeof v === "string";
const numeroOpcional = (v: unknown) => ausente(v) || (typeof v === "number" && Number.isFinite(v));
const booleanoOpcional = (v: unknown) => ausente(v) || typeof v === "boolean";

function esMensaje(d: Registro): boolean {
  return (
    textoLleno(d.id) &&
    typeof d.content === "string" &&
    (d.role === "user" || d.role === "agent" || d.role === "human") &&
    textoOpcional(d._id) &&
    textoOpcional(d.type) &&
    numeroOpcional(d.unix_epoch)
  );
}

const REGLAS: Readonly<Record<TipoEventoNube, (d: Registro) => boolean>> = {
  new_message: esMensaje,
  web_message_persisted: (d) => esMensaje(d) && textoOpcional(d.persisted_message_id),
  new_conversation: (d) =>
    esObjeto(d.conversation) && (textoLleno(d.conversation.id) || textoLleno(d.conversation._id)),
  conversation_updated: (d) =>
    textoLleno(d.conversation_id) &&
    booleanoOpcional(d.automatic) &&
    numeroOpcional(d.unread_count) &&
    booleanoOpcional(d.seen) &&
    booleanoOpcional(d.awaiting_human_reply),
  delivery_status_update: (d) =>
    textoLleno(d.message_id) && textoLleno(d.conversation_id) && textoLleno(d.delivery_status),
  comment_reactions_update: (d) =>
    textoLleno(d.conversation_id) &&
    textoLleno(d.comment_id) &&
    esObjeto(d.reacciones) &&
    numeroOpcional(d.observado_en),
};

const presente = (v: unknown) => !ausente(v) && v !== "";

/** The institution rule: every declared owner must be ours, and an event that declares none is kept only when it
 * carries no conversation content (a delivery state). */
function esDeLaInstitucion(tipo: TipoEventoNube, d: Registro, institucion: string): boolean {
  const declaradas = [d.institution_id, d.id_institution];
  if (esObjeto(d.conversation)) declaradas.push(d.conversation.institution_id, d.conversation.id_institution);
  const dadas = declaradas.filter(presente);
  if (dadas.some((v) => String(v) !== institucion)) return false;
  return dadas.length > 0 || tipo === "delivery_status_update";
}

/** The event a closed block carries for this institution, or null when it carries none worth handing on. */
export function eventoDeBloque(bloque: string, institucion: string): EventoNube | null {
  const datos = bloque
    .split(/\r?\n/)
    .filter((l) => l.startsWith("data:"))
    .map((l) => (l.startsWith("data: ") ? l.slice(6) : l.slice(5)));
  if (datos.length === 0) return null;
  let valor: unknown;
  try {
    valor = JSON.parse(datos.join("\n"));
  } catch {
    return null;
  }
  if (!esObjeto(valor) || typeof valor.type !== "string" || !Object.hasOwn(REGLAS, valor.type)) return null;
  const tipo = valor.type as TipoEventoNube;
  const data = valor.data;
  if (!esObjeto(data) || !REGLAS[tipo](data) || !esDeLaInstitucion(tipo, data, institucion)) return null;
  return { type: tipo, data };
}
