// The composer's state for the open conversation: the draft, the running send, the quote and the photo. A send
// started in one conversation finishes its notices there, but never touches the composer of another.

import { useCallback, useState } from "react";

import type { Mensaje } from "../../datos/mensajes";
import { useBorrador } from "../borradores/Borradores";
import { TOPE_TEXTO, textoDeFalloEnvio, validarAdjunto, type PedidoEnvio, type TextoFallo } from "./envioManual";
import type { Optimista } from "./optimista";

export interface AvisosEnvio {
  alIntentar(conversacionId: string, texto: string, citaId: string | null, mime: string | null): string;
  alConfirmar(localId: string, mensaje: Mensaje): void;
  alRechazar(localId: string, error: TextoFallo): void;
}

export interface Cita {
  readonly id: string;
  readonly texto: string | null;
}

export interface Adjunto {
  readonly mime: string;
  readonly bytes: Uint8Array;
}

export interface OpcionesCompositor {
  readonly conversacionId: string | null;
  readonly agenteId: string | null;
  readonly enviar: (p: PedidoEnvio) => Promise<Mensaje>;
  readonly avisos: AvisosEnvio;
  readonly registrarFallo: (detalle: unknown) => void;
}

export function motivoBloqueo(
  listo: boolean,
  conversacionId: string | null,
  enviando: boolean,
  texto: string,
  adjunto: Adjunto | null,
): TextoFallo | null {
  const limpio = texto.trim();
  if (!listo) return { clave: "inbox.lista.leyendo" };
  if (!conversacionId) return { clave: "inbox.composer.bloqueo.sinConversacion" };
  if (enviando) return { clave: "inbox.composer.bloqueo.enviando" };
  if (limpio === "" && !adjunto) return { clave: "inbox.composer.bloqueo.sinContenido" };
  if (limpio.length > TOPE_TEXTO)
    return { clave: "inbox.composer.bloqueo.muyLargo", valores: { cantidad: limpio.length, maximo: TOPE_TEXTO } };
  return null;
}

interface Estado {
  /** The conversation this state belongs to; another one starts from nothing. */
  readonly de: string | null;
  /** The running send's number; a send that is no longer the latest leaves the state alone. */
  readonly envio: number | null;
  readonly replyingTo: Cita | null;
  readonly error: TextoFallo | null;
  readonly adjunto: Adjunto | null;
  readonly errorAdjunto: TextoFallo | null;
}

const inicial = (de: string | null): Estado => ({
  de,
  envio: null,
  replyingTo: null,
  error: null,
  adjunto: null,
  errorAdjunto: null,
});

let envios = 0;

export function useCompositor({ conversacionId, agenteId, enviar, avisos, registrarFallo }: OpcionesCompositor) {
  const borrador = useBorrador("local", conversacionId);
  const [guardado, setEstado] = useState<Estado>(() => inicial(conversacionId));
  const estado = guardado.de === conversacionId ? guardado : inicial(conversacionId);
  const { replyingTo, error, adjunto, errorAdjunto } = estado;
  const sendingMessage = estado.envio !== null;

  const poner = useCallback(
    (cambio: Partial<Estado> | ((e: Estado) => Partial<Estado> | null)) =>
      setEstado((previo) => {
        const e = previo.de === conversacionId ? previo : inicial(conversacionId);
        const c = typeof cambio === "function" ? cambio(e) : cambio;
        return c ? { ...e, ...c } : previo;
      }),
    [conversacionId],
  );

  const newMessage = sendingMessage ? "" : borrador.texto;
  const bloqueo = motivoBloqueo(borrador.listo, conversacionId, sendingMessage, borrador.texto, adjunto);

  const sendMessage = useCallback(async () => {
    if (!conversacionId || !agenteId || sendingMessage || !borrador.listo) return;
    const texto = borrador.texto.trim();
    if ((texto === "" && !adjunto) || texto.length > TOPE_TEXTO) return;
    const citaId = replyingTo?.id ?? null;
    const mio = ++envios;
    const localId = avisos.alIntentar(conversacionId, texto, citaId, adjunto?.mime ?? null);
    borrador.trasladar();
    poner({ envio: mio, error: null, replyingTo: null, adjunto: null, errorAdjunto: null });
    // Only the latest send of the same conversation may change what the composer shows.
    const siEsElMio = (c: Partial<Estado>) => poner((e) => (e.envio === mio ? c : null));
    try {
      const mensaje = await enviar({ conversacionId, agenteId, texto, citaId, adjunto });
      avisos.alConfirmar(localId, mensaje);
      siEsElMio({ envio: null });
    } catch (fallo) {
      const t = textoDeFalloEnvio(fallo, registrarFallo);
      avisos.alRechazar(localId, t);
      siEsElMio({ envio: null, error: t });
    }
  }, [conversacionId, agenteId, sendingMessage, borrador, adjunto, replyingTo, enviar, avisos, registrarFallo, poner]);

  /** A message of its own (a sticker, a voice note): it gets its optimistic entry, and leaves the box, quote and
   *  photo alone. The answer is the failure text, or null once saved. */
  const enviarAparte = useCallback(
    async (
      mime: string,
      enviarlo: (destino: { conversacionId: string; agenteId: string }) => Promise<Mensaje>,
    ): Promise<TextoFallo | null> => {
      if (!conversacionId || !agenteId) return null;
      const localId = avisos.alIntentar(conversacionId, "", null, mime);
      try {
        avisos.alConfirmar(localId, await enviarlo({ conversacionId, agenteId }));
        return null;
      } catch (fallo) {
        const texto = textoDeFalloEnvio(fallo, registrarFallo);
        avisos.alRechazar(localId, texto);
        return texto;
      }
    },
    [conversacionId, agenteId, avisos, registrarFallo],
  );

  /** A message that was saved elsewhere (a location): its entry in the thread, already confirmed. */
  const anunciarAparte = useCallback(
    (enConversacion: string, mensaje: Mensaje) => {
      avisos.alConfirmar(avisos.alIntentar(enConversacion, mensaje.content ?? "", null, null), mensaje);
    },
    [avisos],
  );

  const elegirAdjunto = useCallback(
    (a: Adjunto) => {
      try {
        validarAdjunto(a);
        poner({ adjunto: a, errorAdjunto: null });
      } catch (fallo) {
        poner({ adjunto: null, errorAdjunto: textoDeFalloEnvio(fallo, registrarFallo) });
      }
    },
    [registrarFallo, poner],
  );

  /** Why a rejected send cannot be taken back into the box now (a key of the texts), or null. `cargados`: the
   *  thread's loaded messages; the quote bar draws the quoted one, so one not loaded would come back empty. */
  const motivoRecuperar = (entrada: Optimista, cargados: readonly Mensaje[]): string | null => {
    if (borrador.texto.trim() !== "" || replyingTo) return "inbox.motivoRecuperar.escribiendo";
    if (entrada.citaId && !cargados.some((m) => m.id === entrada.citaId)) return "inbox.motivoRecuperar.citaFuera";
    return null;
  };

  /** Takes a rejected send back into the box, with its quote. */
  const recuperar = useCallback(
    (entrada: Optimista, cargados: readonly Mensaje[]) => {
      const citado = cargados.find((m) => m.id === entrada.citaId);
      borrador.cambiar(entrada.texto);
      poner({ replyingTo: citado ? { id: citado.id, texto: citado.content } : null });
    },
    [borrador, poner],
  );

  return {
    conversacionId,
    newMessage,
    setNewMessage: borrador.cambiar,
    sendingMessage,
    borradorListo: borrador.listo,
    sendMessage,
    enviarAparte,
    anunciarAparte,
    agenteId,
    replyingTo,
    setReplyingTo: (c: Cita | null) => poner({ replyingTo: c }),
    error,
    motivoBloqueo: bloqueo,
    adjunto,
    elegirAdjunto,
    quitarAdjunto: () => poner({ adjunto: null }),
    errorAdjunto,
    motivoRecuperar,
    recuperar,
  };
}

export type EstadoCompositor = ReturnType<typeof useCompositor>;
