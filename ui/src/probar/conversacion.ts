// The test conversation: the simulated chat with the agent, kept in memory only. Every request carries the
// generation it was sent in; stopping, resetting or changing the agent moves the generation on, so an answer
// that arrives afterwards finds itself stale and is dropped.

import type { RespuestaPrueba, ServicioProbar, TurnoHistorial } from "../datos/probar";

export type Disposicion = "tarjeta" | "compacta";
export type Fase = "cargando" | "probando" | "error" | "listo";

export interface TurnoPrueba {
  readonly id: string;
  readonly delNegocio: boolean;
  readonly texto: string;
  readonly cerebro?: unknown;
  readonly fallido?: boolean;
}

export interface EstadoConversacion {
  readonly agenteId: string | null;
  readonly turnos: readonly TurnoPrueba[];
  readonly borrador: string;
  /** The message awaiting retry (compact layout only). */
  readonly reintento: string | null;
  readonly diagnostico: RespuestaPrueba | null;
  readonly error: string;
  readonly enVuelo: boolean;
}

export interface Conversacion {
  readonly estado: () => EstadoConversacion;
  readonly suscribir: (oyente: () => void) => () => void;
  readonly enviar: () => void;
  readonly reintentar: () => void;
  readonly detener: () => void;
  readonly reiniciar: () => void;
  readonly setBorrador: (texto: string) => void;
  readonly cambiarAgente: (agenteId: string | null) => void;
  /** The screen is going away: the request in flight is cancelled and its answer dropped. */
  readonly cerrar: () => void;
}

const VACIO = { turnos: [], borrador: "", reintento: null, diagnostico: null, error: "", enVuelo: false } as const;

export function fase(e: EstadoConversacion): Fase {
  if (e.agenteId === null) return "cargando";
  if (e.enVuelo) return "probando";
  return e.error !== "" ? "error" : "listo";
}

/** The first reason that keeps the owner from sending, as a message key; null when sending is possible. */
export function bloqueo(e: EstadoConversacion): string | null {
  if (e.agenteId === null) return "probar.bloqueo.sinAgente";
  if (e.enVuelo) return "probar.bloqueo.enVuelo";
  if (e.reintento !== null) return "probar.bloqueo.reintentar";
  if (e.borrador.trim() === "") return "probar.bloqueo.sinTexto";
  return null;
}

export function puedeReiniciar(e: EstadoConversacion): boolean {
  return e.turnos.length > 0 || e.diagnostico !== null || e.error !== "" || e.borrador !== "";
}

export function crearConversacion(opciones: {
  readonly servicio: ServicioProbar;
  readonly agenteId: string | null;
  readonly disposicion: Disposicion;
  readonly nuevoId?: () => string;
}): Conversacion {
  const nuevoId = opciones.nuevoId ?? (() => globalThis.crypto.randomUUID());
  let estado: EstadoConversacion = { agenteId: opciones.agenteId, ...VACIO };
  let generacion = 0;
  let contador = 0;
  let solicitud: string | null = null;
  const oyentes = new Set<() => void>();

  function poner(cambio: Partial<EstadoConversacion>): void {
    estado = { ...estado, ...cambio };
    for (const o of oyentes) o();
  }

  function cancelarEnVuelo(): void {
    if (solicitud !== null) opciones.servicio.cancelar(solicitud).catch(() => undefined);
    solicitud = null;
    generacion += 1;
  }

  function aplicarFallo(turnoId: string, mensaje: string, texto: string): void {
    solicitud = null;
    if (opciones.disposicion === "tarjeta") {
      poner({
        turnos: estado.turnos.filter((t) => t.id !== turnoId),
        borrador: estado.borrador === "" ? mensaje : `${mensaje}\n${estado.borrador}`,
        error: texto,
        enVuelo: false,
      });
    } else {
      poner({
        turnos: estado.turnos.map((t) => (t.id === turnoId ? { ...t, fallido: true } : t)),
        reintento: mensaje,
        error: texto,
        enVuelo: false,
      });
    }
  }

  let ultimoEnviado: { turnoId: string; mensaje: string } | null = null;

  function mandar(reintento: boolean): void {
    const agenteId = estado.agenteId;
    if (agenteId === null || estado.enVuelo) return;
    if (!reintento && estado.reintento !== null) return;
    if (reintento && estado.reintento === null) return;
    const mensaje = (reintento ? (estado.reintento ?? "") : estado.borrador).trim();
    if (mensaje === "") return;
    const vigentes = estado.turnos.filter((t) => !t.fallido);
    const historial: TurnoHistorial[] = vigentes.map((t) => ({ del_negocio: t.delNegocio, texto: t.texto }));
    generacion += 1;
    const mia = generacion;
    contador += 1;
    const turnoId = `prueba-${contador}`;
    const solicitudId = nuevoId();
    solicitud = solicitudId;
    ultimoEnviado = { turnoId, mensaje };
    poner({
      turnos: [...vigentes, { id: turnoId, delNegocio: false, texto: mensaje }],
      borrador: reintento ? estado.borrador : "",
      diagnostico: null,
      error: "",
      reintento: null,
      enVuelo: true,
    });
    opciones.servicio.probar({ agenteId, mensaje, historial, canal: null, solicitudId }).then(
      (r) => {
        if (mia !== generacion) return;
        solicitud = null;
        const turnos =
          r.texto === ""
            ? estado.turnos
            : [...estado.turnos, { id: `prueba-${++contador}`, delNegocio: true, texto: r.texto, cerebro: r.cerebro }];
        poner({ turnos, diagnostico: r, enVuelo: false });
      },
      (fallo: unknown) => {
        if (mia !== generacion) return;
        aplicarFallo(turnoId, mensaje, fallo instanceof Error ? fallo.message : String(fallo));
      },
    );
  }

  return {
    estado: () => estado,
    suscribir: (oyente) => {
      oyentes.add(oyente);
      return () => oyentes.delete(oyente);
    },
    enviar: () => mandar(false),
    reintentar: () => mandar(true),
    detener: () => {
      if (!estado.enVuelo || ultimoEnviado === null) return;
      const { turnoId, mensaje } = ultimoEnviado;
      cancelarEnVuelo();
      aplicarFallo(turnoId, mensaje, "TL_PRUEBA_CANCELADA");
    },
    reiniciar: () => {
      cancelarEnVuelo();
      poner({ ...VACIO });
    },
    setBorrador: (texto) => poner({ borrador: texto }),
    cambiarAgente: (agenteId) => {
      if (agenteId === estado.agenteId) return;
      cancelarEnVuelo();
      poner({ agenteId, ...VACIO });
    },
    cerrar: () => {
      if (estado.enVuelo) cancelarEnVuelo();
    },
  };
}
