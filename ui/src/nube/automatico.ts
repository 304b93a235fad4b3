// The automatic responder of the cloud inbox: for one customer message it asks for a reply, posts it and reports
// what the reply revealed. One step per conversation at a time and two at once overall, first come first served.
// The conversation is looked up again after the reply was composed, so a person who took it meanwhile wins. A
// hand-over whose take failed after a reply was posted would otherwise be lost (the sweep only answers when the
// customer spoke last), so it is kept until its take and its "pase" fact both went through.

import type {
  ConversacionNube,
  MensajeNube,
  PaginaConversacionesNube,
  PaginaMensajesNube,
  RespuestaNube,
} from "./clienteBandeja";

export interface TurnoHistorialNube {
  readonly del_negocio: boolean;
  readonly texto: string;
}

export interface EntradaRespondedor {
  readonly conversacion: ConversacionNube;
  readonly mensaje: string;
  readonly historial: readonly TurnoHistorialNube[];
  readonly institucionId: string;
  readonly mensajeId: string;
}

export interface SalidaRespondedor {
  readonly texto: string;
  readonly deriva: boolean;
  readonly interes: unknown;
  readonly permiso: "si" | "no" | null;
  readonly agenteId: string | null;
  readonly alEnviar?: (mensajeId: string) => Promise<unknown>;
}

export interface ContactoNube {
  readonly nombre: string;
  readonly telefono: string;
  /** Always empty for a cloud conversation; the core reads all six members. */
  readonly whatsapp: string;
  readonly correo: string;
  readonly facebook_user_id: string;
  readonly instagram_user_id: string;
}

export interface PuertosAutomatico {
  readonly listar: (institucion: string, pagina: number) => Promise<RespuestaNube<PaginaConversacionesNube>>;
  readonly mensajes: (
    institucion: string,
    conversacion: string,
    pagina: number,
  ) => Promise<RespuestaNube<PaginaMensajesNube>>;
  /** Posts without a key: an automatic reply is answered again by the sweep, never resent blindly. */
  readonly responder: (
    institucion: string,
    conversacion: string,
    texto: string,
  ) => Promise<RespuestaNube<{ id: string } | null>>;
  readonly tomar: (
    institucion: string,
    conversacion: string,
    automatic: boolean,
  ) => Promise<RespuestaNube<{ message: string }>>;
  readonly decidir: (entrada: EntradaRespondedor) => Promise<SalidaRespondedor | null>;
  readonly registrarPermiso: (d: {
    agenteId: string;
    canal: string;
    conversacionId: string;
    contacto: ContactoNube;
    permiso: "si" | "no";
  }) => Promise<unknown>;
  readonly registrarOportunidad: (d: {
    agenteId: string;
    canal: string;
    conversacionId: string;
    contacto: ContactoNube;
    interes: unknown;
    turnoId: string;
  }) => Promise<unknown>;
  readonly registrarHecho: (d: {
    canal: string;
    conversacionId: string;
    hecho: "pase";
    detalle: string;
  }) => Promise<unknown>;
  readonly anotarNegativa: (d: {
    canal: string;
    conversacionId: string;
    contacto: ContactoNube;
    mensaje: string;
  }) => Promise<unknown>;
}

/** The reply step finished but the message could not reach the do-not-contact check. */
export class NegativaSinGuardar extends Error {
  constructor(
    causa: string,
    readonly actuo: boolean,
  ) {
    super(`el «no» no se pudo guardar: ${causa}`);
    this.name = "NegativaSinGuardar";
  }
}

const LIMITE_SIMULTANEOS = 2;
const TURNOS_DE_HISTORIAL = 8;
const RECORDADAS = 500;

const textoDe = (e: unknown) => (e instanceof Error ? e.message : String(e));
const limpio = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export function contactoDe(fila: ConversacionNube): ContactoNube {
  const c = {
    nombre: limpio(fila.name),
    telefono: limpio(fila.contact_phone),
    whatsapp: "",
    correo: limpio(fila.email),
    facebook_user_id: limpio(fila.facebook_user_id),
    instagram_user_id: limpio(fila.instagram_user_id),
  };
  const canal = typeof fila.channel === "string" ? fila.channel : "";
  if (canal.startsWith("instagram") && c.telefono === "" && c.correo === "" && c.instagram_user_id === "") {
    return { ...c, instagram_user_id: c.nombre };
  }
  if (canal.startsWith("facebook") && c.telefono === "" && c.correo === "" && c.facebook_user_id === "") {
    return { ...c, facebook_user_id: c.nombre };
  }
  return c;
}

/** A counting gate with a first-in first-out queue. */
export class Compuerta {
  private libres: number;
  private readonly cola: (() => void)[] = [];

  constructor(limite: number) {
    this.libres = limite;
  }

  get esperando(): number {
    return this.cola.length;
  }

  async con<T>(tarea: () => Promise<T>): Promise<T> {
    if (this.libres > 0) this.libres -= 1;
    else await new Promise<void>((entrar) => this.cola.push(entrar));
    try {
      return await tarea();
    } finally {
      const siguiente = this.cola.shift();
      if (siguiente) siguiente();
      else this.libres += 1;
    }
  }
}

interface Traspaso {
  readonly institucion: string;
  readonly canal: string;
  tomada: boolean;
  enCurso: Promise<boolean> | null;
}

type Negativa = { readonly ok: true } | { readonly ok: false; readonly causa: string };

export class Automatico {
  readonly compuerta = new Compuerta(LIMITE_SIMULTANEOS);
  private readonly cadenas = new Map<string, Promise<unknown>>();
  private readonly negativasEnCurso = new Map<string, Promise<Negativa>>();
  private readonly negativasHechas = new Set<string>();
  private readonly traspasos = new Map<string, Traspaso>();

  constructor(private readonly p: PuertosAutomatico) {}

  /** True when the conversation was handed to a person. */
  async automatizar(
    institucion: string,
    conversacion: string,
    mensaje: MensajeNube,
    fila: ConversacionNube | null,
    opciones: { readonly negativa?: (guardada: boolean) => void } = {},
  ): Promise<boolean> {
    const negativa = this.reportarNegativa(institucion, conversacion, mensaje, fila);
    void negativa.then((n) => opciones.negativa?.(n.ok));
    let actuo: boolean;
    try {
      actuo = await this.enCola(conversacion, () => this.paso(institucion, conversacion, mensaje, fila));
    } catch (e) {
      await negativa;
      throw e;
    }
    const n = await negativa;
    if (!n.ok) throw new NegativaSinGuardar(n.causa, actuo);
    return actuo;
  }

  /** Reports one customer message to the do-not-contact check, once per institution and message. */
  anotarNegativa(institucion: string, conversacion: string, mensaje: MensajeNube, fila: ConversacionNube | null) {
    return this.reportarNegativa(institucion, conversacion, mensaje, fila);
  }

  /** The conversations whose hand-over is still owed. */
  get traspasosPendientes(): string[] {
    return [...this.traspasos.keys()];
  }

  /** Retries every owed hand-over; answers the conversations that were handed over now. */
  async reintentarTraspasos(): Promise<string[]> {
    const hechos: string[] = [];
    for (const conversacion of [...this.traspasos.keys()]) {
      try {
        if (await this.completarTraspaso(conversacion)) hechos.push(conversacion);
      } catch {
        // Still owed: the next load or sweep tries again.
      }
    }
    return hechos;
  }

  private enCola<T>(conversacion: string, tarea: () => Promise<T>): Promise<T> {
    const previa = this.cadenas.get(conversacion) ?? Promise.resolve();
    const esta = previa.then(() => this.compuerta.con(tarea));
    const fin = esta.catch(() => undefined);
    this.cadenas.set(conversacion, fin);
    void fin.then(() => {
      if (this.cadenas.get(conversacion) === fin) this.cadenas.delete(conversacion);
    });
    return esta;
  }

  private async buscar(institucion: string, conversacion: string): Promise<ConversacionNube | null> {
    for (let pagina = 0; ; pagina++) {
      const r = await this.p.listar(institucion, pagina);
      if (r.error) throw new Error(r.message);
      const fila = r.data.items.find((f) => f.id === conversacion);
      if (fila) return fila;
      if (r.data.items.length === 0 || pagina + 1 >= r.data.total_pages) return null;
    }
  }

  private async paso(
    institucion: string,
    conversacion: string,
    mensaje: MensajeNube,
    dada: ConversacionNube | null,
  ): Promise<boolean> {
    const hallada = await this.buscar(institucion, conversacion);
    if (!hallada || hallada.automatic !== true) return false;
    const fila: ConversacionNube = { ...(dada ?? {}), ...hallada };
    const pagina = await this.p.mensajes(institucion, conversacion, 0);
    if (pagina.error) throw new Error(pagina.message);
    const propio = pagina.data.messages.find((m) => m._id === mensaje._id && m.role === "user") ?? mensaje;
    const historial = pagina.data.messages
      .filter(
        (m) =>
          m._id !== propio._id &&
          (m.type === undefined || m.type === null || m.type === "text") &&
          typeof m.content === "string" &&
          m.content.trim() !== "",
      )
      .map((m, i) => ({ m, i }))
      .sort((a, b) => (a.m.unix_epoch ?? -Infinity) - (b.m.unix_epoch ?? -Infinity) || a.i - b.i)
      .slice(-TURNOS_DE_HISTORIAL)
      .map(({ m }) => ({ del_negocio: m.role !== "user", texto: m.content ?? "" }));
    const salida = await this.p.decidir({
      conversacion: fila,
      mensaje: propio.content ?? "",
      historial,
      institucionId: institucion,
      mensajeId: propio._id,
    });
    if (!salida) return false;
    // The reply took time: whoever took the conversation meanwhile wins over it.
    const ahora = await this.buscar(institucion, conversacion);
    if (!ahora || ahora.automatic !== true) return false;
    if (salida.texto.trim() !== "") {
      const r = await this.p.responder(institucion, conversacion, salida.texto);
      if (r.error) throw new Error(r.message);
      if (salida.alEnviar && r.data && r.data.id !== "") {
        await salida.alEnviar(r.data.id).catch(() => undefined);
      }
    }
    return this.reportar(institucion, conversacion, fila, propio, salida);
  }

  private async reportar(
    institucion: string,
    conversacion: string,
    fila: ConversacionNube,
    mensaje: MensajeNube,
    salida: SalidaRespondedor,
  ): Promise<boolean> {
    const canal = typeof fila.channel === "string" ? fila.channel : "";
    const contacto = contactoDe(fila);
    if (salida.permiso && salida.agenteId) {
      await this.p
        .registrarPermiso({
          agenteId: salida.agenteId,
          canal,
          conversacionId: conversacion,
          contacto,
          permiso: salida.permiso,
        })
        .catch(() => undefined);
    }
    if (salida.interes && salida.agenteId) {
      await this.p
        .registrarOportunidad({
          agenteId: salida.agenteId,
          canal,
          conversacionId: conversacion,
          contacto,
          interes: salida.interes,
          turnoId: mensaje._id,
        })
        .catch(() => undefined);
    }
    if (!salida.deriva) return false;
    if (!this.traspasos.has(conversacion)) {
      this.traspasos.set(conversacion, { institucion, canal, tomada: false, enCurso: null });
    }
    await this.completarTraspaso(conversacion);
    return true;
  }

  /** Takes the conversation for a person and reports "pase"; throws while the take fails. One run at a time. */
  private completarTraspaso(conversacion: string): Promise<boolean> {
    const t = this.traspasos.get(conversacion);
    if (!t) return Promise.resolve(false);
    t.enCurso ??= (async () => {
      try {
        if (!t.tomada) {
          const r = await this.p.tomar(t.institucion, conversacion, false);
          if (r.error) throw new Error(r.message);
          t.tomada = true;
        }
        await this.p.registrarHecho({ canal: t.canal, conversacionId: conversacion, hecho: "pase", detalle: "" });
        this.traspasos.delete(conversacion);
        return true;
      } catch (e) {
        // A failed fact after a done take is retried too, but the hand-over itself stands.
        if (t.tomada) return false;
        throw e;
      } finally {
        t.enCurso = null;
      }
    })();
    return t.enCurso;
  }

  private reportarNegativa(
    institucion: string,
    conversacion: string,
    mensaje: MensajeNube,
    dada: ConversacionNube | null,
  ): Promise<Negativa> {
    const clave = `${institucion}\u0000${mensaje._id}`;
    if (this.negativasHechas.has(clave)) return Promise.resolve({ ok: true });
    const enCurso = this.negativasEnCurso.get(clave);
    if (enCurso) return enCurso;
    const nueva = (async (): Promise<Negativa> => {
      try {
        const fila = dada ?? (await this.buscar(institucion, conversacion));
        if (!fila) throw new Error("conversacion_no_encontrada");
        await this.p.anotarNegativa({
          canal: typeof fila.channel === "string" ? fila.channel : "",
          conversacionId: conversacion,
          contacto: contactoDe(fila),
          mensaje: mensaje.content ?? "",
        });
        this.negativasHechas.add(clave);
        if (this.negativasHechas.size > RECORDADAS) {
          this.negativasHechas.delete(this.negativasHechas.values().next().value as string);
        }
        return { ok: true };
      } catch (e) {
        return { ok: false, causa: textoDe(e) };
      } finally {
        this.negativasEnCurso.delete(clave);
      }
    })();
    this.negativasEnCurso.set(clave, nueva);
    return nueva;
  }
}
