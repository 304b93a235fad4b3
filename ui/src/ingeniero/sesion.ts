// The engineer panel's conversation without its screen: opening a context, sending turns, waiting for or resuming
// the answer, stopping, queueing, retrying, starting again, resuming a saved chat, and saving chats and drafts.

import {
  type Propuesta,
  charlasLeidas,
  charlasParaGuardar,
  historialParaEnviar,
  textoTrasDetener,
  type Charla,
  type Turno,
} from "./turnos";
import type { ValorJson } from "../datos/nucleo";
import type { CacheBorradores, CambioAProbar, Comparacion } from "./puerto";
import {
  claveDeError,
  type Adjunto,
  type EntradaConversacion,
  type PuertoIngeniero,
  type RespuestaIngeniero,
  type Version,
} from "./puerto";
import {
  contradiccionRespondida,
  estadosContradicciones,
  instruccionRespuesta,
  pendientes,
  tituloContradiccion,
  type Ocurrencia,
  type RespuestaContradiccion,
} from "./contradicciones";
import {
  aplicarTodas,
  conversacionParaComparar,
  deshacerPropuesta,
  propuestasRestauradas,
  turnoDeRespuesta,
  ultimoDelCliente,
} from "./propuestas";
import {
  claveOferta,
  clavePreguntas,
  conCuadro,
  conEleccion,
  CUADRO_VACIO,
  cuadrosLeidos,
  type Cuadros,
  type Elegida,
  type EstadoCuadro,
} from "./cuadros";

export interface Contexto {
  readonly clave: string;
  readonly origen: "probar" | "conversacion";
  readonly titulo: string;
}

export type Fase = "cargando" | "listo" | "pensando" | "error";

export interface EstadoSesion {
  readonly fase: Fase;
  readonly turnos: readonly Turno[];
  readonly previas: readonly Charla[];
  readonly versiones: readonly Version[];
  readonly texto: string;
  readonly espera: readonly string[];
  readonly adjuntos: readonly Adjunto[];
  readonly perdidos: readonly string[];
  readonly error: string | null;
  readonly sigueTrabajando: boolean;
  /** A notice of the status line ("ingeniero.aviso.aplicado", "ingeniero.aviso.restaurado"). */
  readonly aviso: string | null;
  /** Where a download was saved, for the "ingeniero.descargado" notice. */
  readonly ruta: string | null;
  /** The contradiction the composer answers, when the owner chose to answer one by writing. */
  readonly respondiendo: { readonly clave: string; readonly titulo: string } | null;
  /** Where the owner stands in each answer box, by box key ("preguntas:<turn>", "oferta:<turn>"). */
  readonly cuadros: Cuadros;
}

export const INTERVALO_SONDEO = 3000;
export const TOPE_ESPERA = 1_800_000;
const TICKS_SIN_RESPUESTA = 5;

export interface Dependencias {
  readonly puerto: PuertoIngeniero;
  readonly borradores: CacheBorradores;
  readonly uuid: () => string;
  readonly ahora: () => number;
  /** Calls `fn` every `ms` until the returned function stops it. */
  readonly cadaIntervalo: (fn: () => void, ms: number) => () => void;
  readonly visible: () => boolean;
  /** The text of a message key the engineer receives (the panel's language is not the engineer's). */
  readonly texto: (clave: string) => string;
}

const VACIO: EstadoSesion = {
  fase: "cargando",
  turnos: [],
  previas: [],
  versiones: [],
  texto: "",
  espera: [],
  adjuntos: [],
  perdidos: [],
  error: null,
  sigueTrabajando: false,
  aviso: null,
  ruta: null,
  respondiendo: null,
  cuadros: {},
};

export class SesionIngeniero {
  private estado: EstadoSesion = VACIO;
  private oyentes = new Set<(e: EstadoSesion) => void>();
  private apertura = 0;
  private contador = 0;
  private solicitud: string | null = null;
  private cargada = false;
  private charlasIlegibles = false;
  private guardaBorrador = false;
  private pararSondeo: (() => void) | null = null;
  private adjuntosEnviados = new Map<string, readonly Adjunto[]>();
  private escrituraCharlas: Promise<void> | null = null;
  private charlasPendientes = false;
  /** The panel is reading chosen files; `esperaRetenida`: the queue waited for them when thinking ended. */
  private preparando = false;
  private esperaRetenida = false;
  /** The comparisons running, by proposal id: their request ids, for the stop. */
  private comparaciones = new Map<string, string>();

  constructor(
    private readonly d: Dependencias,
    private readonly agenteId: string | null,
    private readonly contexto: Contexto,
    private readonly conversacion: () => readonly EntradaConversacion[],
  ) {}

  get actual(): EstadoSesion {
    return this.estado;
  }

  suscribir(fn: (e: EstadoSesion) => void): () => void {
    this.oyentes.add(fn);
    return () => this.oyentes.delete(fn);
  }

  private poner(cambio: Partial<EstadoSesion>, guardar: { charlas?: boolean; borrador?: boolean } = {}): void {
    this.estado = { ...this.estado, ...cambio };
    for (const fn of this.oyentes) fn(this.estado);
    if (guardar.charlas) this.guardarCharlas();
    if (guardar.borrador) this.guardarBorrador();
  }

  private nuevoId(tipo: string): string {
    return `${tipo}-${++this.contador}-${this.d.uuid()}`;
  }

  /** Loads the context afresh; a request in flight is forgotten, not cancelled: the core finishes it on its own. */
  async abrir(): Promise<void> {
    const apertura = ++this.apertura;
    this.detenerSondeo();
    this.solicitud = null;
    this.cargada = false;
    this.charlasIlegibles = false;
    this.guardaBorrador = false;
    this.estado = VACIO;
    const agenteId = this.agenteId;
    if (!agenteId) return this.poner({ fase: "listo" });
    this.poner({ fase: "cargando" });

    const versiones = await this.d.puerto.historial(agenteId).catch(() => [] as Version[]);
    let charlas: Charla[] = [];
    let error: string | null = null;
    try {
      charlas = charlasLeidas(await this.d.puerto.leerCharlas(agenteId));
    } catch (fallo) {
      error = claveDeError(fallo);
      this.charlasIlegibles = true;
    }
    let borrador = null;
    let borradorLeido = true;
    try {
      borrador = await this.d.borradores.leer(agenteId, this.contexto.clave);
    } catch {
      borradorLeido = false;
    }
    if (apertura !== this.apertura) return;

    const abierta = charlas.find((c) => c.clave === this.contexto.clave);
    let turnos = (abierta?.turnos ?? []).map((t) => restaurado(t, versiones));
    let texto = borrador?.texto ?? "";
    let espera = [...(borrador?.espera ?? [])];
    const ultimo = turnos.at(-1);
    let reanudar = false;
    if (ultimo && !ultimo.delIngeniero && ultimo.espera === "trabajando") {
      if (ultimo.solicitud) reanudar = true;
      else {
        turnos = [...turnos.slice(0, -1), fallido(ultimo, "TL_ING_INTERRUMPIDA")];
        texto = textoTrasDetener(null, espera, texto);
        espera = [];
      }
    }
    this.guardaBorrador = borradorLeido;
    this.cargada = !this.charlasIlegibles;
    this.poner({
      fase: error ? "error" : reanudar ? "pensando" : "listo",
      turnos,
      previas: charlas.filter((c) => c !== abierta),
      versiones,
      texto,
      espera,
      adjuntos: borrador?.adjuntos ?? [],
      perdidos: borrador?.perdidos ?? [],
      error,
      sigueTrabajando: reanudar,
      cuadros: cuadrosLeidos(borrador?.cuadros ?? {}, new Set(turnos.map((t) => t.id))),
    });
    if (reanudar && ultimo?.solicitud) this.reanudar(ultimo.solicitud, ultimo.enviado ?? "");
  }

  /** The panel closes: polling stops and the request is forgotten, not cancelled; the core finishes it on its own. */
  cerrar(): void {
    this.apertura++;
    this.detenerSondeo();
    this.solicitud = null;
  }

  cambiarTexto(texto: string): void {
    this.poner({ texto: texto.slice(0, 4000) }, { borrador: true });
  }

  ponerAdjuntos(adjuntos: readonly Adjunto[]): void {
    this.poner({ adjuntos, perdidos: [] }, { borrador: true });
  }

  /** A free message: sent, or queued while the engineer thinks. */
  async enviarLibre(): Promise<void> {
    const texto = this.estado.texto.trim();
    if (this.estado.fase === "pensando") {
      if (texto === "") return;
      return this.poner({ espera: [...this.estado.espera, texto], texto: "" }, { borrador: true });
    }
    const adjuntos = this.estado.adjuntos;
    if (texto === "" && adjuntos.length === 0) return;
    const responde = this.respuestaDelBorrador(texto);
    const mensaje = texto || this.d.texto("ingeniero.adjunto.pregunta");
    if (responde && `${instruccionRespuesta(responde)}\n\n${mensaje}`.length > 4000) {
      return this.poner({ error: "ingeniero.contradicciones.muyLargo" });
    }
    const preguntas = this.preguntasSinResponder();
    await this.enviar({
      texto: mensaje,
      adjuntos,
      libre: true,
      extra: { ...(responde ? { responde } : {}), ...(preguntas ? { respondePreguntas: preguntas } : {}) },
    });
  }

  /** A request composed elsewhere (the test bench's help dialog): sent as it is, queued while the engineer thinks. */
  async enviarPedido(texto: string): Promise<void> {
    const limpio = texto.trim().slice(0, 4000);
    if (limpio === "") return;
    if (this.estado.fase === "pensando") {
      return this.poner({ espera: [...this.estado.espera, limpio] }, { borrador: true });
    }
    await this.enviar({ texto: limpio, adjuntos: [] });
  }

  /** The contradiction answer a free message carries: the marked one, else the one its words match. */
  private respuestaDelBorrador(texto: string): RespuestaContradiccion | null {
    const marcada = this.estado.respondiendo;
    if (marcada) {
      const ninguna = texto.startsWith(this.d.texto("ingeniero.contradicciones.ningunaMensaje").trim());
      return { clave: marcada.clave, titulo: marcada.titulo, accion: ninguna ? "ninguna" : "escrita" };
    }
    const o = contradiccionRespondida(texto, pendientes(estadosContradicciones(this.estado.turnos, false)));
    return o ? { clave: o.clave, titulo: tituloContradiccion(o.contradiccion).slice(0, 200), accion: "escrita" } : null;
  }

  /** The newest engineer turn's id when it asked questions that no later owner turn answered. */
  private preguntasSinResponder(): string | null {
    const turnos = this.estado.turnos;
    let i = turnos.length - 1;
    while (i >= 0 && !turnos[i]?.delIngeniero) i--;
    const ing = turnos[i];
    if (!ing?.preguntas?.length) return null;
    return turnos.slice(i + 1).some((t) => t.respondePreguntas === ing.id) ? null : ing.id;
  }

  private cambiarPropuestas(cambiadas: readonly Propuesta[]): void {
    const porId = new Map(cambiadas.map((x) => [x.id, x]));
    const turnos = this.estado.turnos.map((t) =>
      t.propuestas?.some((x) => porId.has(x.id))
        ? { ...t, propuestas: t.propuestas.map((x) => porId.get(x.id) ?? x) }
        : t,
    );
    this.poner({ turnos }, { charlas: true });
  }

  private propuesta(id: string): Propuesta | undefined {
    return this.estado.turnos.flatMap((t) => t.propuestas ?? []).find((x) => x.id === id);
  }

  private async releerVersiones(): Promise<void> {
    if (!this.agenteId) return;
    const versiones = await this.d.puerto.historial(this.agenteId).catch(() => null);
    if (versiones) this.poner({ versiones });
  }

  /** Applies one proposal ("Aplicar") or, with a turn id, all its pending and failed ones in turn. */
  async aplicar(propuestaId: string | null, turnoId?: string): Promise<void> {
    const agenteId = this.agenteId;
    if (!agenteId) return;
    const lista = turnoId
      ? (this.estado.turnos.find((t) => t.id === turnoId)?.propuestas ?? [])
      : [this.propuesta(propuestaId ?? "")].filter((x): x is Propuesta => x !== undefined && x.estado !== "aplicando");
    this.poner({ error: null, aviso: null });
    await aplicarTodas(this.d.puerto, agenteId, this.contexto.origen, lista, (r) => {
      this.cambiarPropuestas([r.propuesta]);
      if (r.error) this.poner({ error: r.error });
      else if (r.propuesta.estado === "aplicada") this.poner({ aviso: "ingeniero.aviso.aplicado" });
    });
    await this.releerVersiones();
  }

  /** "Restaurar versión anterior" on an applied proposal. */
  async deshacer(propuestaId: string): Promise<void> {
    const p = this.propuesta(propuestaId);
    if (!this.agenteId || !p?.hayDeshacer) return;
    if (!p.versionId) this.cambiarPropuestas([{ ...p, estado: "aplicando" }]);
    const todas = this.estado.turnos.flatMap((t) => t.propuestas ?? []);
    const r = await deshacerPropuesta(this.d.puerto, this.agenteId, p, todas);
    this.cambiarPropuestas(r.cambiadas);
    this.poner({ error: r.error, aviso: r.restaurada ? "ingeniero.aviso.restaurado" : null });
    if (r.restaurada) await this.releerVersiones();
  }

  /** "Restaurar" on a version of the history tab: every proposal carrying it becomes restored. */
  async restaurarVersion(versionId: string): Promise<void> {
    if (!this.agenteId || !versionId) return;
    this.poner({ error: null, aviso: null });
    const todas = this.estado.turnos.flatMap((t) => t.propuestas ?? []);
    const marca = { versionId } as Propuesta;
    const r = await deshacerPropuesta(this.d.puerto, this.agenteId, marca, todas);
    if (r.cambiadas.length > 0) this.cambiarPropuestas(r.cambiadas);
    this.poner({ error: r.error, aviso: r.restaurada ? "ingeniero.aviso.restaurado" : null });
    if (r.restaurada) await this.releerVersiones();
  }

  /** A version's before or after text, or a whole document when `versionId` is null, saved to the downloads. */
  async descargar(versionId: string | null, cual: "anterior" | "nueva" | null, documento = ""): Promise<void> {
    const agenteId = this.agenteId;
    if (!agenteId) return;
    this.poner({ error: null, aviso: null, ruta: null });
    try {
      const ruta =
        versionId && cual
          ? await this.d.puerto.descargarVersion(agenteId, versionId, cual)
          : await this.d.puerto.descargar(agenteId, documento);
      this.poner({ aviso: "ingeniero.descargado", ruta });
    } catch (fallo) {
      this.poner({ error: claveDeError(fallo) });
    }
  }

  descartar(propuestaId: string): void {
    const p = this.propuesta(propuestaId);
    if (p && (p.estado === "pendiente" || p.estado === "fallo"))
      this.cambiarPropuestas([{ ...p, estado: "descartada" }]);
  }

  /** The files an owner turn of this page's life was sent with; a turn from a saved chat has only their names. */
  adjuntosDe(turnoId: string): readonly Adjunto[] {
    return this.adjuntosEnviados.get(turnoId) ?? [];
  }

  /** The message a comparison starts from: the last customer message of the conversation under review. */
  mensajeParaComparar(): string {
    return ultimoDelCliente(this.conversacion());
  }

  /** "Comparar respuestas": the agent's reply to `mensaje` today and with a pending proposal, nothing sent. */
  async comparar(propuestaId: string, mensaje: string): Promise<void> {
    const p = this.propuesta(propuestaId);
    const agenteId = this.agenteId;
    if (!agenteId || !p || p.estado !== "pendiente" || this.comparaciones.has(propuestaId)) return;
    const conversacion = conversacionParaComparar(this.conversacion(), mensaje);
    if (!conversacion) return;
    const solicitudId = this.d.uuid();
    this.comparaciones.set(propuestaId, solicitudId);
    this.poner({ error: null });
    this.cambiarPropuestas([{ ...p, comparando: true, comparacion: null }]);
    const { campo, documento, despues } = p;
    let comparacion: Comparacion | null = null;
    let error: string | null = null;
    try {
      comparacion = await this.d.puerto.comparar({ agenteId, conversacion, campo, documento, despues, solicitudId });
    } catch (fallo) {
      error = claveDeError(fallo);
    }
    if (this.comparaciones.get(propuestaId) !== solicitudId) return;
    this.comparaciones.delete(propuestaId);
    const ahora = this.propuesta(propuestaId);
    if (ahora) this.cambiarPropuestas([{ ...ahora, comparando: false, comparacion }]);
    if (error) this.poner({ error });
  }

  /** The comparisons running are cancelled and forgotten: a late answer shows nothing. */
  private detenerComparaciones(): void {
    if (this.comparaciones.size === 0) return;
    const ids = [...this.comparaciones.keys()];
    for (const solicitud of this.comparaciones.values()) this.d.puerto.cancelar(solicitud).catch(() => undefined);
    this.comparaciones.clear();
    const paradas = ids.flatMap((id) => {
      const p = this.propuesta(id);
      return p ? [{ ...p, comparando: false }] : [];
    });
    this.cambiarPropuestas(paradas);
  }

  /** A box's state as the owner left it; saved with the draft. */
  cambiarCuadro(clave: string, c: EstadoCuadro): void {
    this.poner({ cuadros: conCuadro(this.estado.cuadros, clave, c) }, { borrador: true });
  }

  /** An answer to the question on show in a turn's questions box; after the last one, all are sent. */
  async elegirRespuesta(turnoId: string, elegida: Elegida): Promise<void> {
    const ing = this.estado.turnos.find((t) => t.id === turnoId && t.delIngeniero);
    const total = ing?.preguntas?.length ?? 0;
    if (total === 0 || elegida.texto.trim() === "") return;
    const clave = clavePreguntas(turnoId);
    const c = conEleccion(this.estado.cuadros[clave] ?? CUADRO_VACIO, elegida);
    if (c.paso < total) return this.cambiarCuadro(clave, c);
    if (this.estado.fase === "pensando" || !this.cargada) return;
    this.cambiarCuadro(clave, CUADRO_VACIO);
    await this.responderPreguntas(
      turnoId,
      c.elegidas.slice(0, total).map((e) => e.texto),
    );
  }

  /** "No por ahora" on a test offer: remembered with the draft; the offer can still be accepted later. */
  rechazarPrueba(turnoId: string): void {
    const no: Elegida = { opcion: 1, texto: this.d.texto("ingeniero.oferta.no") };
    this.cambiarCuadro(claveOferta(turnoId), { paso: 1, elegidas: [no], conOtra: false, otra: "" });
  }

  /** A written answer to a test offer: a free message answering that turn. */
  async responderOferta(turnoId: string, texto: string): Promise<void> {
    const limpio = texto.trim().slice(0, 4000);
    if (limpio === "" || !this.estado.turnos.some((t) => t.id === turnoId && t.delIngeniero)) return;
    if (this.estado.fase === "pensando" || !this.cargada) return;
    this.cambiarCuadro(claveOferta(turnoId), CUADRO_VACIO);
    await this.enviar({ texto: limpio, adjuntos: [], extra: { respondePreguntas: turnoId } });
  }

  /** Sends the answers of an engineer turn's questions, one per question, as one message. */
  async responderPreguntas(turnoId: string, respuestas: readonly string[]): Promise<void> {
    const turnos = this.estado.turnos;
    const ing = turnos.find((t) => t.id === turnoId && t.delIngeniero);
    const preguntas = ing?.preguntas ?? [];
    if (preguntas.length === 0 || respuestas.length !== preguntas.length) return;
    if (respuestas.some((r) => r.trim() === "")) return;
    if (turnos.some((t) => t.respondePreguntas === turnoId)) return;
    const texto = preguntas
      .map((q, i) => `${q.pregunta}\n→ ${respuestas[i] ?? ""}`)
      .join("\n\n")
      .slice(0, 4000);
    await this.enviar({ texto, adjuntos: [], extra: { respondePreguntas: turnoId, respuestas: [...respuestas] } });
  }

  /** "Sí, probala ahora": the turn's pending and failed proposals tried on two simulated cases. */
  async aceptarPrueba(turnoId: string): Promise<void> {
    const turnos = this.estado.turnos;
    const i = turnos.findIndex((t) => t.id === turnoId && t.delIngeniero);
    const ing = turnos[i];
    const cambios: CambioAProbar[] = (ing?.propuestas ?? [])
      .filter((x) => x.estado === "pendiente" || x.estado === "fallo")
      .map((x) => ({ campo: x.campo, documento: x.documento, despues: x.despues, titulo: x.titulo }));
    if (!ing || cambios.length === 0) return;
    const pedidos: string[] = [];
    for (let j = i - 1; j >= 0 && pedidos.length < 3; j--) {
      const t = turnos[j];
      if (!t || t.delIngeniero) continue;
      pedidos.unshift(t.texto);
      if (!t.respondePreguntas) break;
    }
    await this.enviar({
      texto: "Sí, probala ahora.",
      adjuntos: [],
      modo: "probar",
      conversacion: ing.conversacion ?? [],
      extra: { respondePreguntas: turnoId, cambios, pedido: pedidos.join("\n\n") },
    });
  }

  /** "«fuente»: esta es la válida" and "Descartar" on a pending contradiction. */
  async responderContradiccion(o: Ocurrencia, accion: "elegida" | "descartada", fuente = ""): Promise<void> {
    const titulo = tituloContradiccion(o.contradiccion).slice(0, 200);
    const responde: RespuestaContradiccion =
      accion === "elegida"
        ? { clave: o.clave, titulo, accion, fuente: fuente.slice(0, 200) }
        : { clave: o.clave, titulo, accion };
    const texto =
      accion === "elegida"
        ? `La versión válida es la de «${fuente}».`
        : `Descartá la contradicción «${titulo}»: dejala como está por ahora.`;
    await this.enviar({ texto, adjuntos: [], extra: { responde } });
  }

  /** "Ninguna, te explico" (the none text into the draft) and "Responder escribiendo". */
  marcarContradiccion(o: Ocurrencia | null, ninguna = false): void {
    if (!o) return this.poner({ respondiendo: null });
    const respondiendo = { clave: o.clave, titulo: tituloContradiccion(o.contradiccion).slice(0, 200) };
    const texto = ninguna ? this.d.texto("ingeniero.contradicciones.ningunaMensaje") : this.estado.texto;
    this.poner({ respondiendo, texto }, { borrador: true });
  }

  async revisar(): Promise<void> {
    await this.enviar({
      texto: this.d.texto("ingeniero.revisar.turno"),
      adjuntos: this.estado.adjuntos,
      modo: "revision",
    });
  }

  private async enviar(p: {
    texto: string;
    adjuntos: readonly Adjunto[];
    modo?: "revision" | "probar";
    libre?: boolean;
    reemplaza?: string;
    extra?: Partial<Turno>;
    conversacion?: readonly EntradaConversacion[];
  }): Promise<void> {
    const agenteId = this.agenteId;
    if (!agenteId || !this.cargada || this.estado.fase === "pensando") return;
    const previos = this.estado.turnos.filter((t) => t.id !== p.reemplaza);
    const solicitud = this.d.uuid();
    const conversacion = p.conversacion ?? this.conversacion();
    const turno: Turno = {
      ...p.extra,
      id: p.reemplaza ?? this.nuevoId("yo"),
      delIngeniero: false,
      texto: p.texto,
      adjuntos: p.adjuntos.map((a) => a.nombre),
      ...(p.modo ? { modo: p.modo } : {}),
      conversacion: conversacion.slice(-20),
      solicitud,
      espera: "trabajando",
      enviado: new Date(this.d.ahora()).toISOString(),
    };
    this.adjuntosEnviados.set(turno.id, p.adjuntos);
    this.solicitud = solicitud;
    this.poner(
      {
        fase: "pensando",
        turnos: [...previos, turno],
        error: null,
        respondiendo: null,
        ...(p.libre ? { texto: "" } : {}),
        // only what was sent leaves the composer: an answer button sends no files
        adjuntos: this.estado.adjuntos.filter((a) => !p.adjuntos.includes(a)),
      },
      { charlas: true, borrador: true },
    );
    try {
      const r = await this.d.puerto.preguntar({
        agenteId,
        reclamo: p.extra?.responde ? `${instruccionRespuesta(p.extra.responde)}\n\n${p.texto}` : p.texto,
        conversacion,
        historial: historialParaEnviar(previos),
        solicitudId: solicitud,
        modo: p.modo ?? null,
        origen: this.contexto.origen,
        adjuntos: p.adjuntos,
        cambios: (p.extra?.cambios as CambioAProbar[] | undefined) ?? null,
        pedido: p.extra?.pedido ?? null,
      });
      this.completar(solicitud, r);
    } catch (fallo) {
      this.fallar(solicitud, textoFallo(fallo));
    }
  }

  private completar(solicitud: string, r: RespuestaIngeniero): void {
    if (solicitud !== this.solicitud) return;
    this.solicitud = null;
    this.detenerSondeo();
    const turnos = this.estado.turnos.map((t) => (t.solicitud === solicitud ? sinSolicitud(t) : t));
    const dueno = turnos.at(-1);
    const ing = turnoDeRespuesta(r, this.nuevoId("ing"), (tipo) => this.nuevoId(tipo), dueno?.conversacion ?? []);
    // a corrected suggestion after a test replaces what the tested turn still offered
    const probado = dueno?.modo === "probar" && (ing.propuestas?.length ?? 0) > 0 ? dueno.respondePreguntas : undefined;
    const finales = turnos.map((t) =>
      t.id === probado && t.propuestas
        ? {
            ...t,
            propuestas: t.propuestas.map((x) =>
              x.estado === "pendiente" || x.estado === "fallo" ? { ...x, estado: "reemplazada" as const } : x,
            ),
          }
        : t,
    );
    this.poner({ fase: "listo", turnos: [...finales, ing], sigueTrabajando: false }, { charlas: true });
    this.enviarEspera();
  }

  private fallar(solicitud: string, codigo: string): void {
    if (solicitud !== this.solicitud) return;
    this.solicitud = null;
    this.detenerSondeo();
    const turnos = this.estado.turnos.map((t) => (t.solicitud === solicitud ? fallido(t, codigo) : t));
    this.poner(
      {
        fase: "listo",
        turnos,
        sigueTrabajando: false,
        texto: textoTrasDetener(null, this.estado.espera, this.estado.texto),
        espera: [],
      },
      { charlas: true, borrador: true },
    );
  }

  /**
   * The panel starts or ends reading chosen files. A queue that was due while they were read is sent once they are
   * ready, with them, instead of going without the files the owner is adding.
   */
  prepararAdjuntos(en: boolean): void {
    this.preparando = en;
    if (en || !this.esperaRetenida) return;
    this.esperaRetenida = false;
    if (this.estado.fase === "listo") this.enviarEspera();
  }

  private enviarEspera(): void {
    if (this.estado.espera.length === 0) return;
    if (this.preparando) {
      this.esperaRetenida = true;
      return;
    }
    const texto = this.estado.espera.join("\n\n");
    this.poner({ espera: [] }, { borrador: true });
    void this.enviar({ texto, adjuntos: this.estado.adjuntos });
  }

  /** "Detener": the answer is ignored and the message goes back to the composer, queued ones and typing after it. */
  detener(): void {
    this.detenerComparaciones();
    const solicitud = this.solicitud;
    if (!solicitud) return;
    this.solicitud = null;
    this.detenerSondeo();
    this.d.puerto.cancelar(solicitud).catch(() => undefined);
    const ultimo = this.estado.turnos.at(-1);
    const propio = ultimo && !ultimo.delIngeniero ? ultimo : null;
    const adjuntos = propio ? this.adjuntosEnviados.get(propio.id) : undefined;
    const libre = propio && !propio.modo && (!propio.responde || esEscrita(propio.responde));
    const marca = propio?.responde && esEscrita(propio.responde) ? propio.responde : null;
    this.poner(
      {
        fase: "listo",
        sigueTrabajando: false,
        respondiendo: marca ? { clave: marca.clave, titulo: marca.titulo } : this.estado.respondiendo,
        turnos: propio ? this.estado.turnos.slice(0, -1) : this.estado.turnos,
        texto: textoTrasDetener(libre ? propio.texto : null, this.estado.espera, this.estado.texto),
        espera: [],
        adjuntos: adjuntos ? [...adjuntos, ...this.estado.adjuntos] : this.estado.adjuntos,
        perdidos: propio && !adjuntos ? [...this.estado.perdidos, ...(propio.adjuntos ?? [])] : this.estado.perdidos,
      },
      { charlas: true, borrador: true },
    );
  }

  quitarDeEspera(indice: number, alBorrador: boolean): void {
    const item = this.estado.espera[indice];
    if (item === undefined) return;
    const espera = this.estado.espera.filter((_, i) => i !== indice);
    const texto = alBorrador ? textoTrasDetener(item, [], this.estado.texto) : this.estado.texto;
    this.poner({ espera, texto }, { borrador: true });
  }

  async reintentar(turnoId: string): Promise<void> {
    const t = this.estado.turnos.find((x) => x.id === turnoId);
    if (!t || t.delIngeniero || t.espera !== "fallo") return;
    const adjuntos = this.adjuntosEnviados.get(t.id);
    if ((t.adjuntos?.length ?? 0) > 0 && !adjuntos) {
      return this.poner(
        {
          turnos: this.estado.turnos.filter((x) => x.id !== turnoId),
          texto: textoTrasDetener(t.texto, [], this.estado.texto),
          perdidos: [...this.estado.perdidos, ...(t.adjuntos ?? [])],
        },
        { charlas: true, borrador: true },
      );
    }
    const extra = sin(t, ["id", "texto", "modo", "adjuntos", "solicitud", "espera", "motivo", "enviado"]);
    const { texto, modo } = t;
    await this.enviar({ texto, adjuntos: adjuntos ?? [], ...(modo ? { modo } : {}), reemplaza: turnoId, extra });
  }

  empezarDeNuevo(): void {
    if (this.solicitud) this.d.puerto.cancelar(this.solicitud).catch(() => undefined);
    this.solicitud = null;
    this.detenerSondeo();
    const previas = [...this.estado.previas, ...this.apartada()];
    this.poner(
      {
        fase: this.cargada ? "listo" : this.estado.fase,
        previas,
        turnos: [],
        texto: "",
        espera: [],
        adjuntos: [],
        perdidos: [],
        error: null,
        sigueTrabajando: false,
        cuadros: {},
      },
      { charlas: true, borrador: true },
    );
  }

  retomar(clave: string): void {
    if (!this.cargada || this.estado.fase === "pensando") return;
    const elegida = this.estado.previas.find((c) => c.clave === clave);
    if (!elegida) return;
    const turnos = elegida.turnos.map((t) =>
      !t.delIngeniero && t.espera === "trabajando"
        ? fallido(t, "TL_ING_INTERRUMPIDA")
        : restaurado(t, this.estado.versiones),
    );
    const previas = [...this.estado.previas.filter((c) => c !== elegida), ...this.apartada()];
    this.poner({ previas, turnos }, { charlas: true });
  }

  private apartada(): Charla[] {
    if (this.estado.turnos.length === 0) return [];
    return [{ ...this.charlaAbierta(), clave: `previa:${this.d.uuid()}` }];
  }

  private charlaAbierta(): Charla {
    return {
      clave: this.contexto.clave,
      origen: this.contexto.origen,
      titulo: this.contexto.titulo,
      actualizada: new Date(this.d.ahora()).toISOString(),
      turnos: this.estado.turnos,
    };
  }

  /**
   * One chat write at a time: writes sent together could land in either order and leave an older chat saved over a
   * newer one. A save asked for meanwhile is written once the running one ends, from the state of that moment.
   */
  private guardarCharlas(): void {
    if (!this.agenteId || !this.cargada) return;
    this.charlasPendientes = true;
    this.escrituraCharlas ??= this.escribirCharlas(this.agenteId).finally(() => (this.escrituraCharlas = null));
  }

  private async escribirCharlas(agenteId: string): Promise<void> {
    while (this.charlasPendientes && this.cargada) {
      this.charlasPendientes = false;
      try {
        const datos = charlasParaGuardar(this.estado.previas, this.charlaAbierta());
        await this.d.puerto.guardarCharlas(agenteId, JSON.parse(JSON.stringify(datos)) as ValorJson);
      } catch (fallo) {
        this.poner({ error: claveDeError(fallo) });
      }
    }
  }

  /** Resolves once the chats and the draft asked to be saved so far are written. */
  async guardado(): Promise<void> {
    while (this.escrituraCharlas) await this.escrituraCharlas;
    await this.d.borradores.escrito();
  }

  private guardarBorrador(): void {
    if (!this.agenteId || !this.guardaBorrador) return;
    const { texto, espera, adjuntos, perdidos } = this.estado;
    const cuadros = JSON.parse(JSON.stringify(this.estado.cuadros)) as { [clave: string]: ValorJson };
    this.d.borradores.guardar(this.agenteId, this.contexto.clave, { texto, espera, adjuntos, perdidos, cuadros });
  }

  private reanudar(solicitud: string, enviado: string): void {
    const agenteId = this.agenteId;
    if (!agenteId) return;
    this.solicitud = solicitud;
    const desde = Date.parse(enviado);
    let enCurso = false;
    let sinRespuesta = 0;
    const vencido = () => Number.isFinite(desde) && this.d.ahora() - desde >= TOPE_ESPERA;
    const rendirse = () => {
      this.d.puerto.cancelar(solicitud).catch(() => undefined);
      this.fallar(solicitud, "TL_ING_NO_TERMINO");
    };
    const tick = () => {
      if (!this.d.visible() || solicitud !== this.solicitud) return;
      if (enCurso) {
        sinRespuesta++;
        if (sinRespuesta >= TICKS_SIN_RESPUESTA && vencido()) rendirse();
        return;
      }
      sinRespuesta = 0;
      enCurso = true;
      this.d.puerto.estadoTurno(agenteId, solicitud).then(
        (e) => {
          enCurso = false;
          if (e.estado === "trabajando") {
            if (vencido()) rendirse();
          } else if (e.estado === "listo" && e.respuesta) this.completar(solicitud, e.respuesta);
          else this.fallar(solicitud, e.codigo || "TL_ING_INTERRUMPIDA");
        },
        () => {
          enCurso = false;
          if (vencido()) rendirse();
        },
      );
    };
    this.sondeoAhora = tick;
    tick();
    this.pararSondeo = this.d.cadaIntervalo(tick, INTERVALO_SONDEO);
  }

  private sondeoAhora: (() => void) | null = null;

  /** The page became visible again: a resumed turn is polled at once. */
  alVolverVisible(): void {
    this.sondeoAhora?.();
  }

  private detenerSondeo(): void {
    this.pararSondeo?.();
    this.pararSondeo = null;
    this.sondeoAhora = null;
  }
}

const esEscrita = (r: RespuestaContradiccion) => r.accion === "escrita" || r.accion === "ninguna";

function sin(t: Turno, claves: readonly (keyof Turno)[]): Turno {
  const copia: Partial<Record<keyof Turno, unknown>> = { ...t };
  for (const c of claves) delete copia[c];
  return copia as Turno;
}

function textoFallo(fallo: unknown): string {
  return fallo instanceof Error ? fallo.message : String(fallo);
}

function sinSolicitud(t: Turno): Turno {
  return sin(t, ["solicitud", "espera", "motivo", "enviado"]);
}

function fallido(t: Turno, codigo: string): Turno {
  const resto = sin(t, ["solicitud"]);
  return { ...resto, espera: "fallo", motivo: claveDeError(codigo) };
}

function restaurado(t: Turno, versiones: readonly Version[]): Turno {
  return t.propuestas ? { ...t, propuestas: propuestasRestauradas(t.propuestas, versiones) } : t;
}
