// The cloud follower: for one institution it keeps the list of cloud conversations and the open thread up to date
// from the live stream, hands every new customer message to the automatic responder, and sweeps the rows still
// waiting for a reply, which answers what arrived while the stream was down or the program closed. Everything is in
// memory and belongs to one institution; a stopped follower ignores late answers.

import { NegativaSinGuardar } from "./automatico";
import { filaConRespuesta } from "./enviosResponder";
import type { EventoNube } from "./bloquesSse";
import type {
  ConversacionNube,
  MensajeNube,
  PaginaConversacionesNube,
  PaginaMensajesNube,
  RespuestaNube,
} from "./clienteBandeja";
import type { Almacen } from "./provision";
import { EscanerNegativas } from "./seguidorNegativas";
import { epoch, esTextoDelCliente, fundirHilo, identidadDe, noLeidosDe, ordenarPorTiempo } from "./seguidorMensajes";

export const RETRASOS_LISTA_MS = [400, 1_200, 3_000] as const;
const PAGINAS_A_LA_VEZ = 4;
const FILAS_DEL_BARRIDO = 20;
const RECORDADOS = 500;
const TURNOS_RECORDADOS = 2_000;

export type PaginaLista = PaginaConversacionesNube & {
  readonly avisoLectura?: string;
  readonly advertencia?: string;
};

export interface PuertoSeguidor {
  readonly listar: (institucion: string, opciones: { pagina: number }) => Promise<RespuestaNube<PaginaLista>>;
  readonly mensajes: (
    institucion: string,
    conversacion: string,
    pagina: number,
  ) => Promise<RespuestaNube<PaginaMensajesNube>>;
  readonly marcarVista: (
    institucion: string,
    conversacion: string,
    vista: boolean,
  ) => Promise<RespuestaNube<{ message: string }>>;
  readonly tomar: (
    institucion: string,
    conversacion: string,
    automatic: boolean,
  ) => Promise<RespuestaNube<{ message: string }>>;
  readonly suscribir: (
    institucion: string,
    alEvento: (e: EventoNube) => void,
    alVivo: (vivo: boolean) => void,
  ) => () => void;
  readonly automatizar: (
    institucion: string,
    conversacion: string,
    mensaje: MensajeNube,
    fila: ConversacionNube | null,
    opciones: { negativa?: (guardada: boolean) => void },
  ) => Promise<boolean>;
  readonly anotarNegativa: (
    institucion: string,
    conversacion: string,
    mensaje: MensajeNube,
    fila: ConversacionNube | null,
  ) => Promise<{ readonly ok: boolean }>;
  readonly reintentarTraspasos: () => Promise<string[]>;
  readonly archivoLocal?: {
    readonly reabrirPorCliente: (
      canal: string,
      stableId: string,
      mensajeId: string,
      unixEpoch: number,
    ) => Promise<"reabierta" | "no_archivada" | "ambigua">;
  };
}

export type AvisoNube =
  | {
      readonly tipo: "mensaje";
      readonly conversacionId: string;
      readonly nombre: string | null;
      readonly contenido: string;
      readonly tipoMensaje: string;
    }
  | { readonly tipo: "traspaso"; readonly conversacionId: string; readonly nombre: string | null };

export type ListaSeguidor =
  | { readonly tipo: "leyendo" }
  | {
      readonly tipo: "listo";
      readonly filas: readonly ConversacionNube[];
      readonly advertencia?: string;
      readonly avisoLectura?: string;
    }
  | { readonly tipo: "fallo"; readonly detalle: string };

export type HiloSeguidor =
  | { readonly tipo: "nada" }
  | { readonly tipo: "leyendo" }
  | { readonly tipo: "listo"; readonly mensajes: readonly MensajeNube[] }
  | { readonly tipo: "fallo"; readonly detalle: string };

export interface AvisoArchivo {
  readonly tipo: "canal_ambiguo" | "historial_no_verificado";
  readonly conversacionId: string;
}

export interface EstadoSeguidor {
  readonly lista: ListaSeguidor;
  readonly abierta: ConversacionNube | null;
  readonly hilo: HiloSeguidor;
  readonly enVivo: boolean;
  readonly avisoArchivo: AvisoArchivo | null;
}

export interface EntornoSeguidor {
  readonly puerto: PuertoSeguidor;
  readonly institucion: string;
  readonly avisar?: (aviso: AvisoNube) => void;
  /** Delivery states and comment reactions belong to the team-reply state. */
  readonly otroEvento?: (e: EventoNube) => void;
  readonly almacen?: Almacen | null;
  readonly registrarFallo?: (clase: string, detalle: unknown) => void;
  readonly esperar?: (ms: number) => Promise<void>;
  /** Puts TikTok comments into the port (see `conTikTok`); without it the follower sees the plain cloud inbox. */
  readonly tiktok?: (puerto: PuertoSeguidor) => PuertoSeguidor;
  /** Puts the LinkedIn engine's comment threads into the port, over TikTok (see `conLinkedIn`). */
  readonly linkedin?: (puerto: PuertoSeguidor) => PuertoSeguidor;
}

interface Lectura {
  readonly ok: boolean;
  readonly detalle: string;
  readonly filas: ConversacionNube[];
  readonly completa: boolean;
  readonly nota: boolean;
  readonly advertencia?: string;
  readonly avisoLectura?: string;
  readonly total: number;
  readonly paginas: number;
}

type Cambio = (filas: readonly ConversacionNube[]) => ConversacionNube[];

/** A set that forgets its oldest entries past a size. */
class Recientes {
  private readonly s = new Set<string>();
  constructor(private readonly tope: number) {}
  has(k: string) {
    return this.s.has(k);
  }
  add(k: string) {
    this.s.delete(k);
    this.s.add(k);
    if (this.s.size > this.tope) this.s.delete(this.s.values().next().value as string);
  }
  delete(k: string) {
    this.s.delete(k);
  }
  clear() {
    this.s.clear();
  }
}

const esperaReal = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class SeguidorNube {
  private estadoActual: EstadoSeguidor = {
    lista: { tipo: "leyendo" },
    abierta: null,
    hilo: { tipo: "nada" },
    enVivo: false,
    avisoArchivo: null,
  };
  private readonly oyentes = new Set<(e: EstadoSeguidor) => void>();
  private parado = false;
  private pararFlujo: (() => void) | null = null;
  private readonly p: PuertoSeguidor;
  private readonly inst: string;
  private readonly escaner: EscanerNegativas;

  // Loads: every live change to the rows is also recorded, numbered, while a load runs, to be replayed on its rows.
  private cargas = 0;
  private cargaVigente = 0;
  private cambios: { n: number; cambio: Cambio }[] = [];
  private numeroCambio = 0;
  private llegadasVivas = 0;
  private ultimaCompleta: { total: number; paginas: number } | null = null;
  private readonly parciales = new Set<string>();
  private parcialProgramado = false;

  private readonly entregados = new Recientes(RECORDADOS);
  private readonly barridas = new Set<string>();
  private readonly anunciados = new Recientes(RECORDADOS);
  private readonly turnosContados = new Recientes(TURNOS_RECORDADOS);
  private readonly llegadas = new Map<string, number>();
  private ordenLlegada = 0;
  private tokenHilo = 0;

  constructor(private readonly entorno: EntornoSeguidor) {
    const conTikTok = entorno.tiktok ? entorno.tiktok(entorno.puerto) : entorno.puerto;
    this.p = entorno.linkedin ? entorno.linkedin(conTikTok) : conTikTok;
    this.inst = entorno.institucion;
    this.escaner = new EscanerNegativas(this.p, this.inst, entorno.almacen, () => !this.parado);
  }

  get estado(): EstadoSeguidor {
    return this.estadoActual;
  }

  /** The unread total for the desktop notices. */
  get noLeidos(): number {
    return this.estadoActual.lista.tipo === "listo" ? noLeidosDe(this.estadoActual.lista.filas) : 0;
  }

  alCambiar(oyente: (e: EstadoSeguidor) => void): () => void {
    this.oyentes.add(oyente);
    return () => this.oyentes.delete(oyente);
  }

  iniciar(): void {
    this.pararFlujo = this.p.suscribir(
      this.inst,
      (e) => this.alEvento(e),
      (vivo) => this.alVivo(vivo),
    );
    void this.cargar();
  }

  detener(): void {
    this.parado = true;
    this.pararFlujo?.();
    this.pararFlujo = null;
    this.oyentes.clear();
  }

  // ----- state -----

  private poner(cambio: Partial<EstadoSeguidor>) {
    if (this.parado) return;
    this.estadoActual = { ...this.estadoActual, ...cambio };
    for (const o of this.oyentes) o(this.estadoActual);
  }

  private get filas(): readonly ConversacionNube[] | null {
    return this.estadoActual.lista.tipo === "listo" ? this.estadoActual.lista.filas : null;
  }

  private fila(id: string): ConversacionNube | null {
    return this.filas?.find((f) => f.id === id) ?? null;
  }

  /** Applies a change to the rows shown and, while a load runs, records it for replay. */
  private cambiarFilas(cambio: Cambio, paraRepetir: Cambio = cambio) {
    if (this.cargas > 0) this.cambios.push({ n: ++this.numeroCambio, cambio: paraRepetir });
    const l = this.estadoActual.lista;
    if (l.tipo !== "listo") return;
    const filas = cambio(l.filas);
    const abierta = this.estadoActual.abierta;
    this.poner({
      lista: { ...l, filas },
      abierta: abierta ? (filas.find((f) => f.id === abierta.id) ?? abierta) : null,
    });
  }

  private parchear(id: string, parche: Partial<ConversacionNube>) {
    this.cambiarFilas((filas) => filas.map((f) => (f.id === id ? { ...f, ...parche } : f)));
  }

  // ----- loading the list -----

  private async leerTodo(): Promise<Lectura> {
    const fallo = (detalle: string): Lectura => ({
      ok: false,
      detalle,
      filas: [],
      completa: false,
      nota: false,
      total: 0,
      paginas: 0,
    });
    const primera = await this.p.listar(this.inst, { pagina: 0 });
    if (primera.error) return fallo(primera.message);
    const paginas = [primera.data];
    const restantes = Array.from({ length: Math.max(0, primera.data.total_pages - 1) }, (_, i) => i + 1);
    for (let i = 0; i < restantes.length; i += PAGINAS_A_LA_VEZ) {
      const tanda = await Promise.all(
        restantes.slice(i, i + PAGINAS_A_LA_VEZ).map((pagina) => this.p.listar(this.inst, { pagina })),
      );
      const mala = tanda.find((r) => r.error);
      if (mala) return fallo(mala.message);
      paginas.push(...tanda.map((r) => r.data));
    }
    const vistas = new Map<string, ConversacionNube>();
    for (const pg of paginas) {
      for (const f of pg.items) {
        const clave = `${String(f.channel)}\u0000${f.id}`;
        if (!vistas.has(clave)) vistas.set(clave, f);
      }
    }
    const conNota = paginas.find((pg) => pg.avisoLectura || pg.advertencia);
    const estable = paginas.every(
      (pg) => pg.total_count === primera.data.total_count && pg.total_pages === primera.data.total_pages,
    );
    const nota = conNota !== undefined;
    return {
      ok: true,
      detalle: "",
      filas: [...vistas.values()],
      completa: !nota && estable && vistas.size === primera.data.total_count,
      nota,
      advertencia: paginas.find((pg) => pg.advertencia)?.advertencia,
      avisoLectura: paginas.find((pg) => pg.avisoLectura)?.avisoLectura,
      total: primera.data.total_count,
      paginas: primera.data.total_pages,
    };
  }

  /** Reads the whole list, retrying, and shows it with the live changes that arrived meanwhile replayed. */
  async cargar(): Promise<void> {
    if (this.parado) return;
    const propia = ++this.cargaVigente;
    if (this.estadoActual.lista.tipo !== "listo") this.poner({ lista: { tipo: "leyendo" } });
    this.cargas += 1;
    const desdeCarga = this.numeroCambio;
    try {
      for (let intento = 0; ; intento++) {
        const desdeIntento = this.numeroCambio;
        const vivasAntes = this.llegadasVivas;
        const l = await this.leerTodo();
        if (this.parado || propia !== this.cargaVigente) return;
        const quedan = intento < RETRASOS_LISTA_MS.length;
        if (!l.ok) {
          if (this.llegadasVivas !== vivasAntes) {
            void this.cargar();
            return;
          }
          if (quedan) {
            await this.esperar(RETRASOS_LISTA_MS[intento] as number);
            if (this.parado || propia !== this.cargaVigente) return;
            continue;
          }
          this.entorno.registrarFallo?.("inbox_nube_listar", l.detalle);
          this.poner({ lista: { tipo: "fallo", detalle: l.detalle } });
          return;
        }
        const desde = l.nota ? desdeCarga : desdeIntento;
        const filas = this.cambios.filter((c) => c.n > desde).reduce((f, c) => c.cambio(f), l.filas);
        this.poner({
          lista: {
            tipo: "listo",
            filas,
            ...(l.advertencia ? { advertencia: l.advertencia } : {}),
            ...(l.avisoLectura ? { avisoLectura: l.avisoLectura } : {}),
          },
        });
        const abierta = this.estadoActual.abierta;
        if (abierta) {
          const nueva = filas.find((f) => f.id === abierta.id);
          if (nueva) this.poner({ abierta: nueva });
          if (abierta.channel === "tiktok_comment") void this.releerHilo();
        }
        this.ultimaCompleta = l.completa ? { total: l.total, paginas: l.paginas } : null;
        void this.escaner.escanear(filas, l.completa);
        void this.revisarArchivadas(filas);
        void this.barrer();
        if ((l.completa && !l.advertencia) || !quedan) return;
        await this.esperar(RETRASOS_LISTA_MS[intento] as number);
        if (this.parado || propia !== this.cargaVigente) return;
      }
    } finally {
      this.cargas -= 1;
      if (this.cargas === 0) this.cambios = [];
      if (this.parciales.size > 0) this.programarParcial();
    }
  }

  private esperar(ms: number) {
    return (this.entorno.esperar ?? esperaReal)(ms);
  }

  private programarParcial(id?: string) {
    if (id !== undefined) this.parciales.add(id);
    if (this.parcialProgramado || this.cargas > 0) return;
    this.parcialProgramado = true;
    queueMicrotask(() => {
      this.parcialProgramado = false;
      void this.parcial();
    });
  }

  /** Page 0 alone, when it can be merged exactly with the rows shown; a full load otherwise. */
  private async parcial() {
    if (this.parado || this.parciales.size === 0 || this.cargas > 0) return;
    const nombradas = [...this.parciales];
    this.parciales.clear();
    const recordada = this.ultimaCompleta;
    const previas = this.filas;
    if (!recordada || !previas) return void this.cargar();
    const desde = this.numeroCambio;
    const r = await this.p.listar(this.inst, { pagina: 0 });
    if (this.parado) return;
    const actuales = this.filas;
    if (r.error || !actuales || this.cargas > 0 || this.numeroCambio !== desde) return void this.cargar();
    const pg = r.data;
    const ids = new Set(pg.items.map((f) => f.id));
    const fundidas = [...pg.items, ...actuales.filter((f) => !ids.has(f.id))];
    const utilizable =
      pg.total_count === recordada.total &&
      pg.total_pages === recordada.paginas &&
      nombradas.every((id) => ids.has(id)) &&
      new Set(fundidas.map((f) => f.id)).size === fundidas.length &&
      fundidas.length === recordada.total;
    if (!utilizable) return void this.cargar();
    this.cambiarFilas(() => fundidas);
    void this.barrer();
  }

  // ----- the live stream -----

  private alVivo(vivo: boolean) {
    if (this.parado) return;
    this.poner({ enVivo: vivo });
    if (!vivo) return;
    void this.cargar();
    void this.releerHilo();
  }

  private alEvento(e: EventoNube) {
    if (this.parado) return;
    switch (e.type) {
      case "new_message":
      case "web_message_persisted":
        return this.alMensaje(e.data);
      case "new_conversation":
        return void this.cargar();
      case "conversation_updated":
        return this.alActualizada(e.data);
      default:
        this.entorno.otroEvento?.(e);
    }
  }

  private alActualizada(d: Readonly<Record<string, unknown>>) {
    const id = String(d.conversation_id);
    const parche: Partial<Record<string, unknown>> = {};
    if (typeof d.automatic === "boolean") parche.automatic = d.automatic;
    if (d.awaiting_human_reply === true) parche.awaiting_human_reply = true;
    if (typeof d.unread_count === "number") parche.unread_count = d.unread_count;
    if (typeof d.seen === "boolean") parche.seen = d.seen;
    if (Object.keys(parche).length === 0) return;
    if (!this.fila(id)) return this.programarParcial(id);
    this.parchear(id, parche);
    void this.barrer();
  }

  private alMensaje(d: Readonly<Record<string, unknown>>) {
    if (d.institution_id !== this.inst || typeof d.id !== "string" || d.id === "" || typeof d.content !== "string")
      return;
    if (d.role !== "user" && d.role !== "agent" && d.role !== "human") return;
    this.llegadasVivas += 1;
    const conversacion = d.id;
    const ident = identidadDe(conversacion, d);
    const delCliente = d.role === "user";
    const t = epoch(d);
    const mensaje = { ...d, _id: ident.visible } as unknown as MensajeNube;
    const fila = this.fila(conversacion);
    const abierta = this.estadoActual.abierta?.id === conversacion;

    if (delCliente && fila && t !== null) void this.reabrir(fila, ident.visible, t);

    if (abierta) this.ponerEnHilo(mensaje, ident.turno, ident.pendiente);

    const claveAviso = `${conversacion}\u0000${ident.turno ?? ident.visible}`;
    if (delCliente && !this.anunciados.has(claveAviso)) {
      this.anunciados.add(claveAviso);
      this.entorno.avisar?.({
        tipo: "mensaje",
        conversacionId: conversacion,
        nombre: typeof fila?.name === "string" ? fila.name : null,
        contenido: d.content,
        tipoMensaje: typeof d.type === "string" ? d.type : "text",
      });
    }

    if (delCliente && !ident.pendiente) {
      if (ident.fiable !== null) void this.entregar(conversacion, { ...mensaje, _id: ident.fiable });
      else void this.buscarYEntregar(conversacion, d.content, t);
    }

    // A web-chat turn counts once, when first announced as pending.
    let cuenta = delCliente && !abierta;
    if (ident.turno !== null) {
      const clave = `${conversacion}\u0000${ident.turno}`;
      cuenta = cuenta && ident.pendiente && !this.turnosContados.has(clave);
      if (ident.pendiente) this.turnosContados.add(clave);
      else if (!this.turnosContados.has(clave) && !abierta) this.programarParcial(conversacion);
    }
    if (!fila) this.programarParcial(conversacion);
    // Unknown here while the list loads: the change is still recorded, to be replayed on the rows the load returns.
    if (!fila && this.cargas === 0) return;
    const cambio =
      (viejo: boolean): Cambio =>
      (filas) => {
        const i = filas.findIndex((f) => f.id === conversacion);
        const actual = filas[i];
        if (!actual) return [...filas];
        const previo = epoch(actual);
        const mas = previo !== null && t !== null && t < previo;
        if (mas && !viejo) return [...filas];
        const nueva: ConversacionNube = {
          ...actual,
          ...(mas ? {} : { last_message_preview: d.content as string, awaiting_human_reply: delCliente }),
          ...(!mas && t !== null ? { unix_epoch: t } : {}),
          ...(!mas && typeof d.date_time === "string" ? { date_time: d.date_time } : {}),
          ...(abierta ? { seen: true } : {}),
          ...(cuenta ? { unread_count: (actual.unread_count ?? 0) + 1 } : {}),
        };
        const resto = filas.filter((_, j) => j !== i);
        return mas ? filas.map((f, j) => (j === i ? nueva : f)) : [nueva, ...resto];
      };
    this.cambiarFilas(cambio(true), cambio(false));
    void this.barrer();
  }

  private ponerEnHilo(m: MensajeNube, turno: string | null, pendiente: boolean) {
    this.llegadas.set(m._id, ++this.ordenLlegada);
    if (this.llegadas.size > TURNOS_RECORDADOS) this.llegadas.delete(this.llegadas.keys().next().value as string);
    const h = this.estadoActual.hilo;
    if (h.tipo !== "listo") return;
    const i = h.mensajes.findIndex((x) => x._id === m._id || (turno !== null && identidadDe("", x).turno === turno));
    const previo = i >= 0 ? h.mensajes[i] : undefined;
    // A pending announcement never hides a message already shown under its id.
    if (previo && pendiente && previo._id === m._id && !previo.pending_persistence) return;
    const mensajes = previo ? h.mensajes.map((x, j) => (j === i ? m : x)) : ordenarPorTiempo([...h.mensajes, m]);
    this.tokenHilo += 1;
    this.poner({ hilo: { tipo: "listo", mensajes } });
    const abierta = this.estadoActual.abierta;
    if (!pendiente && abierta) void this.p.marcarVista(this.inst, abierta.id, true);
  }

  // ----- the automatic responder -----

  private async buscarYEntregar(conversacion: string, contenido: string, t: number | null) {
    const r = await this.p.mensajes(this.inst, conversacion, 0);
    if (this.parado || r.error) return;
    const m = [...r.data.messages]
      .reverse()
      .find((x) => x.role === "user" && x.content === contenido && (t === null || x.unix_epoch === t));
    if (m) await this.entregar(conversacion, m);
  }

  private async entregar(conversacion: string, mensaje: MensajeNube) {
    if (this.entregados.has(mensaje._id)) return;
    this.entregados.add(mensaje._id);
    const fila = this.fila(conversacion);
    let actuo: boolean;
    try {
      actuo = await this.p.automatizar(this.inst, conversacion, mensaje, fila, {
        negativa: (guardada) => {
          if (guardada) this.escaner.olvidarFallida(mensaje._id);
          else this.escaner.anotarFallida(conversacion, mensaje, fila);
        },
      });
    } catch (e) {
      if (!(e instanceof NegativaSinGuardar)) {
        this.entregados.delete(mensaje._id);
        this.olvidarBarridas(conversacion);
        return;
      }
      actuo = e.actuo;
    }
    if (this.parado) return;
    if (actuo) this.traspasada(conversacion);
    this.programarParcial(conversacion);
    if (this.estadoActual.abierta?.id === conversacion) void this.releerHilo();
  }

  private traspasada(conversacion: string) {
    const fila = this.fila(conversacion);
    this.parchear(conversacion, { automatic: false });
    this.entorno.avisar?.({
      tipo: "traspaso",
      conversacionId: conversacion,
      nombre: typeof fila?.name === "string" ? fila.name : null,
    });
  }

  private olvidarBarridas(conversacion: string) {
    for (const k of [...this.barridas]) if (k.startsWith(`${conversacion}\u0000`)) this.barridas.delete(k);
  }

  /** Owed hand-overs first; then every automatic row still waiting whose newest message is the customer's. */
  private async barrer() {
    const hechas = await this.p.reintentarTraspasos().catch(() => [] as string[]);
    if (this.parado) return;
    for (const c of hechas) {
      this.traspasada(c);
      this.programarParcial(c);
    }
    const candidatas = (this.filas ?? [])
      .filter((f) => f.automatic === true && f.awaiting_human_reply === true)
      .slice(0, FILAS_DEL_BARRIDO);
    for (const fila of candidatas) {
      const clave = `${fila.id}\u0000${String(epoch(fila))}`;
      if (this.barridas.has(clave)) continue;
      this.barridas.add(clave);
      const r = await this.p.mensajes(this.inst, fila.id, 0);
      if (this.parado) return;
      if (r.error) {
        this.barridas.delete(clave);
        continue;
      }
      const utiles = ordenarPorTiempo(r.data.messages.filter((m) => m.type !== "log"));
      const ultimo = utiles[utiles.length - 1];
      if (!ultimo || (epoch(ultimo) ?? -Infinity) < (epoch(fila) ?? -Infinity)) this.barridas.delete(clave);
      if (!ultimo || ultimo.role !== "user") continue;
      const texto = [...utiles].reverse().find(esTextoDelCliente);
      if (texto) void this.entregar(fila.id, texto);
    }
  }

  // ----- the local archive -----

  private async revisarArchivadas(filas: readonly ConversacionNube[]) {
    for (const f of filas) {
      const t = epoch(f);
      if (f.awaiting_human_reply === true && t !== null) await this.reabrir(f, `fila:${f.id}:${t}`, t);
      if (this.parado) return;
    }
  }

  private async reabrir(fila: ConversacionNube, mensajeId: string, t: number) {
    const archivo = this.p.archivoLocal;
    if (!archivo || typeof fila.channel !== "string") return;
    try {
      const r = await archivo.reabrirPorCliente(fila.channel, fila.id, mensajeId, t);
      if (this.parado) return;
      if (r === "reabierta") void this.cargar();
      else if (r === "ambigua") this.poner({ avisoArchivo: { tipo: "canal_ambiguo", conversacionId: fila.id } });
    } catch {
      this.poner({ avisoArchivo: { tipo: "historial_no_verificado", conversacionId: fila.id } });
    }
  }

  // ----- the open thread -----

  async abrir(id: string): Promise<void> {
    const fila = this.fila(id) ?? { id };
    const token = ++this.tokenHilo;
    this.poner({ abierta: fila, hilo: { tipo: "leyendo" } });
    const r = await this.p.mensajes(this.inst, id, 0);
    if (this.parado || token !== this.tokenHilo || this.estadoActual.abierta?.id !== id) return;
    if (r.error) return this.poner({ hilo: { tipo: "fallo", detalle: r.message } });
    this.poner({ hilo: { tipo: "listo", mensajes: ordenarPorTiempo(r.data.messages) } });
    const v = await this.p.marcarVista(this.inst, id, true);
    if (!v.error) this.parchear(id, { seen: true, unread_count: 0 });
  }

  /** Every page of an archived conversation, in order, each checked; a doubt is shown beside what was read. */
  async abrirArchivada(fila: ConversacionNube): Promise<void> {
    const token = ++this.tokenHilo;
    this.poner({ abierta: fila, hilo: { tipo: "leyendo" } });
    const vigente = () => !this.parado && token === this.tokenHilo && this.estadoActual.abierta?.id === fila.id;
    const leidos = new Map<string, MensajeNube>();
    let dudosa = false;
    let primera: PaginaMensajesNube | null = null;
    let fallo: string | null = null;
    const natural = (n: unknown) => typeof n === "number" && Number.isSafeInteger(n) && n >= 0;
    for (let pagina = 0; primera === null || pagina < primera.total_pages; pagina++) {
      const r = await this.p.mensajes(this.inst, fila.id, pagina);
      if (!vigente()) return;
      if (r.error) {
        fallo = r.message || "historial_no_verificado";
        break;
      }
      const pg = r.data;
      primera ??= pg;
      const coherente =
        pg.page_number === pagina &&
        natural(pg.page_size) &&
        natural(pg.total_count) &&
        natural(pg.total_pages) &&
        pg.page_size === primera.page_size &&
        pg.total_count === primera.total_count &&
        pg.total_pages === primera.total_pages &&
        pg.messages.length <= pg.page_size &&
        pg.total_pages * pg.page_size >= pg.total_count &&
        pg.messages.every((m) => typeof m._id === "string" && m._id !== "");
      if (!coherente) dudosa = true;
      for (const m of pg.messages) if (typeof m._id === "string" && m._id !== "") leidos.set(m._id, m);
      if (leidos.size > primera.total_count) dudosa = true;
      if (!coherente) break;
    }
    if (leidos.size < (primera?.total_count ?? 0)) dudosa = true;
    if (leidos.size === 0 && (fallo !== null || dudosa)) {
      this.poner({ hilo: { tipo: "fallo", detalle: fallo ?? "historial_no_verificado" } });
      return;
    }
    this.poner({
      hilo: { tipo: "listo", mensajes: ordenarPorTiempo([...leidos.values()]) },
      avisoArchivo: dudosa || fallo !== null ? { tipo: "historial_no_verificado", conversacionId: fila.id } : null,
    });
  }

  cerrar(): void {
    this.tokenHilo += 1;
    this.poner({ abierta: null, hilo: { tipo: "nada" } });
  }

  private async releerHilo() {
    const abierta = this.estadoActual.abierta;
    if (!abierta || this.estadoActual.hilo.tipo !== "listo") return;
    const token = ++this.tokenHilo;
    const desde = this.ordenLlegada;
    const r = await this.p.mensajes(this.inst, abierta.id, 0);
    const h = this.estadoActual.hilo;
    if (this.parado || token !== this.tokenHilo || r.error || h.tipo !== "listo") return;
    const mensajes = fundirHilo(h.mensajes, r.data.messages, (id) => (this.llegadas.get(id) ?? 0) > desde);
    this.poner({ hilo: { tipo: "listo", mensajes } });
  }

  /**
   * A team reply the cloud accepted: its row and, while it is open, its thread show it at once; the next read brings
   * the cloud's own copy, which takes its place by the send's key.
   */
  anotarEnviado(conversacion: string, mensaje: MensajeNube): void {
    this.cambiarFilas((filas) => filas.map((f) => (f.id === conversacion ? filaConRespuesta(f, mensaje) : f)));
    const h = this.estadoActual.hilo;
    if (this.estadoActual.abierta?.id !== conversacion || h.tipo !== "listo") return;
    if (h.mensajes.some((m) => m._id === mensaje._id)) return;
    // The thread is ordered by the cloud's seconds; the reply carries this computer's time as text.
    const ms = typeof mensaje.date_time === "string" ? Date.parse(mensaje.date_time) : NaN;
    const fechado = epoch(mensaje) === null && Number.isFinite(ms) ? { ...mensaje, unix_epoch: ms / 1000 } : mensaje;
    this.poner({ hilo: { tipo: "listo", mensajes: ordenarPorTiempo([...h.mensajes, fechado]) } });
  }

  async marcarVisto(id: string, vista: boolean): Promise<boolean> {
    const r = await this.p.marcarVista(this.inst, id, vista);
    if (r.error) return false;
    this.parchear(id, vista ? { seen: true, unread_count: 0 } : { seen: false });
    return true;
  }

  async cambiarAutomatico(id: string, automatic: boolean): Promise<boolean> {
    const r = await this.p.tomar(this.inst, id, automatic);
    if (r.error) return false;
    this.parchear(id, { automatic });
    return true;
  }

  refrescar(): Promise<void> {
    this.poner({ avisoArchivo: null });
    this.barridas.clear();
    return this.cargar();
  }

  descartarAvisoArchivo(): void {
    this.poner({ avisoArchivo: null });
  }
}
