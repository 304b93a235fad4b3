// The box at the foot of an open WhatsApp conversation: the owner's manual reply, with one photo at most.

import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from "react";
import { useTranslation } from "react-i18next";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { AvisoImagenAtajo } from "../atajos/AvisoImagenAtajo";
import { DialogoAtajos } from "../atajos/DialogoAtajos";
import { pegarAtajo } from "../atajos/sugerencias";
import { SugerenciasAtajos } from "../atajos/SugerenciasAtajos";
import { useImagenAtajo } from "../atajos/useImagenAtajo";
import { useSugerenciasAtajos } from "../atajos/useSugerenciasAtajos";
import { useUrlDeObjeto } from "../../marco/urlDeObjeto";
import { IconoCarita, IconoClip, IconoEnviar, IconoMicrofono, IconoPin } from "../iconos";
import { SelectorCarita, type PuertoStickers } from "../stickers/SelectorCarita";
import type { Mensaje } from "../../datos/mensajes";
import type { Sticker } from "../../datos/stickers";
import type { UbicacionEnvio } from "../../datos/ubicacion";
import { DialogoUbicacion, type PuertoUbicacion } from "../ubicacion/DialogoUbicacion";
import { TiraGrabacion } from "../voz/TiraGrabacion";
import { useNotaDeVoz, type PuertoVoz } from "../voz/useNotaDeVoz";
import { formatoDe } from "../hilo/BurbujaOptimista";
import { TIPOS_IMAGEN, TOPE_TEXTO, type TextoFallo } from "./envioManual";
import type { EstadoCompositor } from "./useCompositor";

import "./compositor.css";

const ALTO_MAXIMO_PX = 80;
const AVISO_LARGO = TOPE_TEXTO - 200;

async function leerArchivo(archivo: File) {
  return { mime: archivo.type, bytes: new Uint8Array(await archivo.arrayBuffer()) };
}

export interface PuertoStickersCompositor extends PuertoStickers {
  enviar(destino: { readonly conversacionId: string; readonly agenteId: string }, s: Sticker): Promise<Mensaje>;
}

export interface PuertoUbicacionCompositor extends PuertoUbicacion {
  enviar(destino: { readonly conversacionId: string; readonly agenteId: string }, u: UbicacionEnvio): Promise<Mensaje>;
}

export function Compositor({
  estado,
  iaActiva,
  enfoque = 0,
  atajos = null,
  stickers = null,
  ubicacion = null,
  voz = null,
}: {
  readonly estado: EstadoCompositor;
  readonly iaActiva: boolean;
  /** The owner's shortcuts; without them "/" offers nothing. */
  readonly atajos?: PuertoAtajos | null;
  /** The sticker library and how a sticker goes out; without it the smiley offers only emojis. */
  readonly stickers?: PuertoStickersCompositor | null;
  /** Place search, map tiles and how a location goes out; without it there is no pin button. */
  readonly ubicacion?: PuertoUbicacionCompositor | null;
  /** The microphone and how a voice note goes out; without it there is no microphone button. */
  readonly voz?: PuertoVoz | null;
  /** Grows when the owner takes the chat over: the box takes the focus, the cursor at the end. */
  readonly enfoque?: number;
}) {
  const { t } = useTranslation();
  const caja = useRef<HTMLTextAreaElement>(null);
  const elegir = useRef<HTMLInputElement>(null);
  const [arrastres, setArrastres] = useState(0);
  const { newMessage, sendingMessage, borradorListo, motivoBloqueo, adjunto, errorAdjunto, error } = estado;
  const texto = (f: TextoFallo) => t(f.clave, f.valores);

  const [cursor, setCursor] = useState<number | null>(null);
  const cursorPegado = useRef<number | null>(null);
  const idSugerencias = useId();
  const [gestor, setGestor] = useState(false);
  // Grows when a shortcut is chosen in the dialog: the box takes the focus back from the dialog's opener, so Enter
  // sends what was pasted.
  const [volverACaja, setVolverACaja] = useState(0);
  const [carita, setCarita] = useState(false);
  const botonCarita = useRef<HTMLButtonElement>(null);
  // The conversation the location dialog was opened for: a late answer is announced there.
  const [lugarPara, setLugarPara] = useState<{ conversacionId: string; agenteId: string } | null>(null);
  const imagen = useImagenAtajo(atajos, estado, true);
  const pendiente = imagen.pendiente;
  const nota = useNotaDeVoz(voz, estado.conversacionId, estado.enviarAparte);
  const grabando = nota.estado !== "inactivo";
  const botonMicrofono = useRef<HTMLButtonElement>(null);
  const grababa = useRef(false);
  // When a recording ends, the focus goes back to where it started.
  useEffect(() => {
    if (grababa.current && !grabando) botonMicrofono.current?.focus();
    grababa.current = grabando;
  }, [grabando]);

  const aplicarAtajo = (a: Atajo) => {
    const pegado = pegarAtajo(newMessage, cursor, a.cuerpo);
    if (!pegado) return;
    cursorPegado.current = pegado.cursor;
    setCursor(pegado.cursor);
    estado.setNewMessage(pegado.texto);
    imagen.elegir(a);
  };
  const ponerEmoji = (emoji: string) => {
    const en = Math.min(cursor ?? newMessage.length, newMessage.length);
    cursorPegado.current = en + emoji.length;
    setCursor(en + emoji.length);
    estado.setNewMessage(newMessage.slice(0, en) + emoji + newMessage.slice(en));
  };
  const sugerencias = useSugerenciasAtajos(atajos, newMessage, cursor, aplicarAtajo);

  useLayoutEffect(() => {
    const c = caja.current;
    if (!c || cursorPegado.current === null) return;
    c.setSelectionRange(cursorPegado.current, cursorPegado.current);
    cursorPegado.current = null;
  }, [newMessage]);

  // While a shortcut's image is pending nothing goes out: the owner chose text and picture together.
  const puedeEnviar = motivoBloqueo === null && !iaActiva && pendiente === null;
  const razon = iaActiva ? t("inbox.composer.bloqueo.iaActiva") : motivoBloqueo ? texto(motivoBloqueo) : null;
  const aceptaArchivos = !iaActiva && !sendingMessage;

  useEffect(() => {
    const c = caja.current;
    if (!c) return;
    c.style.height = "auto";
    if (c.value !== "") c.style.height = Math.min(c.scrollHeight, ALTO_MAXIMO_PX) + "px";
  }, [newMessage]);

  const vistaPrevia = useUrlDeObjeto(adjunto);

  useEffect(() => {
    const c = caja.current;
    if (volverACaja === 0 || !c || c.disabled) return;
    c.focus();
    c.setSelectionRange(c.value.length, c.value.length);
  }, [volverACaja]);

  useEffect(() => {
    const c = caja.current;
    if (enfoque === 0 || !c || c.disabled) return;
    c.focus();
    c.setSelectionRange(c.value.length, c.value.length);
  }, [enfoque, iaActiva]);

  const tomar = (archivo: File | undefined) => {
    if (archivo) void leerArchivo(archivo).then(estado.elegirAdjunto);
  };

  const alTeclear = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (sugerencias.teclear(e)) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (puedeEnviar) void estado.sendMessage();
  };

  const alPegar = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const archivo = e.clipboardData.files[0];
    if (!archivo || !aceptaArchivos) return;
    e.preventDefault();
    tomar(archivo);
  };

  const conArchivos = (e: DragEvent) => e.dataTransfer.types.includes("Files");

  const largo = newMessage.trim().length;
  // The microphone takes the send button's place while there is nothing else to send.
  const conMicrofono = voz !== null && largo === 0 && !adjunto && pendiente === null;
  return (
    <div
      className="compositor"
      data-compositor=""
      onDragEnter={(e) => {
        if (!aceptaArchivos || !conArchivos(e)) return;
        e.preventDefault();
        setArrastres((n) => n + 1);
      }}
      onDragOver={(e) => {
        if (aceptaArchivos && conArchivos(e)) e.preventDefault();
      }}
      onDragLeave={() => setArrastres((n) => Math.max(0, n - 1))}
      onDrop={(e) => {
        setArrastres(0);
        if (!aceptaArchivos) return;
        e.preventDefault();
        tomar(e.dataTransfer.files[0]);
      }}
    >
      {arrastres > 0 && <div className="compositor-soltar">{t("inbox.composer.soltar")}</div>}
      {error && (
        <p className="compositor-error" role="alert">
          {t("inbox.composer.errorGuardar", { detalle: texto(error) })}
        </p>
      )}
      {estado.replyingTo && (
        <div className="compositor-cita">
          <span>{estado.replyingTo.texto ?? t("inbox.composer.citando")}</span>
          <button type="button" aria-label={t("inbox.composer.quitarCita")} onClick={() => estado.setReplyingTo(null)}>
            ×
          </button>
        </div>
      )}
      {adjunto && vistaPrevia && (
        <div className="compositor-adjunto">
          <img src={vistaPrevia} alt="" />
          <div>
            <p>
              {t("inbox.composer.adjuntoNombre", {
                formato: formatoDe(adjunto.mime),
                kb: Math.ceil(adjunto.bytes.length / 1024),
              })}
            </p>
            <p className="compositor-nota">{t("inbox.composer.pieDeFoto")}</p>
          </div>
          <button type="button" onClick={estado.quitarAdjunto}>
            {t("inbox.composer.quitarImagen")}
          </button>
        </div>
      )}
      <AvisoImagenAtajo
        pendiente={pendiente}
        canalSinAdjuntos={imagen.canalSinAdjuntos}
        puedeReintentar={imagen.puedeReintentar}
        alReintentar={imagen.reintentar}
        alEnviarSinImagen={() => {
          imagen.soltar();
          if (motivoBloqueo === null && !iaActiva) void estado.sendMessage();
        }}
        alDescartar={() => {
          imagen.soltar();
          estado.setNewMessage("");
        }}
      />
      {errorAdjunto && (
        <p className="compositor-error" role="alert">
          {texto(errorAdjunto)}
        </p>
      )}
      {atajos && (
        <div className="compositor-pestanas" role="tablist" aria-label={t("inbox.atajos.pestanas.etiqueta")}>
          <button type="button" role="tab" aria-selected="true">
            {t("inbox.atajos.pestanas.mensajes")}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected="false"
            aria-haspopup="dialog"
            disabled={!aceptaArchivos || !borradorListo}
            onClick={() => setGestor(true)}
          >
            {t("inbox.atajos.pestanas.atajos")}
          </button>
        </div>
      )}
      {atajos && gestor && (
        <DialogoAtajos
          puerto={atajos}
          alCerrar={() => setGestor(false)}
          alElegir={(a) => {
            setGestor(false);
            setVolverACaja((n) => n + 1);
            estado.setNewMessage(a.cuerpo);
            imagen.elegir(a);
          }}
        />
      )}
      <SugerenciasAtajos estado={sugerencias} id={idSugerencias} />
      {nota.error && (
        <p className="compositor-error" role="alert">
          {t(nota.error.clave, nota.error.detalle ? { detalle: texto(nota.error.detalle) } : undefined)}
        </p>
      )}
      {grabando && <TiraGrabacion voz={nota} />}
      <div className="compositor-fila" hidden={grabando}>
        <button
          type="button"
          className="compositor-adjuntar"
          aria-label={t("inbox.composer.adjuntar")}
          title={t("inbox.composer.adjuntar")}
          disabled={!aceptaArchivos || !borradorListo}
          onClick={() => elegir.current?.click()}
        >
          <IconoClip />
        </button>
        <button
          ref={botonCarita}
          type="button"
          className="compositor-adjuntar"
          aria-label={t("inbox.stickers.abrir")}
          title={t("inbox.stickers.abrir")}
          aria-expanded={carita}
          disabled={!aceptaArchivos || !borradorListo}
          onClick={() => setCarita((a) => !a)}
        >
          <IconoCarita />
        </button>
        {carita && (
          <SelectorCarita
            stickers={stickers}
            ancla={botonCarita}
            alEmoji={ponerEmoji}
            alCerrar={() => setCarita(false)}
            alSticker={(s) => {
              setCarita(false);
              if (stickers) void estado.enviarAparte(s.mime, (destino) => stickers.enviar(destino, s));
            }}
          />
        )}
        {ubicacion && (
          <button
            type="button"
            className="compositor-adjuntar"
            aria-label={t("inbox.ubicacion.abrir")}
            title={t("inbox.ubicacion.abrir")}
            aria-haspopup="dialog"
            disabled={!aceptaArchivos || !borradorListo || !estado.conversacionId || !estado.agenteId}
            onClick={() => {
              if (estado.conversacionId && estado.agenteId)
                setLugarPara({ conversacionId: estado.conversacionId, agenteId: estado.agenteId });
            }}
          >
            <IconoPin />
          </button>
        )}
        {ubicacion && lugarPara && (
          <DialogoUbicacion
            puerto={ubicacion}
            enviar={(u) => ubicacion.enviar(lugarPara, u)}
            alEnviado={(m) => estado.anunciarAparte(lugarPara.conversacionId, m)}
            alCerrar={() => setLugarPara(null)}
          />
        )}
        <input
          ref={elegir}
          type="file"
          hidden
          accept={Object.keys(TIPOS_IMAGEN).join(",")}
          onChange={(e) => {
            tomar(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
        <textarea
          ref={caja}
          rows={1}
          className="compositor-caja"
          aria-label={t("inbox.composer.etiqueta")}
          placeholder={t(iaActiva ? "inbox.composer.placeholderIa" : "inbox.composer.placeholder")}
          value={newMessage}
          disabled={sendingMessage || iaActiva || !borradorListo}
          aria-controls={sugerencias.filas.length > 0 ? idSugerencias : undefined}
          aria-activedescendant={sugerencias.filas.length > 0 ? `${idSugerencias}-${sugerencias.resaltado}` : undefined}
          onChange={(e) => {
            setCursor(e.target.selectionStart);
            estado.setNewMessage(e.target.value);
          }}
          onSelect={(e) => setCursor(e.currentTarget.selectionStart)}
          onKeyDown={alTeclear}
          onPaste={alPegar}
        />
        {conMicrofono ? (
          <button
            ref={botonMicrofono}
            type="button"
            className="compositor-enviar primario"
            disabled={iaActiva || !borradorListo || sendingMessage || nota.abriendo || !estado.conversacionId}
            title={t("inbox.voz.grabar")}
            aria-label={t("inbox.voz.grabar")}
            onClick={nota.empezar}
          >
            <IconoMicrofono />
          </button>
        ) : (
          <button
            type="button"
            className="compositor-enviar primario"
            disabled={!puedeEnviar}
            title={razon ?? t("inbox.composer.enviar")}
            aria-label={t("inbox.composer.enviar")}
            onClick={() => void estado.sendMessage()}
          >
            <IconoEnviar />
          </button>
        )}
      </div>
      {!grabando && (largo > AVISO_LARGO || (razon && !sendingMessage)) && (
        <div className="compositor-pie">
          {razon && !sendingMessage && <span data-motivo-bloqueo="">{razon}</span>}
          {largo > AVISO_LARGO && (
            <span className="compositor-cuenta">
              {largo} / {TOPE_TEXTO}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
