// The engineer's port over the core's commands, the draft cache in front of the two draft commands, and the mapping
// of the core's failure texts to the panel's messages.

import { textoDeFallo, type ArgumentosComando, type Invocar, type ValorJson } from "../datos/nucleo";

export interface EntradaConversacion {
  readonly del_negocio: boolean;
  readonly texto: string;
}

export interface PropuestaHistorial {
  readonly titulo: string;
  readonly despues: string;
  readonly estado: string;
}

export interface TurnoEnviado {
  readonly del_ingeniero: boolean;
  readonly texto: string;
  readonly propuestas?: readonly PropuestaHistorial[];
}

export interface Adjunto {
  readonly nombre: string;
  readonly mime: string;
  readonly bytes: readonly number[];
}

export interface CambioAProbar {
  readonly campo: string;
  readonly documento: string;
  readonly despues: string;
  readonly titulo: string;
}

export interface Pregunta {
  readonly agenteId: string;
  readonly reclamo: string;
  readonly conversacion: readonly EntradaConversacion[];
  readonly historial: readonly TurnoEnviado[];
  readonly solicitudId: string;
  readonly modo?: "revision" | "probar" | null;
  readonly origen: string;
  readonly adjuntos?: readonly Adjunto[];
  readonly cambios?: readonly CambioAProbar[] | null;
  readonly pedido?: string | null;
}

/** The engineer's answer as the core sends it; only these fields are read. */
export interface RespuestaIngeniero {
  readonly texto: string;
  readonly leidos?: readonly string[];
  readonly incompleto?: boolean;
  readonly contradicciones?: readonly { readonly fuentes: readonly string[]; readonly detalle: string }[];
  readonly propuestas?: readonly {
    readonly campo: string;
    readonly titulo: string;
    readonly documento: string;
    readonly antes: string;
    readonly despues: string;
    readonly porque: string;
  }[];
  readonly preguntas?: readonly {
    readonly pregunta: string;
    readonly opciones: readonly { readonly titulo: string; readonly detalle: string }[];
  }[];
  readonly prueba?: unknown;
  readonly sin_leer?: readonly string[];
}

export interface EstadoTurno {
  readonly estado: "trabajando" | "listo" | "fallo" | "desconocido";
  readonly respuesta: RespuestaIngeniero | null;
  readonly codigo: string;
}

export interface Cambio {
  readonly agenteId: string;
  readonly campo: string;
  readonly documento: string;
  readonly despues: string;
  readonly esperado: string | null;
}

export interface Version {
  readonly id: string;
  readonly titulo: string;
  readonly estado: "preparada" | "aplicada" | "restaurada" | "fallo";
  readonly origen: string;
  readonly fecha: string;
  readonly porque: string;
}

export interface Comparacion {
  readonly mensaje: string;
  readonly actual: string;
  readonly actual_deriva: boolean;
  readonly propuesta: string;
  readonly propuesta_deriva: boolean;
}

/** A draft of one context; `adjuntos` are file names only when it comes from the core. */
export interface Borrador {
  readonly texto: string;
  readonly espera: readonly string[];
  readonly adjuntos: readonly string[];
  readonly cuadros: { readonly [clave: string]: ValorJson };
}

export interface PuertoIngeniero {
  preguntar(p: Pregunta): Promise<RespuestaIngeniero>;
  estadoTurno(agenteId: string, solicitudId: string): Promise<EstadoTurno>;
  cancelar(solicitudId: string): Promise<void>;
  aplicar(c: Cambio): Promise<{ antes: string; reindexando: boolean }>;
  aplicarCambio(
    c: Cambio & { porque: string; origen: string },
  ): Promise<{ aplicado: { antes: string; reindexando: boolean }; version: { id: string } }>;
  restaurar(agenteId: string, versionId: string): Promise<void>;
  historial(agenteId: string): Promise<Version[]>;
  descargarVersion(agenteId: string, versionId: string, cual: "anterior" | "nueva"): Promise<string>;
  comparar(p: {
    agenteId: string;
    conversacion: readonly EntradaConversacion[];
    campo: string;
    documento: string;
    despues: string;
    solicitudId: string;
  }): Promise<Comparacion>;
  texto(agenteId: string, nombre: string): Promise<string>;
  descargar(agenteId: string, nombre: string): Promise<string>;
  leerCharlas(agenteId: string): Promise<unknown>;
  guardarCharlas(agenteId: string, datos: ValorJson): Promise<void>;
  leerBorrador(agenteId: string, contexto: string): Promise<unknown>;
  guardarBorrador(agenteId: string, contexto: string, datos: Borrador): Promise<void>;
}

// The port's argument records are plain JSON; the one cast keeps the typed records above as the callers' view.
const json = (v: object): ArgumentosComando => v as unknown as ArgumentosComando;

function registro(valor: unknown): unknown {
  return typeof valor === "string" ? (JSON.parse(valor) as unknown) : valor;
}

export function crearPuertoIngeniero(invocar: Invocar): PuertoIngeniero {
  return {
    // the core answers a question with the answer record as JSON text
    preguntar: async (p) =>
      registro(
        await invocar(
          "dulvo_ingeniero_preguntar",
          json({
            agenteId: p.agenteId,
            reclamo: p.reclamo,
            conversacion: p.conversacion,
            historial: p.historial,
            solicitudId: p.solicitudId,
            modo: p.modo ?? null,
            origen: p.origen,
            adjuntos: p.adjuntos ?? [],
            cambios: p.cambios ?? null,
            pedido: p.pedido ?? null,
          }),
        ),
      ) as RespuestaIngeniero,
    estadoTurno: async (agenteId, solicitudId) =>
      (await invocar("dulvo_ingeniero_turno_estado", { agenteId, solicitudId })) as EstadoTurno,
    cancelar: async (solicitudId) => {
      await invocar("dulvo_ingeniero_cancelar", { solicitudId });
    },
    aplicar: async (c) =>
      (await invocar(
        "dulvo_ingeniero_aplicar",
        json({
          agenteId: c.agenteId,
          campo: c.campo,
          documento: c.documento,
          despues: c.despues,
          esperado: c.esperado,
        }),
      )) as { antes: string; reindexando: boolean },
    aplicarCambio: async (c) =>
      (await invocar(
        "dulvo_ingeniero_aplicar_cambio",
        json({
          agenteId: c.agenteId,
          campo: c.campo,
          documento: c.documento,
          despues: c.despues,
          esperado: c.esperado,
          porque: c.porque,
          origen: c.origen,
        }),
      )) as { aplicado: { antes: string; reindexando: boolean }; version: { id: string } },
    restaurar: async (agenteId, versionId) => {
      await invocar("dulvo_ingeniero_restaurar", { agenteId, versionId });
    },
    historial: async (agenteId) => {
      const r = await invocar("dulvo_ingeniero_historial", { agenteId });
      return Array.isArray(r) ? (r as Version[]) : [];
    },
    descargarVersion: async (agenteId, versionId, cual) =>
      String(await invocar("dulvo_ingeniero_descargar_version", { agenteId, versionId, cual })),
    comparar: async (p) => (await invocar("dulvo_ingeniero_comparar", json(p))) as Comparacion,
    texto: async (agenteId, nombre) => String(await invocar("dulvo_ingeniero_documento_texto", { agenteId, nombre })),
    descargar: async (agenteId, nombre) => String(await invocar("dulvo_ingeniero_descargar", { agenteId, nombre })),
    leerCharlas: (agenteId) => invocar("dulvo_ingeniero_charlas_leer", { agenteId }),
    guardarCharlas: async (agenteId, datos) => {
      await invocar("dulvo_ingeniero_charlas_guardar", { agenteId, datos });
    },
    leerBorrador: (agenteId, contexto) => invocar("dulvo_ingeniero_borrador_leer", { agenteId, contexto }),
    guardarBorrador: async (agenteId, contexto, datos) => {
      await invocar("dulvo_ingeniero_borrador_guardar", json({ agenteId, contexto, datos }));
    },
  };
}

/** The context name the core takes: a safe file-name part of the context's key. */
export function nombreContexto(clave: string): string {
  const limpio = clave.replace(/[^A-Za-z0-9_-]/g, "_").slice(0, 128);
  return limpio === "" ? "probar" : limpio;
}

// Order matters only where one code is the beginning of another; the longer ones come first.
const ERRORES: readonly (readonly [string, string])[] = [
  ["TL_ING_OCUPADA", "ingeniero.error.ocupada"],
  ["TL_ING_SIN_MOTOR", "ingeniero.error.sinMotor"],
  ["TL_ING_SIN_RESPUESTA", "ingeniero.error.sinRespuesta"],
  ["TL_ING_VACIA", "ingeniero.error.sinRespuesta"],
  ["TL_ING_CANCELADA", "ingeniero.error.cancelada"],
  ["TL_ING_SIN_PREGUNTA", "ingeniero.error.sinPregunta"],
  ["TL_ING_SIN_AZAR", "ingeniero.error.generico"],
  ["TL_ING_NO_TERMINO", "ingeniero.error.generico"],
  ["TL_ING_CAMPO_DESCONOCIDO", "ingeniero.error.campoDesconocido"],
  ["TL_ING_DOCUMENTO_VACIO", "ingeniero.error.documentoVacio"],
  ["TL_ING_SIN_DOCUMENTO", "ingeniero.error.sinDocumento"],
  ["TL_ING_SIN_AGENTE", "ingeniero.error.sinAgente"],
  ["TL_ING_NO_SE_DESCARGO", "ingeniero.error.noSeDescargo"],
  ["TL_ING_DOCUMENTO_ENORME", "ingeniero.error.documentoEnorme"],
  ["TL_ING_TEXTO_ENORME", "ingeniero.error.documentoEnorme"],
  ["TL_ING_CAMBIO_AJENO", "ingeniero.error.cambioAjeno"],
  ["TL_ING_SIN_CAMBIO", "ingeniero.error.sinCambio"],
  ["TL_ING_HISTORIAL_ILEGIBLE", "ingeniero.error.historial"],
  ["TL_ING_SIN_HISTORIAL", "ingeniero.error.historial"],
  ["TL_ING_VERSION_DESCONOCIDA", "ingeniero.error.version"],
  ["TL_ING_VERSION_NO_RESTAURABLE", "ingeniero.error.version"],
  ["TL_ING_CHARLAS_ILEGIBLES", "ingeniero.error.charlas"],
  ["TL_ING_CHARLAS_INVALIDAS", "ingeniero.error.charlas"],
  ["TL_ING_CHARLAS_ENORMES", "ingeniero.error.charlasEnormes"],
  ["TL_ING_ADJUNTO_TIPO", "ingeniero.error.adjuntoTipo"],
  ["TL_ING_ADJUNTO_VACIO", "ingeniero.error.adjuntoVacio"],
  ["TL_ING_ADJUNTO_GRANDE", "ingeniero.error.adjuntoGrande"],
  ["TL_ING_ADJUNTO_IMAGEN_GRANDE", "ingeniero.error.adjuntoImagenGrande"],
  ["TL_ING_ADJUNTO_LECTURA", "ingeniero.error.adjuntoLectura"],
  ["TL_ING_ADJUNTO_CANTIDAD", "ingeniero.error.adjuntoCantidad"],
  ["TL_ING_ADJUNTO_TOTAL", "ingeniero.error.adjuntoTotal"],
  ["TL_ING_NO_SE_GUARDO", "ingeniero.error.noSeGuardo"],
  ["TL_ING_NO_SE_ESCRIBIO", "ingeniero.error.noSeEscribio"],
  ["TL_ING_INTERRUMPIDA", "ingeniero.error.interrumpida"],
  ["TL_ING_NADA_QUE_PROBAR", "ingeniero.error.nadaQueProbar"],
];

/** The message key for a failure of any engineer command. */
export function claveDeError(fallo: unknown): string {
  const texto = textoDeFallo(fallo)
    .trim()
    .replace(/^Error:/, "")
    .trim();
  for (const [codigo, clave] of ERRORES) if (texto.startsWith(codigo)) return clave;
  return "ingeniero.error.generico";
}

function esListaDeTextos(v: unknown): v is string[] {
  return Array.isArray(v) && v.every((x) => typeof x === "string");
}

/** A draft as read from the core, with anything malformed taken as empty. */
function borradorLeido(v: unknown): Borrador | null {
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const cuadros = o.cuadros;
  return {
    texto: typeof o.texto === "string" ? o.texto : "",
    espera: esListaDeTextos(o.espera) ? o.espera : [],
    adjuntos: esListaDeTextos(o.adjuntos) ? o.adjuntos : [],
    cuadros:
      cuadros !== null && typeof cuadros === "object" && !Array.isArray(cuadros)
        ? (cuadros as { [clave: string]: ValorJson })
        : {},
  };
}

/** A draft held in memory: the attachments themselves, which the core never keeps. */
export interface BorradorEnMemoria {
  readonly texto: string;
  readonly espera: readonly string[];
  readonly adjuntos: readonly Adjunto[];
  readonly perdidos: readonly string[];
  readonly cuadros: { readonly [clave: string]: ValorJson };
}

export interface CacheBorradores {
  /** The cached draft, else the core's (its attachment names come back as lost), else null. */
  leer(agenteId: string, clave: string): Promise<BorradorEnMemoria | null>;
  guardar(agenteId: string, clave: string, borrador: BorradorEnMemoria): void;
  /** Resolves when no write is running or pending; for callers that must know the core holds the draft. */
  escrito(): Promise<void>;
}

function copia(b: BorradorEnMemoria): BorradorEnMemoria {
  return {
    texto: b.texto,
    espera: [...b.espera],
    adjuntos: [...b.adjuntos],
    perdidos: [...b.perdidos],
    cuadros: { ...b.cuadros },
  };
}

export function crearCacheBorradores(
  puerto: Pick<PuertoIngeniero, "leerBorrador" | "guardarBorrador">,
): CacheBorradores {
  const cache = new Map<string, BorradorEnMemoria>();
  // Per key: the data waiting for the running write to end (absent when none waits).
  const enCurso = new Map<string, { pendiente: Borrador | null; fin: Promise<void> }>();

  const escribir = (agenteId: string, clave: string, datos: Borrador): Promise<void> => {
    const llave = `${agenteId}|${clave}`;
    const estado: { pendiente: Borrador | null; fin: Promise<void> } = { pendiente: null, fin: Promise.resolve() };
    estado.fin = (async () => {
      let actual: Borrador | null = datos;
      while (actual) {
        await puerto.guardarBorrador(agenteId, nombreContexto(clave), actual).catch(() => undefined);
        actual = estado.pendiente;
        estado.pendiente = null;
      }
      enCurso.delete(llave);
    })();
    enCurso.set(llave, estado);
    return estado.fin;
  };

  return {
    async leer(agenteId, clave) {
      const guardado = cache.get(`${agenteId}|${clave}`);
      if (guardado) return copia(guardado);
      let leido: unknown;
      try {
        leido = await puerto.leerBorrador(agenteId, nombreContexto(clave));
      } catch (fallo) {
        if (textoDeFallo(fallo).includes("TL_ING_BORRADOR_ILEGIBLE")) return null;
        throw fallo;
      }
      const b = borradorLeido(leido);
      if (!b) return null;
      return { texto: b.texto, espera: b.espera, adjuntos: [], perdidos: b.adjuntos, cuadros: b.cuadros };
    },
    guardar(agenteId, clave, borrador) {
      const llave = `${agenteId}|${clave}`;
      cache.set(llave, copia(borrador));
      const datos: Borrador = {
        texto: borrador.texto,
        espera: [...borrador.espera],
        adjuntos: [...borrador.adjuntos.map((a) => a.nombre), ...borrador.perdidos],
        cuadros: borrador.cuadros,
      };
      const activo = enCurso.get(llave);
      if (activo) activo.pendiente = datos;
      else void escribir(agenteId, clave, datos);
    },
    async escrito() {
      while (enCurso.size > 0) await Promise.all([...enCurso.values()].map((e) => e.fin));
    },
  };
}
