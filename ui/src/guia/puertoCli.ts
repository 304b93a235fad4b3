// The engine port: the agent's engine choice in the store, the selected engine's state and the discovery of both
// engines, kept once for the whole interface, and the engine commands the set-up screens call.

import type { BaseDatos } from "../datos/base";
import type { Invocar } from "../datos/nucleo";
import { reintentarLectura } from "../datos/reintentar";
import {
  esMotor,
  leerLogin,
  leerMedicion,
  leerProgreso,
  MOTORES,
  pruebaPaso,
  SIN_DESCUBRIR,
  type Descubierto,
  type EstadoLogin,
  type EstadoSeleccion,
  type Motor,
  type ProgresoInstalacion,
} from "./motorIa";

export type MotivoComprobacion = "automatico" | "reintento" | "foco";

export const PROMPT_PRUEBA = "Reply with exactly: OK";
export const LIMITE_PRUEBA_MS = 60_000;

type Oyente = () => void;

export interface EstadoIa {
  readonly leer: () => EstadoSeleccion;
  readonly suscribir: (f: Oyente) => () => void;
  /** Selecting another engine resets the state to it, unmeasured. */
  readonly seleccionar: (cli: Motor) => void;
  readonly comprobar: (cli: Motor, motivo: MotivoComprobacion) => Promise<void>;
  readonly registrarPrueba: (cli: Motor, termino: boolean, mantenerSeleccion: boolean) => Promise<void>;
  readonly reiniciar: (cli: Motor) => void;
}

export interface Descubrimiento {
  readonly leer: (cli: Motor) => Descubierto;
  readonly revision: () => number;
  readonly suscribir: (f: Oyente) => () => void;
  /** Checks both engines once per process. */
  readonly iniciar: () => void;
  readonly comprobar: (cli: Motor, forzar: boolean) => Promise<void>;
  readonly comprobarTodos: () => Promise<void>;
}

export interface PuertoCli {
  readonly leer: (agenteId: string) => Promise<Motor | null>;
  readonly guardar: (agenteId: string, cli: string) => Promise<void>;
  readonly comprobar: (cli: Motor, motivo: MotivoComprobacion) => Promise<void>;
  readonly conectar: (cli: Motor) => Promise<void>;
  readonly loginEstado: () => Promise<EstadoLogin>;
  readonly loginCodigo: (codigo: string) => Promise<void>;
  readonly loginCancelar: () => Promise<void>;
  readonly instalar: (cli: Motor) => Promise<boolean>;
  readonly instalarProgreso: () => Promise<ProgresoInstalacion | null>;
  /** The answer test; callers during a running test of the same engine share its outcome. */
  readonly rescatar: (cli: Motor, mantenerSeleccion: boolean) => Promise<boolean>;
  readonly estadoIa: EstadoIa;
  readonly descubrimiento: Descubrimiento;
}

function crearEstadoIa(invocar: Invocar): EstadoIa {
  let estado: EstadoSeleccion = { cli: "claude", fase: "sin_medir", medicion: null, revision: 0 };
  let numero = 0;
  let cola: Promise<unknown> = Promise.resolve();
  const oyentes = new Set<Oyente>();
  const poner = (cambio: Partial<EstadoSeleccion>): void => {
    estado = { ...estado, ...cambio, revision: estado.revision + 1 };
    oyentes.forEach((f) => f());
  };
  // Checks never overlap: each waits for the one before it.
  const enCola = <T>(f: () => Promise<T>): Promise<T> => {
    const r = cola.then(f);
    cola = r.catch(() => undefined);
    return r;
  };
  const seleccionar = (cli: Motor): void => {
    if (estado.cli !== cli) poner({ cli, fase: "sin_medir", medicion: null });
  };
  const medir = (cli: Motor, f: () => Promise<unknown>): Promise<void> => {
    const mio = ++numero;
    poner({ fase: "comprobando" });
    return enCola(async () => {
      try {
        const m = leerMedicion(await f());
        if (mio === numero && estado.cli === cli) poner({ fase: "medido", medicion: m });
      } catch {
        if (mio === numero && estado.cli === cli) poner({ fase: "error" });
      }
    });
  };
  return {
    leer: () => estado,
    suscribir: (f) => {
      oyentes.add(f);
      return () => void oyentes.delete(f);
    },
    seleccionar,
    comprobar: (cli, motivo) => {
      seleccionar(cli);
      return medir(cli, () =>
        reintentarLectura(() => invocar("dulvo_estado_ia_comprobar", { cli, forzarSesion: motivo === "reintento" })),
      );
    },
    registrarPrueba: (cli, termino, mantener) => {
      if (!mantener) seleccionar(cli);
      const enviar = () => invocar("dulvo_estado_ia_registrar_prueba", { cli, termino });
      if (estado.cli !== cli) return enCola(enviar).then(() => undefined);
      return medir(cli, enviar);
    },
    reiniciar: (cli) => {
      numero++;
      estado = { ...estado, cli, fase: "sin_medir", medicion: null, revision: estado.revision + 1 };
      oyentes.forEach((f) => f());
    },
  };
}

function crearDescubrimiento(invocar: Invocar): Descubrimiento {
  const estados: Record<Motor, Descubierto> = { claude: SIN_DESCUBRIR, codex: SIN_DESCUBRIR };
  const numeros: Record<Motor, number> = { claude: 0, codex: 0 };
  let revision = 0;
  let iniciado = false;
  const oyentes = new Set<Oyente>();
  const poner = (cli: Motor, cambio: Partial<Descubierto>): void => {
    estados[cli] = { ...estados[cli], ...cambio };
    revision++;
    oyentes.forEach((f) => f());
  };
  const comprobar = async (cli: Motor, forzar: boolean): Promise<void> => {
    const mio = ++numeros[cli];
    const vigente = (): boolean => mio === numeros[cli];
    poner(cli, { fase: "buscando" });
    try {
      const ruta = await reintentarLectura(() => invocar("dulvo_motor_ubicar", { cli }));
      if (!vigente()) return;
      if (typeof ruta !== "string" || ruta === "") {
        poner(cli, { fase: "medido", instalado: false, medicion: null });
        return;
      }
      poner(cli, { fase: "buscando", instalado: true });
      const m = leerMedicion(
        await reintentarLectura(() => invocar("dulvo_estado_ia_comprobar", { cli, forzarSesion: forzar })),
      );
      if (vigente()) poner(cli, { fase: "medido", instalado: m.estado !== "ausente", medicion: m });
    } catch {
      if (vigente()) poner(cli, { fase: "error" });
    }
  };
  return {
    leer: (cli) => estados[cli],
    revision: () => revision,
    suscribir: (f) => {
      oyentes.add(f);
      return () => void oyentes.delete(f);
    },
    iniciar: () => {
      if (iniciado) return;
      iniciado = true;
      for (const cli of MOTORES) void comprobar(cli, false);
    },
    comprobar,
    comprobarTodos: () => Promise.all(MOTORES.map((cli) => comprobar(cli, false))).then(() => undefined),
  };
}

export function crearPuertoCli(invocar: Invocar, baseMigrada: () => Promise<BaseDatos>): PuertoCli {
  const estadoIa = crearEstadoIa(invocar);
  const descubrimiento = crearDescubrimiento(invocar);
  const enCurso = new Map<Motor, Promise<boolean>>();

  const probar = async (cli: Motor): Promise<boolean> => {
    try {
      const ruta = await invocar("dulvo_motor_ubicar", { cli });
      if (typeof ruta !== "string" || ruta === "") return false;
      const r = await invocar("dulvo_motor_generar", {
        bin: cli,
        ruta,
        prompt: PROMPT_PRUEBA,
        timeoutMs: LIMITE_PRUEBA_MS,
      });
      return pruebaPaso(r);
    } catch {
      return false;
    }
  };

  return {
    leer: async (agenteId) => {
      const base = await baseMigrada();
      const filas = await base.select(
        "SELECT cli, cli_elegido FROM dulvo_agentes WHERE id = ? AND deleted_at IS NULL",
        [agenteId],
      );
      const fila = filas[0];
      if (!fila || fila["cli_elegido"] !== 1) return null;
      const cli = fila["cli"] === "codex" ? "codex" : "claude";
      estadoIa.seleccionar(cli);
      return cli;
    },
    guardar: async (agenteId, cli) => {
      if (!esMotor(cli)) throw new Error(`Proveedor no soportado: ${cli}. Los válidos son claude y codex`);
      const base = await baseMigrada();
      const r = await base.execute(
        "UPDATE dulvo_agentes SET cli = ?, cli_elegido = 1, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
        [cli, new Date().toISOString(), agenteId],
      );
      if (r.rowsAffected !== 1) {
        throw new Error(`guardar proveedor de ${agenteId}: la operación tocó ${r.rowsAffected} filas, esperaba 1`);
      }
      estadoIa.reiniciar(cli);
    },
    comprobar: (cli, motivo) => estadoIa.comprobar(cli, motivo),
    conectar: async (cli) => void (await invocar("dulvo_motor_iniciar_sesion", { cli })),
    loginEstado: async () => leerLogin(await invocar("dulvo_motor_login_estado")),
    loginCodigo: async (codigo) => void (await invocar("dulvo_motor_login_codigo", { codigo })),
    loginCancelar: async () => void (await invocar("dulvo_motor_login_cancelar")),
    instalar: async (cli) => (await invocar("dulvo_motor_instalar", { cli })) === true,
    instalarProgreso: async () => leerProgreso(await invocar("dulvo_motor_instalar_progreso")),
    rescatar: (cli, mantener) => {
      const previa = enCurso.get(cli);
      if (previa) return previa;
      const prueba = probar(cli).then(async (paso) => {
        await estadoIa.registrarPrueba(cli, paso, mantener).catch(() => undefined);
        return paso;
      });
      enCurso.set(cli, prueba);
      void prueba.finally(() => enCurso.delete(cli));
      return prueba;
    },
    estadoIa,
    descubrimiento,
  };
}

/** The guide's engine fact: the agent's chosen engine checked now; null without a choice or when it cannot be told. */
export function motorListoDe(puerto: PuertoCli): (agenteId: string) => Promise<boolean | null> {
  return async (agenteId) => {
    const cli = await puerto.leer(agenteId);
    if (cli === null) return null;
    await puerto.comprobar(cli, "automatico");
    const s = puerto.estadoIa.leer();
    if (s.cli !== cli || s.fase !== "medido" || !s.medicion) return null;
    return s.medicion.listo;
  };
}

const porPagina = new WeakMap<object, PuertoCli>();

/** The page's one engine port over its ports, made on first use: the frame and the settings share its state. */
export function puertoCliDe(puertos: {
  readonly invocar: Invocar;
  readonly baseMigrada: () => Promise<BaseDatos>;
}): PuertoCli {
  let p = porPagina.get(puertos);
  if (!p) {
    p = crearPuertoCli(puertos.invocar, puertos.baseMigrada);
    porPagina.set(puertos, p);
  }
  return p;
}
