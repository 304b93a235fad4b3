// The open cloud conversation: its header, the thread with delivery marks and the warnings of team replies not yet
// confirmed, the composer (drafts under the origin "nube"), and the contact card. A TikTok reply answers the comment
// chosen with its "Responder" button; without the TikTok choice a TikTok conversation cannot be answered from here.

import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { useTranslation } from "react-i18next";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import type { ConversacionNube, MensajeNube } from "../../nube/clienteBandeja";
import { LARGO_COMENTARIO_TIKTOK, MARCA_TIKTOK_NO_DISPONIBLE } from "../../nube/clienteBandeja";
import { contadorTikTok, puedeEnviarNube, recortarTikTok } from "../../nube/composerNube";
import { marcaEntrega, type MemoriaEntregas } from "../../nube/entregas";
import type { Envios } from "../../nube/envios";
import { avisosPendientes, type AvisoPendiente } from "../../nube/enviosPendientes";
import { comentarioTikTokOcupado, textoErrorEnvio, type RespondedorEquipo } from "../../nube/enviosResponder";
import { medioDeMensaje } from "../../nube/mediosNube";
import {
  comentariosDelHilo,
  motivoReaccion,
  simbolosReaccion,
  type ReaccionesComentarios,
} from "../../nube/reaccionesComentario";
import type { HiloSeguidor } from "../../nube/seguidorNube";
import { claveFilaNube } from "../../nube/unificada";
import { pegarAtajo } from "../atajos/sugerencias";
import { SugerenciasAtajos } from "../atajos/SugerenciasAtajos";
import { useSugerenciasAtajos } from "../atajos/useSugerenciasAtajos";
import { useBorrador } from "../borradores/Borradores";
import { BotonArchivo } from "../cabecera/BotonArchivo";
import { IconoCarita } from "../iconos";
import type { ControlPanel } from "../lista/PanelConversaciones";
import { SelectorCarita } from "../stickers/SelectorCarita";
import { TarjetaPublicacion } from "../recepcion/TarjetaPublicacion";
import { MedioMensajeNube, useMediosNube, type MediosNube } from "./MedioNube";
import { canalDe, claveAutor, esCanalDeComentarios, horaMensaje, nombreDe, textoCanal } from "./textos";

export interface ComentarioElegido {
  readonly id: string;
  readonly texto: string;
}

/** What settling a conversation's TikTok sends in doubt showed. */
export interface Asentamiento {
  /** The text of a send proven not to have gone, for the composer. */
  readonly devuelto: string | null;
  /** The agent answered the comment first. */
  readonly agenteAntes: boolean;
}

/** The TikTok comment the owner chose to answer: a TikTok reply always answers one listed comment. */
export interface CitaTikTok {
  readonly asentar: (envios: Envios, institucion: string, conversacionId: string) => Promise<Asentamiento>;
  /** Whether a thread message is a listed comment of this conversation that a person may still answer. */
  readonly puedeCitar: (conversacionId: string, mensajeId: string) => boolean;
  readonly citar: (conversacionId: string, mensajeId: string) => void;
  readonly elegido: (conversacionId: string) => ComentarioElegido | null;
  readonly quitar: (conversacionId: string) => void;
}

export interface PropsPanelNube {
  readonly institucion: string;
  readonly fila: ConversacionNube;
  readonly hilo: HiloSeguidor;
  readonly envios: Envios;
  readonly respondedor: RespondedorEquipo;
  readonly alReintentar: () => void;
  /** Changes when the delivery states or open sends change. */
  readonly version?: number;
  /** A reply left: it shows at once, until the cloud's own copy takes its place. */
  readonly alEnviado: (mensaje: MensajeNube) => void;
  readonly tiktok?: CitaTikTok | null;
  /** Delivery states heard on the live stream; they only ever move a reply's mark up. */
  readonly entregas?: MemoriaEntregas | null;
  /** The page's likes on Facebook comments; absent, no like control is shown. */
  readonly reacciones?: ReaccionesComentarios | null;
  /** The merged list, whose confirmation archives or restores the conversation from the header. */
  readonly panel?: RefObject<ControlPanel | null>;
  /** The owner's "/" shortcuts; a shortcut's picture stays behind, since a cloud reply carries text only. */
  readonly atajos?: PuertoAtajos | null;
}

const SIN_MENSAJES: readonly MensajeNube[] = [];
const SIN_COMENTARIOS: ReadonlyMap<string, string> = new Map();

export function PanelNube(props: PropsPanelNube) {
  const { t } = useTranslation();
  const { fila, hilo, envios, institucion } = props;
  const canal = canalDe(fila);
  const leidos = hilo.tipo === "listo" ? hilo.mensajes : SIN_MENSAJES;
  const { entregas } = props;
  // The memory changes in place as events arrive; applying it is cheap, so it is applied at every drawing.
  const mensajes = entregas ? entregas.aplicar(leidos, fila) : leidos;
  const { reacciones } = props;
  const conMeGusta = canal === "facebook_comment" && reacciones ? reacciones : null;
  const comentarios = conMeGusta ? comentariosDelHilo(mensajes) : SIN_COMENTARIOS;
  const mensajeAComentario = new Map([...comentarios].map(([c, m]) => [m, c]));
  const claveComentarios = [...comentarios.keys()].sort().join("\n");
  useEffect(() => {
    if (!conMeGusta) return;
    conMeGusta.abrir(institucion, fila.id, claveComentarios === "" ? [] : claveComentarios.split("\n"));
  }, [conMeGusta, institucion, fila.id, claveComentarios]);
  useEffect(() => () => conMeGusta?.abrir(null, null), [conMeGusta]);
  const citas = canal === "tiktok_comment" ? (props.tiktok ?? null) : null;
  const pendientes = avisosPendientes(envios.intenciones(institucion, fila.id), mensajes, canal);
  const sueltos = pendientes.filter((p) => p.mensajeId === null);
  const final = useRef<HTMLDivElement>(null);
  useEffect(() => {
    final.current?.scrollIntoView?.({ block: "end" });
  }, [leidos, pendientes.length]);
  const nombre = nombreDe(t, fila);
  const medios = useMediosNube();

  return (
    <div className="nube-panel" data-conversacion={fila.id} data-canal={canal}>
      <header className="nube-panel-cabecera">
        <span className="nube-inicial" aria-hidden="true">
          {nombre.slice(0, 1).toUpperCase()}
        </span>
        <h2>{nombre}</h2>
        <span className="nube-canal">{textoCanal(t, canal)}</span>
        {props.panel && (
          <BotonArchivo
            panel={props.panel}
            conversacion={{ id: claveFilaNube(canal, fila.id), nombre, jid: textoCanal(t, canal) }}
          />
        )}
      </header>
      <div className="nube-hilo" role="log">
        <TarjetaPublicacion canal={canal} registro={fila} cargando={hilo.tipo === "leyendo"} />
        {esCanalDeComentarios(canal) && <p className="nube-nota">{t("inbox.cm.afuera.autorComentario")}</p>}
        {hilo.tipo === "leyendo" && <p className="nube-estado">{t("inbox.nube.leyendo")}</p>}
        {hilo.tipo === "fallo" && (
          <div className="nube-aviso" role="alert">
            <p>{t("inbox.nube.errorLeer", { detalle: t("comun.errorDetalleSeguro") })}</p>
            <button type="button" onClick={props.alReintentar}>
              {t("comun.reintentar")}
            </button>
          </div>
        )}
        {hilo.tipo === "listo" && mensajes.length === 0 && sueltos.length === 0 && (
          <p className="nube-estado">{t("inbox.transcripto.vacio")}</p>
        )}
        {mensajes.map((m) => {
          const comentario = mensajeAComentario.get(m._id);
          return (
            <Burbuja
              key={m._id}
              m={m}
              canal={canal}
              medios={medios}
              avisos={pendientes.filter((p) => p.mensajeId === m._id)}
            >
              {conMeGusta && comentario && <MeGusta comentario={comentario} reacciones={conMeGusta} />}
              {citas && m.role === "user" && citas.puedeCitar(fila.id, m._id) && (
                <button type="button" className="nube-responder" onClick={() => citas.citar(fila.id, m._id)}>
                  {t("inbox.transcripto.responder")}
                </button>
              )}
            </Burbuja>
          );
        })}
        {sueltos.map((p) => (
          <div key={p.llave} className="nube-burbuja" data-lado="saliente" data-pendiente={p.estado}>
            <p>{p.contenido}</p>
            <AvisoEnvio p={p} />
          </div>
        ))}
        <div ref={final} />
      </div>
      <ComposerNube {...props} canal={canal} />
      <FichaNube fila={fila} canal={canal} nombre={fila.name?.trim() ? fila.name.trim() : null} />
    </div>
  );
}

function AvisoEnvio({ p }: { readonly p: AvisoPendiente }) {
  const { t } = useTranslation();
  return (
    <p className="nube-pendiente" role="status" data-estado={p.estado}>
      <strong>{t(p.aviso)}</strong> {t(p.detalle)}
    </p>
  );
}

function MeGusta({ comentario, reacciones }: { comentario: string; reacciones: ReaccionesComentarios }) {
  const { t } = useTranslation();
  const e = reacciones.estado;
  const resumen = e.reacciones[comentario];
  const estado = e.estados[comentario];
  const error = e.errores[comentario];
  const aviso = e.avisos[comentario];
  const noDisponible = error === "comentario_no_disponible";
  const pagina = resumen?.pagina ?? null;
  const simbolos = resumen ? simbolosReaccion(resumen) : [];
  const textoMotivo = (m: string) =>
    m === "sin_sesion" ? t("inbox.nube.sinSesion") : t(`inbox.reaccionesComentario.motivo.${motivoReaccion(m)}`);
  return (
    <span className="nube-megusta" data-comentario={comentario}>
      {pagina !== null && pagina !== "LIKE" ? (
        <span>
          {t("inbox.reaccionesComentario.desdeFacebook", {
            tipo: t(`inbox.reaccionesComentario.tipo.${pagina}`),
          })}
        </span>
      ) : (
        <button
          type="button"
          aria-pressed={pagina === "LIKE"}
          disabled={estado === "enviando" || noDisponible}
          title={
            noDisponible ? textoMotivo(error) : pagina === "LIKE" ? t("inbox.reaccionesComentario.quitar") : undefined
          }
          onClick={() => void reacciones.alternar(comentario)}
        >
          {estado === "sincronizando" || estado === "error"
            ? t("inbox.reaccionesComentario.consultar")
            : t("inbox.reaccionesComentario.meGusta")}
        </button>
      )}
      {estado && <span className="nube-nota">{t(`inbox.reaccionesComentario.estado.${estado}`)}</span>}
      {aviso && (
        <span role="status" className="nube-nota">
          {textoMotivo(aviso)}
        </span>
      )}
      {resumen && resumen.total > 0 && (
        <span aria-label={t("inbox.reaccionesComentario.resumen", { total: resumen.total })}>
          {simbolos.join("")} {resumen.total}
        </span>
      )}
    </span>
  );
}

function Burbuja({
  m,
  canal,
  medios,
  avisos,
  children,
}: {
  m: MensajeNube;
  canal: string;
  medios: MediosNube;
  avisos: readonly AvisoPendiente[];
  children?: ReactNode;
}) {
  const { t } = useTranslation();
  const medio = medioDeMensaje(m);
  const marca = m.role === "user" ? null : marcaEntrega(m, canal);
  return (
    <div className="nube-burbuja" data-lado={m.role === "user" ? "entrante" : "saliente"} data-mensaje={m._id}>
      <span className="nube-autor">{t(claveAutor(m))}</span>
      {medio && <MedioMensajeNube medio={medio} medios={medios} />}
      {typeof m.content === "string" && m.content !== "" && <p>{m.content}</p>}
      <span className="nube-hora">
        {horaMensaje(m) ?? t("inbox.lista.fila.sinActividad")}
        {marca && (
          <span className="nube-entrega" data-marca={marca}>
            {" "}
            {t(`inbox.nube.entrega.${marca}`)}
          </span>
        )}
      </span>
      {children}
      {avisos.map((p) => (
        <AvisoEnvio key={p.llave} p={p} />
      ))}
    </div>
  );
}

function ComposerNube(props: PropsPanelNube & { readonly canal: string }) {
  const { t } = useTranslation();
  const { fila, canal, respondedor, envios, institucion } = props;
  const borrador = useBorrador("nube", claveFilaNube(canal, fila.id));
  const esTikTok = canal === "tiktok_comment";
  const elegido = esTikTok ? (props.tiktok?.elegido(fila.id) ?? null) : null;
  const texto = borrador.texto;
  const bloqueado = envios.bloqueado(institucion, fila.id, texto);
  const comentarioOcupado =
    elegido !== null && comentarioTikTokOcupado(envios, institucion, fila.id, texto, elegido.id);
  const puede = puedeEnviarNube({
    borradoresListos: borrador.listo,
    texto,
    enviando: respondedor.enviando,
    bloqueado: bloqueado || comentarioOcupado,
    esTikTok,
    comentarioElegido: elegido !== null,
  });
  const [, setVuelta] = useState(0);
  // The conversation whose comment the agent answered before the owner's send was proven.
  const [agenteAntesEn, setAgenteAntesEn] = useState<string | null>(null);
  const agenteAntes = agenteAntesEn === fila.id;
  const error = respondedor.errorEnvio;
  const citas = esTikTok ? (props.tiktok ?? null) : null;
  const { cambiar, listo } = borrador;
  const vacio = texto === "";
  const caja = useRef<HTMLTextAreaElement>(null);
  const [cursor, setCursor] = useState<number | null>(null);
  // Where the caret goes once a pasted shortcut or emoji is in the box.
  const cursorPegado = useRef<number | null>(null);
  const [carita, setCarita] = useState(false);
  const botonCarita = useRef<HTMLButtonElement>(null);
  const idSugerencias = useId();
  const poner = (nuevo: string, caret: number) => {
    const final = esTikTok ? recortarTikTok(nuevo) : nuevo;
    cursorPegado.current = Math.min(caret, final.length);
    setCursor(cursorPegado.current);
    cambiar(final);
  };
  const aplicarAtajo = (a: Atajo) => {
    const pegado = pegarAtajo(texto, cursor, a.cuerpo);
    if (pegado) poner(pegado.texto, pegado.cursor);
  };
  const ponerEmoji = (emoji: string) => {
    const en = Math.min(cursor ?? texto.length, texto.length);
    poner(texto.slice(0, en) + emoji + texto.slice(en), en + emoji.length);
  };
  const sugerencias = useSugerenciasAtajos(props.atajos ?? null, texto, cursor, aplicarAtajo);
  useLayoutEffect(() => {
    const c = caja.current;
    if (!c || cursorPegado.current === null) return;
    c.setSelectionRange(cursorPegado.current, cursorPegado.current);
    cursorPegado.current = null;
  }, [texto]);
  // While a TikTok conversation is open, each new listing may settle a send in doubt; a send in progress settles itself.
  // The outcome is applied even after a newer drawing: the captured draft and conversation are the settled send's own.
  useEffect(() => {
    if (!citas || respondedor.enviando || !listo) return;
    const conversacion = fila.id;
    void citas.asentar(envios, institucion, conversacion).then((a) => {
      if (a.devuelto !== null && vacio) cambiar(a.devuelto);
      if (a.agenteAntes) setAgenteAntesEn(conversacion);
    });
  }, [citas, respondedor.enviando, listo, envios, institucion, fila.id, props.hilo, props.version, vacio, cambiar]);

  const enviar = async () => {
    if (!puede) return;
    setAgenteAntesEn(null);
    const revision = borrador.revision;
    let devolver: (() => void) | null = null;
    const r = await respondedor.responder({
      institucion,
      conversacion: fila,
      texto,
      alRegistrar: () => {
        devolver = borrador.trasladar(revision);
      },
      alDeshacer: () => devolver?.(),
      ...(elegido ? { comentarioId: elegido.id } : {}),
    });
    if (r.ok) {
      if (esTikTok) props.tiktok?.quitar(fila.id);
      props.alEnviado(r.mensaje);
    }
    setVuelta((v) => v + 1);
  };
  const alTecla = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (sugerencias.teclear(e)) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void enviar();
  };
  const errorTexto = error
    ? textoErrorEnvio(error)
    : agenteAntes || comentarioOcupado
      ? textoErrorEnvio(MARCA_TIKTOK_NO_DISPONIBLE)
      : null;

  return (
    <div className="nube-composer">
      {elegido && (
        <div className="nube-cita">
          <p>{elegido.texto}</p>
          <button
            type="button"
            onClick={() => props.tiktok?.quitar(fila.id)}
            aria-label={t("inbox.composer.quitarCita")}
          >
            ×
          </button>
        </div>
      )}
      {errorTexto && (
        <p className="nube-aviso" role="alert">
          {t(errorTexto.clave, errorTexto.detalle ? { detalle: t(errorTexto.detalle) } : {})}
        </p>
      )}
      {bloqueado && texto.trim() !== "" && !error && (
        <p className="nube-aviso" role="status">
          {t("inbox.nube.sinConfirmarDetalle")}
        </p>
      )}
      {canal !== "whatsapp" && <p className="nube-nota">{t("inbox.voz.soloWhatsapp")}</p>}
      <SugerenciasAtajos estado={sugerencias} id={idSugerencias} />
      <div className="nube-composer-fila">
        <button
          ref={botonCarita}
          type="button"
          aria-label={t("inbox.stickers.abrir")}
          title={t("inbox.stickers.abrir")}
          aria-expanded={carita}
          disabled={!borrador.listo}
          onClick={() => setCarita((a) => !a)}
        >
          <IconoCarita />
        </button>
        {carita && (
          <SelectorCarita
            stickers={null}
            ancla={botonCarita}
            alEmoji={ponerEmoji}
            alCerrar={() => setCarita(false)}
            alSticker={() => setCarita(false)}
          />
        )}
        <textarea
          ref={caja}
          aria-label={t("inbox.composer.etiqueta")}
          placeholder={t("inbox.composer.placeholder")}
          value={texto}
          rows={Math.min(8, texto.split("\n").length)}
          disabled={!borrador.listo}
          aria-controls={sugerencias.filas.length > 0 ? idSugerencias : undefined}
          aria-activedescendant={sugerencias.filas.length > 0 ? `${idSugerencias}-${sugerencias.resaltado}` : undefined}
          onChange={(e) => {
            setCursor(e.target.selectionStart);
            borrador.cambiar(esTikTok ? recortarTikTok(e.target.value) : e.target.value);
          }}
          onSelect={(e) => setCursor(e.currentTarget.selectionStart)}
          onKeyDown={alTecla}
        />
        <button type="button" onClick={() => void enviar()} disabled={!puede}>
          {t("inbox.composer.enviar")}
        </button>
      </div>
      {esTikTok && (
        <span className="nube-contador">
          {t("tiktok.limiteComentario", { ...contadorTikTok(texto), limite: LARGO_COMENTARIO_TIKTOK })}
        </span>
      )}
    </div>
  );
}

function FichaNube({ fila, canal, nombre }: { fila: ConversacionNube; canal: string; nombre: string | null }) {
  const { t } = useTranslation();
  const tiktokSinControl = canal === "tiktok_comment" && fila.tiktok_control === undefined;
  const ultima = horaMensaje({
    date_time: typeof fila.last_interaction_at === "string" ? fila.last_interaction_at : fila.date_time,
    unix_epoch: fila.unix_epoch,
  });
  return (
    <details className="nube-ficha" open>
      <summary>{t("inbox.nube.ficha")}</summary>
      <span className="nube-inicial" aria-hidden="true">
        {(nombre ?? "?").slice(0, 1).toUpperCase()}
      </span>
      <p>{nombre ?? t("inbox.ficha.sinDato")}</p>
      <p>{textoCanal(t, canal)}</p>
      <p className="nube-nota">{t("inbox.cm.afuera.fotoNube")}</p>
      <dl>
        <dt>{t("inbox.nube.canal")}</dt>
        <dd>{textoCanal(t, canal)}</dd>
        <dt>{t("inbox.nube.ultimaInteraccion")}</dt>
        <dd>{ultima ?? t("inbox.lista.fila.sinActividad")}</dd>
        <dt>{t("inbox.nube.estadoIa")}</dt>
        <dd>
          {tiktokSinControl
            ? t("tiktok.motivo.general")
            : t(fila.automatic === false ? "inbox.automatico.noContesta" : "inbox.automatico.contestando")}
        </dd>
      </dl>
      <p className="nube-nota">{t("inbox.cm.afuera.fichaNube")}</p>
      {esCanalDeComentarios(canal) && <p className="nube-nota">{t("inbox.cm.afuera.estadisticasPost")}</p>}
    </details>
  );
}
