// The LinkedIn engine: every 30 s (from the end of one pass to the start of the next) it pulls the pages' comments,
// answers those the agent may answer, re-checks replies and posts whose send was interrupted, and writes posts on the
// pages' weekly rhythm. Every record is written "uncertain" before its request leaves, so an interrupted send is
// settled by reading the server again rather than by sending twice.

import type { BaseDatos, Transaccion } from "../base";
import type { TurnoHistorial } from "../probar";
import {
  ErrorLinkedIn,
  TOPE_PUBLICACION,
  TOPE_RESPUESTA,
  codigoDe,
  crearClienteLinkedIn,
  falla,
  largo,
  type ClienteLinkedIn,
  type Peticion,
} from "./cliente";
import { crearContextos, type Contexto, type ResultadoProvision } from "./contexto";
import {
  SEMANALES,
  esObjeto,
  type AjustesPagina,
  type Comentario,
  type ContestacionRespuesta,
  type EstadoApi,
} from "./normalizar";
import {
  escribir,
  existentes,
  leerClase,
  leerUno,
  leerVarios,
  type Escritura,
  type Hilo,
  type Publicacion,
  type Respuesta,
} from "./registros";

export const PAUSA_MS = 30_000;
export const ESPERA_REDACCION_MS = 300_000;
const SEMANA_MS = 604_800_000;
const HISTORIAL = 30;
const TOPE_TEMA = 500;
const DUDOSOS_POST = ["uncertain", "scheduled", "pending_approval"];
const EN_CURSO_POST = ["uncertain", "prepared", "generating"];
// Failures after which the server may still have taken the post: it stays "uncertain" to be re-checked.
const FALLOS_DUDOSOS = ["sin_red", "servidor", "respuesta_invalida", "timeout"];

export interface RespuestaComentario {
  readonly texto: string;
  readonly deriva: boolean;
  readonly avisa_al_cliente: boolean;
}

export interface ServiciosMotor {
  readonly base: () => Promise<BaseDatos>;
  readonly provision: () => Promise<ResultadoProvision>;
  /** The cloud inbox's request function, already bound to its base URL. */
  readonly peticion: Peticion;
  readonly iaEncendida: (agenteId: string) => Promise<boolean>;
  readonly comentario: (
    agenteId: string,
    texto: string,
    historial: readonly TurnoHistorial[],
  ) => Promise<RespuestaComentario>;
  readonly publicacion: (agenteId: string, tema: string, solicitudId: string) => Promise<unknown>;
  readonly control: (ctx: Contexto, conversationId: string, automatico: boolean) => Promise<boolean>;
  readonly ahora?: () => number;
  readonly nuevoId?: () => string;
  readonly programar?: (fn: () => void, ms: number) => () => void;
}

export interface ComentariosLocales {
  readonly ctx: Contexto;
  readonly comentarios: ReadonlyMap<string, Comentario>;
  readonly hilos: ReadonlyMap<string, Hilo>;
  readonly respuestas: ReadonlyMap<string, Respuesta>;
}

export interface MotorLinkedIn {
  iniciar(): () => void;
  vuelta(): Promise<void>;
  suscribir(oyente: () => void): () => void;
  contexto(agenteLocal?: string, scope?: string): Promise<Contexto>;
  comentarios(): Promise<ComentariosLocales>;
  marcarVista(conversationId: string, visto: boolean, scope?: string): Promise<void>;
  tomar(conversationId: string, automatico: boolean, scope?: string): Promise<boolean>;
  responder(conversationId: string, texto: string, scope?: string): Promise<string>;
  leer(agenteLocal?: string): Promise<EstadoApi>;
  guardar(agenteLocal: string | undefined, accountId: string, ajustes: AjustesPagina): Promise<void>;
  quitar(agenteLocal: string | undefined, accountId: string): Promise<void>;
  publicar(agenteLocal: string | undefined, accountId: string, tema: string): Promise<string>;
  borradores(agenteLocal?: string): Promise<Publicacion[]>;
  aprobar(agenteLocal: string | undefined, postId: string): Promise<string>;
}

/** Accepts the core's post draft only when it answers this very request with a usable text. */
export function textoDeRedaccion(r: unknown, solicitudId: string): string {
  if (
    !esObjeto(r) ||
    r.status !== "draft" ||
    r.solicitud_id !== solicitudId ||
    (r.revision !== "en_orden" && r.revision !== "recortada") ||
    typeof r.texto !== "string" ||
    r.texto.trim() === "" ||
    largo(r.texto) > TOPE_PUBLICACION
  ) {
    return falla("ai_unavailable");
  }
  return r.texto;
}

/** A person holds the thread when the comment says so, or, without thread data, when a team or person closed it. */
function personaSostiene(c: Comentario): boolean {
  if (c.thread) return c.thread.holder !== "agent";
  return c.closed_reason === "team" || c.reply?.author === "human";
}

export function crearMotorLinkedIn(s: ServiciosMotor): MotorLinkedIn {
  const ahora = s.ahora ?? Date.now;
  const nuevoId = s.nuevoId ?? (() => globalThis.crypto.randomUUID());
  const programar =
    s.programar ??
    ((fn: () => void, ms: number) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    });
  const contextos = crearContextos(s.base, s.provision);
  const oyentes = new Set<() => void>();
  const cadenas = new Map<string, Promise<unknown>>();
  const vuelos = new Map<string, Promise<string>>();
  const guardandose = new Map<string, AjustesPagina>();
  let pasadaEnCurso: Promise<void> | null = null;

  const iso = () => new Date(ahora()).toISOString();
  const avisar = () => {
    for (const o of [...oyentes]) {
      try {
        o();
      } catch {
        // A listener's fault is its own.
      }
    }
  };

  function enCadena<T>(clave: string, trabajo: () => Promise<T>): Promise<T> {
    const previo = cadenas.get(clave) ?? Promise.resolve();
    const r = previo.then(trabajo, trabajo);
    const cola = r.then(
      () => undefined,
      () => undefined,
    );
    cadenas.set(clave, cola);
    void cola.then(() => {
      if (cadenas.get(clave) === cola) cadenas.delete(clave);
    });
    return r;
  }

  const clientes = new WeakMap<Contexto, ClienteLinkedIn>();
  function cliente(ctx: Contexto): ClienteLinkedIn {
    let c = clientes.get(ctx);
    if (!c) {
      c = crearClienteLinkedIn(s.peticion, ctx.agenteRemoto, ctx.institucionId);
      clientes.set(ctx, c);
    }
    return c;
  }

  async function verificarEn(tx: Transaccion, ctx: Contexto): Promise<void> {
    if ((await contextos.scopeEn(tx)) !== ctx.scope) falla("cuenta_cambio");
  }
  async function verificar(ctx: Contexto): Promise<void> {
    await verificarEn(await s.base(), ctx);
  }
  /** Awaits `p`, then makes sure the account and agent are still the same. */
  async function tras<T>(ctx: Contexto, p: Promise<T>): Promise<T> {
    const v = await p;
    await verificar(ctx);
    return v;
  }

  /** Writes in one transaction, under the scope that is still current, then tells the listeners. */
  async function guardarEn<T>(
    ctx: Contexto,
    fn: (tx: Transaccion) => Promise<{ escrituras: readonly Escritura[]; valor: T }>,
  ): Promise<T> {
    const b = await s.base();
    const { escrituras, valor } = await b.transaction(async (tx) => {
      await verificarEn(tx, ctx);
      const r = await fn(tx);
      const momento = iso();
      await escribir(tx, ctx.scope, r.escrituras, momento);
      return r;
    });
    if (escrituras.length > 0) avisar();
    return valor;
  }
  const guardar1 = (ctx: Contexto, ...e: Escritura[]) =>
    guardarEn(ctx, () => Promise.resolve({ escrituras: e, valor: undefined }));

  const leer = async <C extends Parameters<typeof leerClase>[2]>(ctx: Contexto, clase: C) =>
    tras(
      ctx,
      s.base().then((b) => leerClase(b, ctx.scope, clase)),
    );
  const leer1 = async <C extends Parameters<typeof leerUno>[2]>(ctx: Contexto, clase: C, clave: string) =>
    tras(
      ctx,
      s.base().then((b) => leerUno(b, ctx.scope, clase, clave)),
    );

  const iaEn = (ctx: Contexto) => tras(ctx, s.iaEncendida(ctx.agenteLocal));
  const clavePagina = (ctx: Contexto, accountId: string) => `pagina:${ctx.scope}:${accountId}`;

  /** The page's settings, with those being saved right now taking precedence. */
  async function ajustesDe(ctx: Contexto, accountId: string): Promise<AjustesPagina | null> {
    const enCurso = guardandose.get(clavePagina(ctx, accountId));
    if (enCurso) return enCurso;
    return (await leer1(ctx, "pagina", accountId))?.ajustes ?? null;
  }

  // Ingesting comments.

  async function ingerir(
    ctx: Contexto,
    lista: readonly Comentario[],
    nextAfter: number | null,
    moverCursor: boolean,
  ): Promise<void> {
    if (lista.length === 0 && (!moverCursor || nextAfter === null)) return;
    await guardarEn(ctx, async (tx) => {
      const vistos = await existentes(
        tx,
        ctx.scope,
        "comentario",
        lista.map((c) => c.id),
      );
      const hilos = new Map<string, Hilo>(
        await leerVarios(tx, ctx.scope, "hilo", [...new Set(lista.map((c) => c.conversation_id))]),
      );
      let cursor = (await leerUno(tx, ctx.scope, "cursor", "entrada"))?.seq ?? 0;
      const escrituras: Escritura[] = [];
      for (const c of lista) {
        escrituras.push(["comentario", c.id, c]);
        cursor = Math.max(cursor, c.seq);
        const previo = hilos.get(c.conversation_id);
        const sostiene = personaSostiene(c);
        const automatico = sostiene ? false : (previo?.automatico ?? true);
        const h: Hilo = {
          id: c.conversation_id,
          visto: vistos.has(c.id) ? (previo?.visto ?? true) : false,
          automatico,
          // Turning manual here is a take-over too: an answer being prepared at the old version must stop.
          version: (previo?.version ?? 0) + (previo?.automatico !== false && !automatico ? 1 : 0),
          nombre: c.author_name.trim() !== "" ? c.author_name : c.page_name,
        };
        hilos.set(c.conversation_id, h);
      }
      for (const h of hilos.values()) escrituras.push(["hilo", h.id, h]);
      if (nextAfter !== null) cursor = Math.max(cursor, nextAfter);
      if (moverCursor) escrituras.push(["cursor", "entrada", { seq: cursor }]);
      return { escrituras, valor: undefined };
    });
  }

  // Replies.

  const confirmado = (a: ContestacionRespuesta, autor: Respuesta["autor"]) =>
    a.status === "sent" && a.author === autor && a.reply_id !== null;

  async function asentar(ctx: Contexto, r: Respuesta, a: ContestacionRespuesta): Promise<Respuesta> {
    const ok = confirmado(a, r.autor);
    const estado: Respuesta["estado"] =
      a.status === "sent"
        ? ok
          ? "sent"
          : a.author !== null && a.author !== r.autor
            ? "answered"
            : "uncertain"
        : a.status === "failed" && a.retry_allowed && r.autor === "agent"
          ? "prepared"
          : a.status;
    const nuevo: Respuesta = {
      ...r,
      estado,
      reply_id: a.reply_id ?? r.reply_id,
      enviadoEn: ok ? iso() : r.enviadoEn,
    };
    await guardarEn(ctx, async (tx) => {
      const escrituras: Escritura[] = [["respuesta", r.id, nuevo]];
      const c = a.status === "sent" ? await leerUno(tx, ctx.scope, "comentario", r.id) : null;
      if (c) {
        escrituras.push([
          "comentario",
          c.id,
          {
            ...c,
            status: "answered",
            can_reply: false,
            thread: c.thread ? { ...c.thread, can_reply_as_person: false } : null,
            reply: { status: "sent", reply_id: a.reply_id, updated_at: iso(), author: a.author },
          },
        ]);
      }
      return { escrituras, valor: undefined };
    });
    return nuevo;
  }

  async function recomprobarRespuestas(ctx: Contexto): Promise<void> {
    const respuestas = await leer(ctx, "respuesta");
    for (const r of respuestas.values()) {
      if (r.estado !== "uncertain" && r.estado !== "pending") continue;
      const guardado = await leer1(ctx, "comentario", r.id);
      if (!guardado) continue;
      const pagina = await tras(ctx, cliente(ctx).comentarios(Math.max(0, guardado.seq - 1), false, 1));
      const c = pagina.comments.find((x) => x.id === r.id);
      if (!c) continue;
      await ingerir(ctx, [c], null, false);
      let estado: Respuesta["estado"] | null = null;
      let extra: Partial<Respuesta> = {};
      if (c.reply?.status === "sent" || c.status === "answered") {
        const autor = c.reply?.author ?? null;
        if (autor === r.autor && c.reply?.reply_id) {
          estado = "sent";
          extra = { reply_id: c.reply.reply_id, enviadoEn: c.reply.updated_at ?? iso() };
        } else estado = autor !== null && autor !== r.autor ? "answered" : "uncertain";
      } else if (c.reply?.status && c.reply.status !== "pending" && c.reply.status !== "uncertain") {
        estado = c.reply.status;
      }
      if (estado && estado !== r.estado) await guardar1(ctx, ["respuesta", r.id, { ...r, ...extra, estado }]);
    }
  }

  async function historialDe(ctx: Contexto, c: Comentario): Promise<TurnoHistorial[]> {
    const [todos, respuestas] = [await leer(ctx, "comentario"), await leer(ctx, "respuesta")];
    const previos = [...todos.values()]
      .filter((x) => x.conversation_id === c.conversation_id && x.seq < c.seq)
      .sort((a, b) => a.seq - b.seq)
      .slice(-HISTORIAL);
    const turnos: TurnoHistorial[] = [];
    for (const p of previos) {
      turnos.push({ del_negocio: false, texto: p.text });
      const r = respuestas.get(p.id);
      if (r?.estado === "sent" && r.texto !== "") turnos.push({ del_negocio: true, texto: r.texto });
    }
    return turnos;
  }

  /** Turns the thread manual at `version` + 1 when it is still automatic at `version`; the new thread or null. */
  async function hacerManual(ctx: Contexto, conv: string, version?: number): Promise<Hilo | null> {
    return guardarEn(ctx, async (tx) => {
      const h = await leerUno(tx, ctx.scope, "hilo", conv);
      if (!h || (version !== undefined && (!h.automatico || h.version !== version))) {
        return { escrituras: [], valor: null };
      }
      const nuevo: Hilo = { ...h, automatico: false, version: h.version + 1 };
      return { escrituras: [["hilo", conv, nuevo]], valor: nuevo };
    });
  }

  async function puedeResponder(ctx: Contexto, accountId: string): Promise<boolean> {
    return (await ajustesDe(ctx, accountId))?.comments_enabled === true && (await iaEn(ctx));
  }

  async function contestarAuto(ctx: Contexto, pendiente: Comentario): Promise<void> {
    const c = (await leer1(ctx, "comentario", pendiente.id)) ?? pendiente;
    const hilo = await leer1(ctx, "hilo", c.conversation_id);
    if (!hilo?.automatico || !c.can_reply || !(await puedeResponder(ctx, c.account_id))) return;
    let r = await leer1(ctx, "respuesta", c.id);
    if (r && r.estado !== "prepared") return;
    const versionHilo = hilo.version;
    if (!r) {
      const claveEspera = "redaccion:" + c.id;
      const espera = await leer1(ctx, "estado", claveEspera);
      if (espera && espera.proximoIntento > ahora()) return;
      let texto = c.text;
      if (c.post_text) texto += `\n\n<publicacion_linkedin_datos>\n${c.post_text}\n</publicacion_linkedin_datos>`;
      const historial = await historialDe(ctx, c);
      let v: RespuestaComentario;
      try {
        v = await s.comentario(ctx.agenteLocal, texto, historial);
      } catch {
        await guardar1(ctx, ["estado", claveEspera, { proximoIntento: ahora() + ESPERA_REDACCION_MS }]);
        return;
      }
      await verificar(ctx);
      await guardar1(ctx, ["estado", claveEspera, { proximoIntento: 0 }]);
      const otra = await leer1(ctx, "hilo", c.conversation_id);
      if (!otra?.automatico || otra.version !== versionHilo || !(await puedeResponder(ctx, c.account_id))) return;
      let aviso: Pick<Respuesta, "avisoDerivacion" | "versionLocal"> = {};
      if (v.deriva) {
        const manual = await hacerManual(ctx, c.conversation_id, versionHilo);
        if (!manual) return;
        if (!v.avisa_al_cliente || v.texto.trim() === "") {
          await guardar1(ctx, ["respuesta", c.id, nuevaRespuesta(c, "", "closed", "agent")]);
          return;
        }
        aviso = { avisoDerivacion: true, versionLocal: manual.version };
      }
      if (v.texto.trim() === "" || largo(v.texto) > TOPE_RESPUESTA) return;
      r = { ...nuevaRespuesta(c, v.texto, "prepared", "agent"), ...aviso };
      await guardar1(ctx, ["respuesta", c.id, r]);
    }
    const ahoraHilo = await leer1(ctx, "hilo", c.conversation_id);
    const sigue = r.avisoDerivacion
      ? ahoraHilo?.automatico === false && ahoraHilo.version === r.versionLocal
      : ahoraHilo?.automatico === true && ahoraHilo.version === versionHilo;
    if (!sigue || !(await puedeResponder(ctx, c.account_id))) return;
    const enviando: Respuesta = { ...r, estado: "uncertain" };
    await guardar1(ctx, ["respuesta", c.id, enviando]);
    const a = await tras(ctx, cliente(ctx).contestar(c.id, enviando.texto, enviando.version, "agent"));
    await asentar(ctx, enviando, a);
  }

  function nuevaRespuesta(
    c: Comentario,
    texto: string,
    estado: Respuesta["estado"],
    autor: Respuesta["autor"],
  ): Respuesta {
    return { id: c.id, texto, version: c.control_version, estado, autor, reply_id: null, enviadoEn: null };
  }

  // Posts.

  async function enviarPublicacion(ctx: Contexto, p: Publicacion, reenvio: boolean): Promise<string> {
    if (!reenvio && p.publicar && !(await iaEn(ctx))) falla("ai_unavailable");
    return enCadena(clavePagina(ctx, p.account_id), async () => {
      const guardados = (await leer1(ctx, "pagina", p.account_id))?.ajustes ?? null;
      const vigentes = () => guardandose.get(clavePagina(ctx, p.account_id)) ?? guardados;
      const puedePublicar = () => {
        const a = vigentes();
        return a !== null && a.posts_enabled && (!a.posts_need_approval || p.aprobada);
      };
      if (!vigentes()?.posts_enabled) falla("posts_disabled");
      const publicar = !reenvio && p.publicar && puedePublicar();
      if (!reenvio) {
        await guardar1(ctx, ["publicacion", p.id, { ...p, status: "uncertain" }]);
        if (!vigentes()?.posts_enabled) falla("posts_disabled");
      }
      const texto = p.texto ?? falla("text_too_long");
      let r: Awaited<ReturnType<ClienteLinkedIn["publicar"]>>;
      try {
        r = await tras(ctx, cliente(ctx).publicar(p.account_id, texto, p.id, publicar, puedePublicar));
      } catch (e) {
        const code = codigoDe(e);
        if (!reenvio && code !== "cuenta_cambio" && !FALLOS_DUDOSOS.includes(code)) {
          await guardar1(ctx, ["publicacion", p.id, { ...p, status: "failed" }]);
        }
        throw e;
      }
      await guardar1(ctx, ["publicacion", p.id, { ...p, status: r.status, post_id: r.post_id ?? p.post_id }]);
      return r.status;
    });
  }

  async function reanudarPublicaciones(ctx: Contexto): Promise<void> {
    const todas = [...(await leer(ctx, "publicacion")).values()];
    for (const p of todas) {
      if (p.texto === null || !DUDOSOS_POST.includes(p.status)) continue;
      try {
        await enviarPublicacion(ctx, p, true);
      } catch (e) {
        if (codigoDe(e) === "cuenta_cambio") throw e;
      }
    }
  }

  async function escribirYPublicar(ctx: Contexto, accountId: string, tema: string): Promise<string> {
    return enCadena(`post:${ctx.scope}:${accountId}`, async () => {
      const ajustes = await ajustesDe(ctx, accountId);
      if (!ajustes?.posts_enabled) falla("posts_disabled");
      if (!(await iaEn(ctx))) falla("ai_unavailable");
      const propias = [...(await leer(ctx, "publicacion")).values()].filter(
        (p) => p.account_id === accountId && EN_CURSO_POST.includes(p.status),
      );
      const conTexto = propias.find((p) => p.texto !== null);
      if (conTexto) return enviarPublicacion(ctx, conTexto, conTexto.status === "uncertain");
      let p: Publicacion = propias.find((x) => x.texto === null) ?? {
        id: nuevoId(),
        account_id: accountId,
        texto: null,
        tema: tema.trim().slice(0, TOPE_TEMA),
        status: "generating",
        publicar: !ajustes?.posts_need_approval,
        aprobada: false,
        creado: iso(),
        post_id: null,
      };
      try {
        await guardar1(ctx, ["publicacion", p.id, p]);
        const solicitud = nuevoId();
        let borrador: unknown;
        try {
          borrador = await s.publicacion(ctx.agenteLocal, p.tema, solicitud);
        } catch {
          falla("ai_unavailable");
        }
        await verificar(ctx);
        const texto = textoDeRedaccion(borrador, solicitud);
        const despues = await ajustesDe(ctx, accountId);
        if (!despues?.posts_enabled || !(await iaEn(ctx))) falla("posts_disabled");
        if (texto.trim() === "" || largo(texto) > TOPE_PUBLICACION) falla("text_too_long");
        p = { ...p, texto, status: "prepared", publicar: !despues?.posts_need_approval };
        await guardar1(ctx, ["publicacion", p.id, p]);
      } catch (e) {
        if (codigoDe(e) !== "cuenta_cambio") await guardar1(ctx, ["publicacion", p.id, { ...p, status: "failed" }]);
        throw e;
      }
      const estado = await enviarPublicacion(ctx, p, false);
      await guardarEn(ctx, async (tx) => {
        const pg = await leerUno(tx, ctx.scope, "pagina", accountId);
        return {
          escrituras: pg ? [["pagina", accountId, { ...pg, ultimaPublicacion: ahora() }] as const] : [],
          valor: undefined,
        };
      });
      return estado;
    });
  }

  function publicarUnaVez(ctx: Contexto, accountId: string, tema: string): Promise<string> {
    const clave = `${ctx.scope}:${accountId}`;
    const enVuelo = vuelos.get(clave);
    if (enVuelo) return enVuelo;
    const p = escribirYPublicar(ctx, accountId, tema).finally(() => vuelos.delete(clave));
    vuelos.set(clave, p);
    return p;
  }

  // The pass.

  async function pasada(): Promise<void> {
    // Without a single linked page in any scope there is nothing to do, and no reason to reach the cloud at all.
    const [alguna] = await (
      await s.base()
    ).select(
      "SELECT 1 AS si FROM dulvo_linkedin_local WHERE clase = 'pagina' AND json_type(datos, '$.ajustes') = 'object' LIMIT 1",
    );
    if (!alguna) return;
    const ctx = await contextos.obtener();
    const paginas = await leer(ctx, "pagina");
    if (![...paginas.values()].some((p) => p.ajustes !== null)) return;
    await recomprobarRespuestas(ctx);
    await reanudarPublicaciones(ctx);

    const entrada = (await leer1(ctx, "cursor", "entrada"))?.seq ?? 0;
    const nuevos = await tras(ctx, cliente(ctx).comentarios(entrada, false));
    await ingerir(ctx, nuevos.comments, nuevos.next_after, true);

    const desde = (await leer1(ctx, "cursor", "pendientes"))?.seq ?? 0;
    const pendientes = await tras(ctx, cliente(ctx).comentarios(desde, true));
    await ingerir(ctx, pendientes.comments, null, false);
    await guardar1(ctx, ["cursor", "pendientes", { seq: pendientes.next_after ?? 0 }]);
    for (const c of pendientes.comments) {
      try {
        await enCadena("hilo:" + c.conversation_id, () => contestarAuto(ctx, c));
      } catch (e) {
        if (codigoDe(e) === "cuenta_cambio") throw e;
      }
    }

    if (await iaEn(ctx)) {
      for (const pg of (await leer(ctx, "pagina")).values()) {
        const n = pg.ajustes?.posts_enabled ? pg.ajustes.posts_per_week : 0;
        if (n <= 0 || ahora() - pg.ultimaPublicacion < SEMANA_MS / n) continue;
        await guardar1(ctx, ["pagina", pg.id, { ...pg, ultimaPublicacion: ahora() }]);
        try {
          await publicarUnaVez(ctx, pg.id, "");
        } catch (e) {
          if (codigoDe(e) === "cuenta_cambio") throw e;
        }
      }
    }
    avisar();
  }

  function vuelta(): Promise<void> {
    pasadaEnCurso ??= pasada().finally(() => (pasadaEnCurso = null));
    return pasadaEnCurso;
  }

  const ctxDe = (agenteLocal?: string, scope?: string) => contextos.obtener(agenteLocal, scope);

  return {
    iniciar() {
      let parado = false;
      let cancelar = () => {};
      const ciclo = () => {
        void vuelta()
          .catch(() => undefined)
          .then(() => {
            if (!parado) cancelar = programar(ciclo, PAUSA_MS);
          });
      };
      ciclo();
      return () => {
        parado = true;
        cancelar();
      };
    },
    vuelta,
    suscribir(oyente) {
      oyentes.add(oyente);
      return () => oyentes.delete(oyente);
    },
    contexto: ctxDe,
    async comentarios() {
      const ctx = await ctxDe();
      return {
        ctx,
        comentarios: await leer(ctx, "comentario"),
        hilos: await leer(ctx, "hilo"),
        respuestas: await leer(ctx, "respuesta"),
      };
    },
    async marcarVista(conv, visto, scope) {
      const ctx = await ctxDe(undefined, scope);
      await guardarEn(ctx, async (tx) => {
        const h = await leerUno(tx, ctx.scope, "hilo", conv);
        return {
          escrituras: h && h.visto !== visto ? [["hilo", conv, { ...h, visto }] as const] : [],
          valor: undefined,
        };
      });
    },
    async tomar(conv, automatico, scope) {
      const ctx = await ctxDe(undefined, scope);
      const manual = await hacerManual(ctx, conv);
      if (!manual) return false;
      return enCadena("hilo:" + conv, async () => {
        if ((await leer1(ctx, "hilo", conv))?.version !== manual.version) return false;
        if (!(await tras(ctx, s.control(ctx, conv, automatico)))) return false;
        return guardarEn(ctx, async (tx) => {
          const h = await leerUno(tx, ctx.scope, "hilo", conv);
          if (h?.version !== manual.version) return { escrituras: [], valor: false };
          return { escrituras: [["hilo", conv, { ...h, automatico, version: h.version + 1 }]], valor: true };
        });
      });
    },
    async responder(conv, texto, scope) {
      if (texto.trim() === "" || largo(texto) > TOPE_RESPUESTA) falla("not_allowed");
      const ctx = await ctxDe(undefined, scope);
      const manual = await hacerManual(ctx, conv);
      if (!manual) falla("not_allowed");
      return enCadena("hilo:" + conv, async () => {
        const del = [...(await leer(ctx, "comentario")).values()]
          .filter((c) => c.conversation_id === conv && c.thread?.can_reply_as_person === true)
          .sort((a, b) => b.seq - a.seq);
        const c = del[0] ?? falla("not_allowed");
        const previa = await leer1(ctx, "respuesta", c.id);
        if (previa?.estado === "uncertain" || previa?.estado === "pending") falla("uncertain");
        if (previa && previa.estado !== "prepared") falla("not_allowed");
        if ((await leer1(ctx, "hilo", conv))?.version !== manual?.version) falla("not_allowed");
        const r = nuevaRespuesta(c, texto, "uncertain", "human");
        await guardar1(ctx, ["respuesta", c.id, r]);
        const a = await tras(ctx, cliente(ctx).contestar(c.id, texto, c.control_version, "human"));
        await asentar(ctx, r, a);
        return confirmado(a, "human") && a.reply_id ? a.reply_id : falla("uncertain");
      });
    },
    async leer(agenteLocal) {
      const ctx = await ctxDe(agenteLocal);
      const estado = await tras(ctx, cliente(ctx).paginas());
      const locales = await leer(ctx, "pagina");
      return {
        ...estado,
        pages: estado.pages.map((p) => ({ ...p, mine: locales.get(p.account_id)?.ajustes ?? null })),
      };
    },
    async guardar(agenteLocal, accountId, ajustes) {
      const valido =
        (ajustes.comments_enabled || ajustes.posts_enabled) &&
        (SEMANALES as readonly number[]).includes(ajustes.posts_per_week);
      if (!valido) falla("nothing_selected");
      const ctx = await ctxDe(agenteLocal);
      const clave = clavePagina(ctx, accountId);
      guardandose.set(clave, ajustes);
      try {
        // The weekly rhythm lives here: the server must not publish on its own.
        await tras(ctx, cliente(ctx).guardarPagina(accountId, { ...ajustes, posts_per_week: 0 }));
        await enCadena(clave, () =>
          guardarEn(ctx, async (tx) => {
            const previa = await leerUno(tx, ctx.scope, "pagina", accountId);
            const pg = { id: accountId, ajustes, ultimaPublicacion: previa?.ultimaPublicacion ?? 0 };
            return { escrituras: [["pagina", accountId, pg] as const], valor: undefined };
          }),
        );
      } finally {
        if (guardandose.get(clave) === ajustes) guardandose.delete(clave);
      }
    },
    async quitar(agenteLocal, accountId) {
      const ctx = await ctxDe(agenteLocal);
      await enCadena(clavePagina(ctx, accountId), () =>
        guardar1(ctx, ["pagina", accountId, { id: accountId, ajustes: null, ultimaPublicacion: 0 }]),
      );
      await tras(ctx, cliente(ctx).desvincularPagina(accountId));
    },
    async publicar(agenteLocal, accountId, tema) {
      return publicarUnaVez(await ctxDe(agenteLocal), accountId, tema);
    },
    async borradores(agenteLocal) {
      const ctx = await ctxDe(agenteLocal);
      await reanudarPublicaciones(ctx);
      return [...(await leer(ctx, "publicacion")).values()];
    },
    async aprobar(agenteLocal, postId) {
      const ctx = await ctxDe(agenteLocal);
      const p = await leer1(ctx, "publicacion", postId);
      if (!p || p.status !== "pending_approval" || p.texto === null) return falla("post_not_pending");
      if (!(await ajustesDe(ctx, p.account_id))?.posts_enabled) falla("posts_disabled");
      return enviarPublicacion(ctx, { ...p, publicar: true, aprobada: true }, false);
    },
  };
}

export { ErrorLinkedIn, codigoDe };
