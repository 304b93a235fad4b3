// The team's replies in cloud conversations, kept as send intentions in the store before any request opens, so
// that a reply whose outcome the cloud never proved is not sent a second time, not even after a restart. The store
// holds one JSON document; every change reads it, changes it and writes it back inside one store transaction, so
// two changes cannot lose each other's intentions. The read is strict: a document that cannot be trusted stops
// every send instead of being repaired on a guess.

import type { BaseDatos, Transaccion } from "../datos/base";

export type EstadoEnvio = "sin_confirmar" | "no_enviado" | "enviado";

export interface IntencionEnvio {
  readonly llave: string;
  readonly conversacionId: string;
  readonly contenido: string;
  readonly estado: EstadoEnvio;
  readonly reintentoPermitido: boolean;
  readonly fecha?: string;
  readonly comentarioId?: string;
  readonly reservaTikTokPendiente?: boolean;
}

/** Institution id + ":" + conversation id → that conversation's open intentions. */
export type DocumentoEnvios = Readonly<Record<string, readonly IntencionEnvio[]>>;

export const CLAVE_LEGADA_ENVIOS = "tirsa-dulvo.envios-pendientes";
export const ALMACEN_INVALIDO = "almacén inválido";
export const INTENCION_INVALIDA = "intención inválida";
export const INTENCION_DUPLICADA = "intención duplicada";
export const INTENCION_INCOMPATIBLE = "intención incompatible";

const ESTADOS: ReadonlySet<unknown> = new Set(["sin_confirmar", "no_enviado", "enviado"]);

type Registro = Readonly<Record<string, unknown>>;
const esObjeto = (v: unknown): v is Registro => typeof v === "object" && v !== null && !Array.isArray(v);
const textoLleno = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";

export const claveConversacion = (institucion: string, conversacion: string) => `${institucion}:${conversacion}`;

export const reintentable = (i: IntencionEnvio) => i.estado === "no_enviado" && i.reintentoPermitido;

function leerIntencion(v: unknown): IntencionEnvio {
  if (!esObjeto(v) || !textoLleno(v.llave) || !textoLleno(v.conversacionId) || !textoLleno(v.contenido)) {
    throw new Error(INTENCION_INVALIDA);
  }
  if (v.estado !== undefined && !ESTADOS.has(v.estado)) throw new Error(INTENCION_INVALIDA);
  const estado = (v.estado ?? "sin_confirmar") as EstadoEnvio;
  return {
    llave: v.llave,
    conversacionId: v.conversacionId,
    contenido: v.contenido,
    estado,
    reintentoPermitido: estado === "no_enviado" && v.reintentoPermitido === true,
    ...(typeof v.fecha === "string" ? { fecha: v.fecha } : {}),
    ...(typeof v.comentarioId === "string" ? { comentarioId: v.comentarioId } : {}),
    ...(typeof v.reservaTikTokPendiente === "boolean" ? { reservaTikTokPendiente: v.reservaTikTokPendiente } : {}),
  };
}

/**
 * Reads the stored document (null reads as empty). Throws with "almacén inválido", "intención inválida" or
 * "intención duplicada"; sent intentions and empty lists are left out.
 */
export function leerDocumentoEnvios(texto: string | null): DocumentoEnvios {
  if (texto === null) return {};
  let v: unknown;
  try {
    v = JSON.parse(texto);
  } catch {
    throw new Error(ALMACEN_INVALIDO);
  }
  if (!esObjeto(v)) throw new Error(ALMACEN_INVALIDO);
  const salida: Record<string, IntencionEnvio[]> = {};
  for (const [clave, valor] of Object.entries(v)) {
    const lista = (Array.isArray(valor) ? valor : [valor]).map(leerIntencion);
    const llaves = new Set<string>();
    for (const i of lista) {
      if (llaves.has(i.llave)) throw new Error(INTENCION_DUPLICADA);
      llaves.add(i.llave);
    }
    const abiertas = lista.filter((i) => i.estado !== "enviado");
    if (abiertas.length > 0) salida[clave] = abiertas;
  }
  return salida;
}

/** The legacy document merged into the table's: the table wins, a key that names another text is refused. */
export function fundirLegado(tabla: DocumentoEnvios, legado: DocumentoEnvios): DocumentoEnvios {
  const salida: Record<string, readonly IntencionEnvio[]> = { ...tabla };
  for (const [clave, lista] of Object.entries(legado)) {
    const propias = [...(salida[clave] ?? [])];
    for (const i of lista) {
      const igual = propias.find((p) => p.llave === i.llave);
      if (igual === undefined) propias.push(i);
      else if (igual.contenido !== i.contenido) throw new Error(INTENCION_INCOMPATIBLE);
    }
    salida[clave] = propias;
  }
  return salida;
}

const fechaDe = (i: IntencionEnvio) => {
  const t = i.fecha === undefined ? Number.NaN : Date.parse(i.fecha);
  return Number.isNaN(t) ? Number.NEGATIVE_INFINITY : t;
};

/** The most recent intention that is not sent, with this text when one is given. */
export function ultimaAbiertaDe(lista: readonly IntencionEnvio[], texto?: string): IntencionEnvio | null {
  let mejor: IntencionEnvio | null = null;
  for (const i of lista) {
    if (i.estado === "enviado" || (texto !== undefined && i.contenido !== texto)) continue;
    if (mejor === null || fechaDe(i) >= fechaDe(mejor)) mejor = i;
  }
  return mejor;
}

export type AlmacenLegado = Pick<Storage, "getItem" | "removeItem">;

export interface DependenciasEnvios {
  readonly base: () => Promise<BaseDatos>;
  /** The browser storage of the legacy document; null when there is none. */
  readonly almacen?: AlmacenLegado | null;
  readonly ahora?: () => string;
  /** Told the cause of a failed load or write, for the core's log. */
  readonly alFallar?: (detalle: unknown) => void;
}

const LEER = "SELECT contenido FROM dulvo_envios_pendientes WHERE id = 'local'";
const ESCRIBIR =
  "INSERT INTO dulvo_envios_pendientes (id, contenido) VALUES ('local', ?)" +
  " ON CONFLICT (id) DO UPDATE SET contenido = excluded.contenido";

async function leerTabla(tx: Transaccion): Promise<DocumentoEnvios> {
  const filas = await tx.select<{ contenido: string }>(LEER);
  return leerDocumentoEnvios(filas[0]?.contenido ?? null);
}

type Cambio = (d: DocumentoEnvios) => DocumentoEnvios | null;

export function crearEnvios(dep: DependenciasEnvios) {
  const ahora = dep.ahora ?? (() => new Date().toISOString());
  let memoria: DocumentoEnvios | null = null;
  let cargando: Promise<boolean> | null = null;

  const almacen = (): AlmacenLegado | null => {
    if (dep.almacen !== undefined) return dep.almacen;
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  };

  async function cargarUnaVez(): Promise<boolean> {
    try {
      const a = almacen();
      const textoLegado = a?.getItem(CLAVE_LEGADA_ENVIOS) ?? null;
      const legado = textoLegado === null ? null : leerDocumentoEnvios(textoLegado);
      const base = await dep.base();
      const doc = await base.transaction(async (tx) => {
        const tabla = await leerTabla(tx);
        if (legado === null) return tabla;
        const fundido = fundirLegado(tabla, legado);
        await tx.execute(ESCRIBIR, [JSON.stringify(fundido)]);
        return fundido;
      });
      if (textoLegado !== null) a?.removeItem(CLAVE_LEGADA_ENVIOS);
      memoria = doc;
      return true;
    } catch (e) {
      dep.alFallar?.(e);
      return false;
    }
  }

  /** Loads once; a failed load is tried again on the next use. */
  function cargar(): Promise<boolean> {
    if (memoria !== null) return Promise.resolve(true);
    cargando ??= cargarUnaVez().finally(() => {
      cargando = null;
    });
    return cargando;
  }

  async function cambiar(cambio: Cambio): Promise<boolean> {
    if (!(await cargar())) return false;
    try {
      const base = await dep.base();
      const nuevo = await base.transaction(async (tx) => {
        const siguiente = cambio(await leerTabla(tx));
        if (siguiente !== null) await tx.execute(ESCRIBIR, [JSON.stringify(siguiente)]);
        return siguiente;
      });
      if (nuevo === null) return false;
      memoria = nuevo;
      return true;
    } catch (e) {
      dep.alFallar?.(e);
      return false;
    }
  }

  const conLista = (d: DocumentoEnvios, clave: string, lista: readonly IntencionEnvio[]): DocumentoEnvios => {
    const salida: Record<string, readonly IntencionEnvio[]> = { ...d };
    if (lista.length === 0) delete salida[clave];
    else salida[clave] = lista;
    return salida;
  };

  const listaDe = (institucion: string, conversacion: string) =>
    memoria?.[claveConversacion(institucion, conversacion)] ?? [];

  return {
    cargar,
    cargado: () => memoria !== null,

    intenciones: (institucion: string, conversacion: string): IntencionEnvio[] =>
      listaDe(institucion, conversacion).map((i) => ({ ...i })),

    ultimaAbierta: (institucion: string, conversacion: string, texto?: string) =>
      ultimaAbiertaDe(listaDe(institucion, conversacion), texto),

    /** Whether this text may not be sent now: an earlier send of it is still open and not a proven "not sent". */
    bloqueado(institucion: string, conversacion: string, texto: string): boolean {
      const u = ultimaAbiertaDe(listaDe(institucion, conversacion), texto.trim());
      return u !== null && !reintentable(u);
    },

    registrar: (institucion: string, i: IntencionEnvio) =>
      cambiar((d) => {
        const clave = claveConversacion(institucion, i.conversacionId);
        const lista = d[clave] ?? [];
        const previa = lista.find((o) => o.llave === i.llave);
        if (previa && (previa.contenido !== i.contenido || !reintentable(previa))) return null;
        if (lista.some((o) => o.llave !== i.llave && o.contenido === i.contenido)) return null;
        const guardada: IntencionEnvio = {
          ...i,
          estado: "sin_confirmar",
          reintentoPermitido: false,
          fecha: previa?.fecha ?? i.fecha ?? ahora(),
        };
        const nueva = previa ? lista.map((o) => (o.llave === i.llave ? guardada : o)) : [...lista, guardada];
        return conLista(d, clave, nueva);
      }),

    anotar: (institucion: string, i: IntencionEnvio, estado: EstadoEnvio, reservaTikTokPendiente?: boolean) =>
      cambiar((d) => {
        const clave = claveConversacion(institucion, i.conversacionId);
        const lista = d[clave] ?? [];
        if (!lista.some((o) => o.llave === i.llave && o.contenido === i.contenido)) return null;
        if (estado === "enviado")
          return conLista(
            d,
            clave,
            lista.filter((o) => o.llave !== i.llave),
          );
        return conLista(
          d,
          clave,
          lista.map((o) => {
            if (o.llave !== i.llave) return o;
            const nueva: IntencionEnvio = { ...o, estado, reintentoPermitido: estado === "no_enviado" };
            if (estado === "sin_confirmar" && reservaTikTokPendiente !== undefined) {
              return { ...nueva, reservaTikTokPendiente };
            }
            delete (nueva as { reservaTikTokPendiente?: boolean }).reservaTikTokPendiente;
            return nueva;
          }),
        );
      }),

    olvidar: (institucion: string, i: IntencionEnvio) =>
      cambiar((d) => {
        const clave = claveConversacion(institucion, i.conversacionId);
        const lista = d[clave] ?? [];
        if (!lista.some((o) => o.llave === i.llave)) return d;
        return conLista(
          d,
          clave,
          lista.filter((o) => o.llave !== i.llave),
        );
      }),
  };
}

export type Envios = ReturnType<typeof crearEnvios>;
