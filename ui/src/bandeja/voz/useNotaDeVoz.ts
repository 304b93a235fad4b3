// The composer's voice note: opening the microphone inside the owner's click, the running clock and level, the
// keys while recording, the 5-minute limit, and sending through the writer as a message of its own.

import { useCallback, useEffect, useRef, useState } from "react";

import type { Mensaje } from "../../datos/mensajes";
import { MIME_VOZ, type TextoFallo } from "../compositor/envioManual";
import {
  crearGrabacion,
  MAXIMO_MS,
  MicrofonoNegado,
  type AdaptadorMicrofono,
  type EstadoGrabacion,
  type Grabacion,
  type NotaDeVoz,
} from "./grabacion";
import { registrarGrabacion } from "./registro";

export const CADA_MS = 100;
export const NIVELES = 40;

export interface PuertoVoz {
  /** Called inside the click, before any await. */
  abrirMicrofono(): Promise<AdaptadorMicrofono>;
  enviar(destino: { readonly conversacionId: string; readonly agenteId: string }, nota: NotaDeVoz): Promise<Mensaje>;
  /** The recording's clock; the page's own when missing. */
  readonly reloj?: () => number;
}

/** Sends a message of its own with its optimistic entry; the failure text, or null when it was saved. */
export type EnviarAparte = (
  mime: string,
  enviarlo: (destino: { conversacionId: string; agenteId: string }) => Promise<Mensaje>,
) => Promise<TextoFallo | null>;

/** What the composer shows after a failed start or send: a key of the texts, and the send's failure text. */
export type ErrorVoz = { readonly clave: string; readonly detalle?: TextoFallo } | null;

export function useNotaDeVoz(puerto: PuertoVoz | null, conversacionId: string | null, enviarAparte: EnviarAparte) {
  const grabacion = useRef<Grabacion | null>(null);
  const quitarRegistro = useRef<(() => void) | null>(null);
  const enviando = useRef(false);
  const [estado, setEstado] = useState<EstadoGrabacion>("inactivo");
  const [ms, setMs] = useState(0);
  const [niveles, setNiveles] = useState<readonly number[]>([]);
  const [error, setError] = useState<ErrorVoz>(null);
  const [ocupado, setOcupado] = useState(false);
  const [abriendo, setAbriendo] = useState(false);
  // Grows whenever the conversation changes or the composer goes away: a microphone that opens afterwards is closed.
  const turno = useRef(0);

  const soltar = useCallback(() => {
    grabacion.current = null;
    quitarRegistro.current?.();
    quitarRegistro.current = null;
    setEstado("inactivo");
  }, []);

  const descartar = useCallback(async () => {
    const g = grabacion.current;
    soltar();
    setMs(0);
    setNiveles([]);
    setError(null);
    if (g) await g.cancelar().catch(() => undefined);
  }, [soltar]);

  const enviar = useCallback(async () => {
    const g = grabacion.current;
    if (!g || enviando.current || !puerto) return;
    enviando.current = true;
    setOcupado(true);
    try {
      let nota: NotaDeVoz | null;
      try {
        nota = await g.terminar();
      } finally {
        if (grabacion.current === g) soltar();
      }
      if (!nota) return;
      const n = nota;
      const fallo = await enviarAparte(MIME_VOZ, (destino) => puerto.enviar(destino, n));
      if (fallo) setError({ clave: "inbox.voz.errorEnviar", detalle: fallo });
    } catch {
      // The microphone failed while stopping: nothing was recorded that could be sent.
      setError({ clave: "inbox.voz.microfono.otro" });
    } finally {
      enviando.current = false;
      setOcupado(false);
    }
  }, [puerto, enviarAparte, soltar]);

  /** The microphone button's click: the microphone is asked for before anything else waits. */
  const empezar = useCallback(() => {
    if (!puerto || grabacion.current || abriendo) return;
    setError(null);
    let abierto: Promise<AdaptadorMicrofono>;
    try {
      abierto = puerto.abrirMicrofono();
    } catch (fallo) {
      abierto = Promise.reject(fallo);
    }
    setAbriendo(true);
    const mio = turno.current;
    void (async () => {
      try {
        const g = crearGrabacion(await abierto, puerto.reloj);
        await g.empezar();
        if (turno.current !== mio) {
          await g.cancelar();
          return;
        }
        grabacion.current = g;
        setMs(0);
        setNiveles([]);
        setEstado("grabando");
        quitarRegistro.current = registrarGrabacion({
          descartar,
          pausar: async () => {
            if (grabacion.current !== g || g.estado() !== "grabando") return false;
            await g.pausar();
            setEstado(g.estado());
            return true;
          },
          seguir: async () => {
            if (grabacion.current !== g) return;
            await g.seguir();
            setEstado(g.estado());
          },
        });
      } catch (fallo) {
        setError({ clave: "inbox.voz.microfono." + (fallo instanceof MicrofonoNegado ? fallo.causa : "otro") });
      } finally {
        setAbriendo(false);
      }
    })();
  }, [puerto, abriendo, descartar]);

  const pausarOSeguir = useCallback(async () => {
    const g = grabacion.current;
    if (!g) return;
    if (g.estado() === "grabando") await g.pausar();
    else await g.seguir();
    if (grabacion.current === g) setEstado(g.estado());
  }, []);

  // The clock and the level history; the limit sends by itself.
  const grabando = estado !== "inactivo";
  useEffect(() => {
    if (!grabando) return;
    const reloj = setInterval(() => {
      const g = grabacion.current;
      if (!g) return;
      const ahora = g.milisegundos();
      setMs(ahora);
      if (g.estado() === "grabando") setNiveles((n) => [...n, g.nivel()].slice(-NIVELES));
      if (ahora >= MAXIMO_MS) void enviar();
    }, CADA_MS);
    return () => clearInterval(reloj);
  }, [grabando, enviar]);

  // Another conversation never receives this one's note, and a composer that goes away leaves no microphone open.
  useEffect(
    () => () => {
      turno.current++;
      void descartar();
    },
    [conversacionId, descartar],
  );

  return { estado, ms, niveles, error, ocupado, abriendo, empezar, enviar, descartar, pausarOSeguir };
}

export type EstadoVoz = ReturnType<typeof useNotaDeVoz>;
