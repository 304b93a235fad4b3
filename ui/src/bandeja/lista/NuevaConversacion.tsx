// Writing to a WhatsApp number that has not written first: it replaces the list column, checks whether the number
// already has a conversation, and creates the contact, the conversation and its first message.

import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";

import type { ConversacionNumero, DatosConversacionNueva, ResultadoCreacion } from "../../datos/conversacionesAcciones";
import { Dialogo } from "../../marco/Dialogo";
import type { Agente } from "./estadoLista";
import { Icono } from "./Icono";

const TOPE_MENSAJE = 4096;

export interface PropsSelectorEmoji {
  readonly alElegir: (emoji: string) => void;
  readonly alCerrar: () => void;
}

export function digitosDe(numero: string): string {
  return numero.replace(/\D/g, "");
}

/** Whether the number can be checked: 8 to 15 digits and a chosen agent. */
export function sePuedeRevisar(numero: string, agenteId: string | null): boolean {
  const n = digitosDe(numero).length;
  return n >= 8 && n <= 15 && agenteId !== null && agenteId !== "";
}

const ERRORES: Record<string, string> = {
  whatsapp_no_vinculado: "inbox.nuevo.whatsappNoVinculado",
  numero_propio: "inbox.nuevo.numeroPropio",
  mensaje_largo: "inbox.nuevo.mensajeLargo",
};

export function claveDeRechazo(fallo: unknown): string {
  const texto = fallo instanceof Error ? fallo.message : String(fallo);
  return ERRORES[texto] ?? "inbox.nuevo.errorCrear";
}

type Revision =
  { estado: "nada" } | { estado: "disponible" } | { estado: "existente"; conversacion: ConversacionNumero };

export function NuevaConversacion({
  agentes,
  buscarNumero,
  crearConversacion,
  enviarEnConversacionExistente,
  selectorEmoji: SelectorEmoji,
  abrir,
  volver,
}: {
  agentes: readonly Agente[];
  buscarNumero: (agenteId: string, numero: string) => Promise<ConversacionNumero | null>;
  crearConversacion: (datos: DatosConversacionNueva) => Promise<ResultadoCreacion>;
  enviarEnConversacionExistente: (conversacionId: string, agenteId: string, texto: string) => Promise<unknown>;
  selectorEmoji?: ComponentType<PropsSelectorEmoji>;
  abrir: (conversacionId: string) => void;
  volver: () => void;
}) {
  const { t } = useTranslation();
  const [agenteElegido, setAgente] = useState<string | null>(null);
  const [numero, setNumero] = useState("");
  const [nombre, setNombre] = useState("");
  const [mensaje, setMensaje] = useState("");
  const [revision, setRevision] = useState<Revision>({ estado: "nada" });
  const [revisando, setRevisando] = useState(false);
  const [enviando, setEnviando] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [emojis, setEmojis] = useState(false);
  const [aviso, setAviso] = useState<(() => void) | null>(null);
  const vuelta = useRef(0);
  const campoNumero = useRef<HTMLInputElement>(null);
  const campoMensaje = useRef<HTMLTextAreaElement>(null);

  const agenteId = agentes.length === 1 ? agentes[0]!.id : agenteElegido;
  const revisable = sePuedeRevisar(numero, agenteId);
  const sePuedeEnviar = revisable && revision.estado === "disponible" && mensaje.trim() !== "";

  useEffect(() => campoNumero.current?.focus(), []);

  function olvidar() {
    vuelta.current++;
    setRevision({ estado: "nada" });
    setRevisando(false);
    setError(null);
  }

  async function revisar() {
    if (!revisable || revisando || agenteId === null) return;
    const mia = ++vuelta.current;
    setRevisando(true);
    setError(null);
    try {
      const r = await buscarNumero(agenteId, digitosDe(numero));
      if (mia !== vuelta.current) return;
      setRevision(r ? { estado: "existente", conversacion: r } : { estado: "disponible" });
    } catch {
      if (mia === vuelta.current) setError(t("inbox.nuevo.errorRevisar"));
    } finally {
      if (mia === vuelta.current) setRevisando(false);
    }
  }

  async function enviar() {
    if (!sePuedeEnviar || enviando || agenteId === null) return;
    setEnviando(true);
    setError(null);
    try {
      const r = await crearConversacion({ agenteId, numero: digitosDe(numero), nombre, mensaje });
      if (r.estado === "existente") {
        setRevision({ estado: "existente", conversacion: r.conversacion });
        return;
      }
      abrir(r.conversacion.id);
    } catch (fallo) {
      setError(t(claveDeRechazo(fallo)));
    } finally {
      setEnviando(false);
    }
  }

  async function enviarEnExistente(conversacion: ConversacionNumero) {
    if (enviando || mensaje.trim() === "" || agenteId === null) return;
    setEnviando(true);
    setError(null);
    try {
      await enviarEnConversacionExistente(conversacion.id, agenteId, mensaje);
      abrir(conversacion.id);
    } catch {
      setError(t("inbox.nuevo.errorCrear"));
    } finally {
      setEnviando(false);
    }
  }

  /** Leaving loses the typed message, so a written one asks first. */
  function salir(accion: () => void) {
    if (mensaje.trim() === "") accion();
    else setAviso(() => accion);
  }

  function insertarEmoji(emoji: string) {
    const campo = campoMensaje.current;
    const inicio = campo?.selectionStart ?? mensaje.length;
    const fin = campo?.selectionEnd ?? mensaje.length;
    const nuevo = (mensaje.slice(0, inicio) + emoji + mensaje.slice(fin)).slice(0, TOPE_MENSAJE);
    setMensaje(nuevo);
    setEmojis(false);
    requestAnimationFrame(() => {
      campo?.focus();
      campo?.setSelectionRange(inicio + emoji.length, inicio + emoji.length);
    });
  }

  function teclasMensaje(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.nativeEvent.isComposing || e.key !== "Enter" || e.shiftKey) return;
    e.preventDefault();
    void enviar();
  }

  return (
    <section
      className="lista-nueva"
      aria-label={t("inbox.nuevo.titulo")}
      onKeyDown={(e) => {
        if (e.key !== "Escape" || e.defaultPrevented || emojis || aviso) return;
        e.preventDefault();
        salir(volver);
      }}
    >
      <header className="lista-cabecera">
        <button
          type="button"
          className="lista-icono"
          aria-label={t("inbox.nuevo.volver")}
          title={t("inbox.nuevo.volver")}
          onClick={() => salir(volver)}
        >
          <Icono nombre="volver" />
        </button>
        <h2 className="lista-titulo">{t("inbox.nuevo.titulo")}</h2>
      </header>
      <div className="lista-nueva-cuerpo">
        {agentes.length > 1 && (
          <label className="lista-nueva-campo">
            <span>{t("inbox.nuevo.agente")}</span>
            <select
              className="lista-campo"
              value={agenteElegido ?? ""}
              onChange={(e) => {
                setAgente(e.target.value === "" ? null : e.target.value);
                olvidar();
              }}
            >
              <option value="">{t("inbox.nuevo.elegirAgente")}</option>
              {agentes.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <label className="lista-nueva-campo" htmlFor="lista-nueva-numero">
          <span>{t("inbox.nuevo.numero")}</span>
        </label>
        <div className="lista-nueva-fila">
          <input
            id="lista-nueva-numero"
            ref={campoNumero}
            type="tel"
            className="lista-campo"
            placeholder={t("inbox.nuevo.numeroPlaceholder")}
            value={numero}
            onChange={(e) => {
              setNumero(e.target.value);
              olvidar();
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void revisar();
              }
            }}
          />
          <button
            type="button"
            className="lista-boton"
            disabled={!revisable || revisando}
            onClick={() => void revisar()}
          >
            {revisando ? t("inbox.nuevo.revisando") : t("inbox.nuevo.validar")}
            {revision.estado !== "nada" && !revisando && <Icono nombre="check" />}
          </button>
        </div>
        <p className="lista-nota">{t("inbox.nuevo.numeroAyuda")}</p>
        {revision.estado === "disponible" && (
          <p className="lista-nueva-ok" role="status">
            {t("inbox.nuevo.disponible")}
          </p>
        )}
        {revision.estado === "existente" && (
          <div className="lista-nueva-existente" role="status">
            <p>{t("inbox.nuevo.existente")}</p>
            <strong>{revision.conversacion.nombre?.trim() || revision.conversacion.numero}</strong>
            <div className="lista-nueva-fila">
              <button
                type="button"
                className="lista-boton"
                onClick={() => salir(() => abrir(revision.conversacion.id))}
              >
                {t("inbox.nuevo.ir")}
              </button>
              <button
                type="button"
                className="lista-boton"
                disabled={mensaje.trim() === "" || enviando}
                onClick={() => void enviarEnExistente(revision.conversacion)}
              >
                {enviando ? t("inbox.nuevo.enviando") : t("inbox.nuevo.enviarEnExistente")}
              </button>
            </div>
          </div>
        )}
        <label className="lista-nueva-campo">
          <span>
            {t("inbox.nuevo.nombre")} <small>({t("inbox.nuevo.opcional")})</small>
          </span>
          <input
            type="text"
            className="lista-campo"
            placeholder={t("inbox.nuevo.nombrePlaceholder")}
            value={nombre}
            onChange={(e) => setNombre(e.target.value)}
          />
        </label>
        <label className="lista-nueva-campo">
          <span>{t("inbox.nuevo.mensaje")}</span>
          <textarea
            ref={campoMensaje}
            className="lista-campo"
            rows={5}
            maxLength={TOPE_MENSAJE}
            placeholder={t("inbox.nuevo.mensajePlaceholder")}
            value={mensaje}
            onChange={(e) => setMensaje(e.target.value)}
            onKeyDown={teclasMensaje}
          />
        </label>
        {SelectorEmoji && (
          <div className="lista-nueva-emojis">
            <button type="button" className="lista-boton" aria-expanded={emojis} onClick={() => setEmojis(!emojis)}>
              {t("inbox.nuevo.emojis")}
            </button>
            {emojis && <SelectorEmoji alElegir={insertarEmoji} alCerrar={() => setEmojis(false)} />}
          </div>
        )}
        <p className="lista-nota">{t("inbox.escribir.nuevo.ayuda")}</p>
        <p className="lista-nota">{t("inbox.cm.afuera.plantilla")}</p>
        {error && (
          <p className="lista-aviso" role="alert">
            {error}
          </p>
        )}
      </div>
      <footer className="lista-nueva-pie">
        <button type="button" className="primario" disabled={!sePuedeEnviar || enviando} onClick={() => void enviar()}>
          {enviando ? t("inbox.nuevo.enviando") : t("inbox.nuevo.enviar")}
        </button>
      </footer>
      {aviso && (
        <Dialogo
          titulo={t("inbox.nuevo.borrador.aviso")}
          alerta
          alCerrar={() => {
            setAviso(null);
            requestAnimationFrame(() => campoMensaje.current?.focus());
          }}
        >
          <div className="dialogo-botones">
            <button
              type="button"
              className="lista-boton"
              data-foco-inicial=""
              onClick={() => {
                setAviso(null);
                requestAnimationFrame(() => campoMensaje.current?.focus());
              }}
            >
              {t("inbox.nuevo.borrador.seguir")}
            </button>
            <button
              type="button"
              className="primario"
              onClick={() => {
                const accion = aviso;
                setAviso(null);
                accion();
              }}
            >
              {t("inbox.nuevo.borrador.descartar")}
            </button>
          </div>
        </Dialogo>
      )}
    </section>
  );
}
