// The engineer chat's turns as the owner sees them: the owner's messages with their failures, and the engineer's
// answers with what can be done about them (proposals, contradictions, questions, the test offer and its result).

import { useState } from "react";
import { useTranslation } from "react-i18next";

import { Miniatura } from "./Miniatura";
import type { Adjunto } from "./puerto";
import { claveOferta, clavePreguntas, CUADRO_VACIO, type EstadoCuadro } from "./cuadros";
import { estadosContradicciones, tituloContradiccion, type Ocurrencia } from "./contradicciones";
import type { SesionIngeniero, EstadoSesion } from "./sesion";
import type { Propuesta, Turno } from "./turnos";

const CORTE = 400;

function TextoLargo({ texto }: { readonly texto: string }) {
  const { t } = useTranslation();
  const [todo, setTodo] = useState(false);
  if (texto === "") return <p className="ing-vacio-texto">{t("ingeniero.propuesta.vacio")}</p>;
  const largo = texto.length > CORTE;
  return (
    <>
      <pre className="ing-texto-cambio">{largo && !todo ? `${texto.slice(0, CORTE)}…` : texto}</pre>
      {largo && (
        <button type="button" className="ing-enlace" onClick={() => setTodo(!todo)}>
          {todo ? t("ingeniero.propuesta.verMenos") : t("ingeniero.propuesta.verTodo", { caracteres: texto.length })}
        </button>
      )}
    </>
  );
}

const NOTA_ESTADO: Partial<Record<Propuesta["estado"], string>> = {
  aplicando: "ingeniero.propuesta.estado.aplicando",
  aplicada: "ingeniero.propuesta.estado.aplicada",
  restaurada: "ingeniero.propuesta.estado.restaurada",
  descartada: "ingeniero.propuesta.estado.descartada",
  reemplazada: "ingeniero.propuesta.estado.reemplazada",
  fallo: "ingeniero.propuesta.estado.fallo",
};

/** A simulated reply as the owner reads it: its text, or that there was none, and the hand-over note. */
function RespuestaSimulada({ texto, deriva }: { readonly texto: string | undefined; readonly deriva: boolean }) {
  const { t } = useTranslation();
  return (
    <>
      <p>{texto ? texto : t("ingeniero.prueba.sinRespuesta")}</p>
      {deriva && <p className="ing-nota">{t("ingeniero.prueba.deriva")}</p>}
    </>
  );
}

/** The images an owner turn was sent with, while this page still holds their bytes. */
function ImagenesEnviadas({ adjuntos }: { readonly adjuntos: readonly Adjunto[] }) {
  const imagenes = adjuntos.filter((a) => a.mime.startsWith("image/"));
  if (imagenes.length === 0) return null;
  return (
    <ul className="ing-adjuntos">
      {imagenes.map((a, i) => (
        <li key={`${a.nombre}-${i}`} data-enviado={a.nombre}>
          <Miniatura adjunto={a} />
        </li>
      ))}
    </ul>
  );
}

const CASOS_DIFICILES = ["confundido", "molesto", "dificil"] as const;

/** "Comparar respuestas": a customer message answered today and with the proposal, side by side. */
function FormaComparar({ p, sesion }: { readonly p: Propuesta; readonly sesion: SesionIngeniero }) {
  const { t } = useTranslation();
  const [mensaje, setMensaje] = useState(() => sesion.mensajeParaComparar().slice(0, 4000));
  const c = p.comparacion;
  return (
    <div className="ing-comparar" data-comparar="">
      <label>
        <span className="ing-rotulo">{t("ingeniero.comparar.mensaje")}</span>
        <textarea value={mensaje} maxLength={4000} rows={2} onChange={(ev) => setMensaje(ev.target.value)} />
      </label>
      <div className="ing-acciones">
        <span className="ing-nota">{t("ingeniero.comparar.casos")}</span>
        {CASOS_DIFICILES.map((caso) => (
          <button
            key={caso}
            type="button"
            className="ing-enlace"
            onClick={() => setMensaje(t(`ingeniero.comparar.casoTexto.${caso}`))}
          >
            {t(`ingeniero.comparar.caso.${caso}`)}
          </button>
        ))}
      </div>
      <div className="ing-acciones">
        <button
          type="button"
          className="primario"
          disabled={mensaje.trim() === "" || p.comparando}
          onClick={() => void sesion.comparar(p.id, mensaje)}
        >
          {t("ingeniero.comparar.probar")}
        </button>
        {p.comparando && (
          <>
            <span className="ing-nota" role="status">
              {t("ingeniero.comparar.comparando")}
            </span>
            <button type="button" onClick={() => sesion.detener()}>
              {t("ingeniero.detener")}
            </button>
          </>
        )}
      </div>
      {c && !p.comparando && (
        <div className="ing-prueba" data-comparacion="">
          <p>{t("ingeniero.prueba.mensaje", { mensaje: c.mensaje })}</p>
          <span className="ing-rotulo">{t("ingeniero.prueba.hoy")}</span>
          <RespuestaSimulada texto={c.actual} deriva={c.actual_deriva} />
          <span className="ing-rotulo">{t("ingeniero.prueba.conCambio")}</span>
          <RespuestaSimulada texto={c.propuesta} deriva={c.propuesta_deriva} />
        </div>
      )}
    </div>
  );
}

function VistaPropuesta({ p, sesion }: { readonly p: Propuesta; readonly sesion: SesionIngeniero }) {
  const { t } = useTranslation();
  const abierta = p.estado === "pendiente" || p.estado === "fallo";
  const nota = NOTA_ESTADO[p.estado];
  const [comparar, setComparar] = useState(false);
  return (
    <div className="ing-propuesta" data-propuesta={p.id} data-estado={p.estado}>
      <strong>{t("ingeniero.propuesta.cambioEn", { campo: p.titulo || p.campo })}</strong>
      {p.porque && <p>{p.porque}</p>}
      {p.campo === "documento" ? (
        <>
          <span className="ing-rotulo">{t("ingeniero.propuesta.contenidoNuevo")}</span>
          <TextoLargo texto={p.despues} />
        </>
      ) : (
        <div className="ing-diferencia">
          <div>
            <span className="ing-rotulo">{t("ingeniero.propuesta.ahoraDice")}</span>
            <TextoLargo texto={p.antes} />
          </div>
          <div>
            <span className="ing-rotulo">{t("ingeniero.propuesta.quedaria")}</span>
            <TextoLargo texto={p.despues} />
          </div>
        </div>
      )}
      {nota && <p className="ing-nota-estado">{t(nota)}</p>}
      {p.estado === "aplicada" && p.reindexando && <p className="ing-nota">{t("ingeniero.propuesta.reindexando")}</p>}
      {comparar && p.estado === "pendiente" && <FormaComparar p={p} sesion={sesion} />}
      <div className="ing-acciones">
        {abierta && (
          <>
            <button type="button" className="primario" onClick={() => void sesion.aplicar(p.id)}>
              {t("ingeniero.propuesta.aplicar")}
            </button>
            <button type="button" onClick={() => sesion.descartar(p.id)}>
              {t("ingeniero.propuesta.descartar")}
            </button>
          </>
        )}
        {p.estado === "pendiente" && (
          <button type="button" aria-expanded={comparar} onClick={() => setComparar(!comparar)}>
            {t("ingeniero.comparar.abrir")}
          </button>
        )}
        {p.estado === "aplicada" && p.hayDeshacer && (
          <button type="button" onClick={() => void sesion.deshacer(p.id)}>
            {t("ingeniero.propuesta.restaurar")}
          </button>
        )}
        {p.estado === "aplicada" && p.versionId && (
          <>
            <button type="button" onClick={() => void sesion.descargar(p.versionId, "anterior")}>
              {t("ingeniero.version.bajarAnterior")}
            </button>
            <button type="button" onClick={() => void sesion.descargar(p.versionId, "nueva")}>
              {t("ingeniero.version.bajarNueva")}
            </button>
          </>
        )}
        {p.estado === "aplicada" && !p.versionId && p.campo === "documento" && (
          <button type="button" onClick={() => void sesion.descargar(null, null, p.documento)}>
            {t("ingeniero.propuesta.bajarDocumento")}
          </button>
        )}
      </div>
    </div>
  );
}

function VistaContradiccion(props: {
  readonly o: Ocurrencia;
  readonly pensando: boolean;
  readonly sesion: SesionIngeniero;
  readonly alEscribir: () => void;
}) {
  const { o, pensando, sesion } = props;
  const { t } = useTranslation();
  const [reabierta, setReabierta] = useState(false);
  const respondible = o.estado === "pendiente" || reabierta;
  return (
    <div className="ing-contradiccion" data-contradiccion={o.id} data-estado={o.estado}>
      <strong>{tituloContradiccion(o.contradiccion)}</strong>
      <p>{o.contradiccion.detalle}</p>
      <span className="ing-insignia">{t(`ingeniero.contradicciones.estado.${o.estado}`)}</span>
      {respondible && (
        <div className="ing-acciones">
          {o.contradiccion.fuentes.map((f) => (
            <button
              key={f}
              type="button"
              disabled={pensando}
              onClick={() => void sesion.responderContradiccion(o, "elegida", f)}
            >
              {t("ingeniero.contradicciones.valida", { fuente: f })}
            </button>
          ))}
          <button type="button" disabled={pensando} onClick={() => sesion.marcarContradiccion(o, true)}>
            {t("ingeniero.contradicciones.ninguna")}
          </button>
          <button
            type="button"
            disabled={pensando}
            onClick={() => {
              sesion.marcarContradiccion(o);
              props.alEscribir();
            }}
          >
            {t("ingeniero.contradicciones.escribir")}
          </button>
          <button type="button" disabled={pensando} onClick={() => void sesion.responderContradiccion(o, "descartada")}>
            {t("ingeniero.contradicciones.descartar")}
          </button>
          {pensando && <p className="ing-nota">{t("ingeniero.contradicciones.esperar")}</p>}
        </div>
      )}
      {!respondible && (o.estado === "respondida" || o.estado === "descartada") && (
        <button type="button" className="ing-enlace" onClick={() => setReabierta(true)}>
          {t("ingeniero.contradicciones.deNuevo")}
        </button>
      )}
    </div>
  );
}

/** "Otra respuesta": a field that answers with its text on Enter and closes on Escape; its state lives in the box. */
function OtraRespuesta(props: {
  readonly cuadro: EstadoCuadro;
  readonly pensando: boolean;
  readonly cambiar: (c: EstadoCuadro) => void;
  readonly responder: (texto: string) => void;
}) {
  const { cuadro, pensando, cambiar, responder } = props;
  const { t } = useTranslation();
  if (!cuadro.conOtra) {
    return (
      <button
        type="button"
        className="ing-enlace"
        disabled={pensando}
        onClick={() => cambiar({ ...cuadro, conOtra: true })}
      >
        {t("ingeniero.preguntas.otra")}
      </button>
    );
  }
  return (
    <textarea
      value={cuadro.otra}
      maxLength={4000}
      rows={2}
      aria-label={t("ingeniero.preguntas.otra")}
      onChange={(ev) => cambiar({ ...cuadro, otra: ev.target.value })}
      onKeyDown={(ev) => {
        if (ev.key === "Escape") {
          ev.stopPropagation();
          cambiar({ ...cuadro, conOtra: false });
        } else if (ev.key === "Enter" && !ev.shiftKey && !ev.nativeEvent.isComposing) {
          ev.preventDefault();
          if (!pensando && cuadro.otra.trim() !== "") responder(cuadro.otra.trim());
        }
      }}
    />
  );
}

function CajaPreguntas(props: {
  readonly turno: Turno;
  readonly respuesta: Turno | undefined;
  readonly cuadro: EstadoCuadro;
  readonly pensando: boolean;
  readonly sesion: SesionIngeniero;
}) {
  const { turno, respuesta, cuadro, pensando, sesion } = props;
  const { t } = useTranslation();
  const preguntas = turno.preguntas ?? [];
  if (respuesta) {
    return (
      <div className="ing-preguntas" data-preguntas="respondida">
        <span className="ing-insignia">{t("ingeniero.preguntas.respondida")}</span>
        {respuesta.respuestas ? (
          respuesta.respuestas.map((r, i) => <p key={i}>{t("ingeniero.preguntas.elegiste", { respuesta: r })}</p>)
        ) : (
          <p>{t("ingeniero.preguntas.escribiendo")}</p>
        )}
      </div>
    );
  }
  const paso = Math.min(cuadro.paso, preguntas.length - 1);
  const actual = preguntas[paso];
  if (!actual) return null;
  const clave = clavePreguntas(turno.id);
  const cambiar = (c: EstadoCuadro) => sesion.cambiarCuadro(clave, c);
  const elegir = (opcion: number | null, texto: string) => void sesion.elegirRespuesta(turno.id, { opcion, texto });
  const elegida = cuadro.elegidas[paso];
  return (
    <div className="ing-preguntas" data-preguntas="pendiente">
      <span className="ing-insignia">{t("ingeniero.preguntas.pendiente")}</span>
      {preguntas.length > 1 && (
        <p className="ing-nota">{t("ingeniero.preguntas.paso", { paso: paso + 1, total: preguntas.length })}</p>
      )}
      <strong>{actual.pregunta}</strong>
      <div className="ing-opciones">
        {actual.opciones.map((o, i) => (
          <button
            key={i}
            type="button"
            disabled={pensando}
            aria-pressed={elegida?.opcion === i}
            onClick={() => elegir(i, o.titulo)}
          >
            <strong>{o.titulo}</strong>
            {o.detalle && <span>{o.detalle}</span>}
          </button>
        ))}
      </div>
      <OtraRespuesta cuadro={cuadro} pensando={pensando} cambiar={cambiar} responder={(x) => elegir(null, x)} />
      {paso > 0 && (
        <button
          type="button"
          className="ing-enlace"
          onClick={() => cambiar({ ...cuadro, paso: paso - 1, conOtra: false, otra: "" })}
        >
          {t("ingeniero.preguntas.volver")}
        </button>
      )}
    </div>
  );
}

function OfertaPrueba(props: {
  readonly turno: Turno;
  readonly despues: readonly Turno[];
  readonly cuadro: EstadoCuadro;
  readonly pensando: boolean;
  readonly sesion: SesionIngeniero;
}) {
  const { turno, despues, cuadro, pensando, sesion } = props;
  const { t } = useTranslation();
  const abiertas = (turno.propuestas ?? []).some((p) => p.estado === "pendiente" || p.estado === "fallo");
  const respuesta = despues.find((x) => !x.delIngeniero && x.respondePreguntas === turno.id);
  if (respuesta || !abiertas) return null;
  if (cuadro.elegidas[0]?.opcion === 1) {
    return (
      <button
        type="button"
        className="ing-enlace"
        disabled={pensando}
        onClick={() => void sesion.aceptarPrueba(turno.id)}
      >
        {t("ingeniero.oferta.probarAhora")}
      </button>
    );
  }
  return (
    <div className="ing-oferta" data-oferta="">
      <strong>{t("ingeniero.oferta.pregunta")}</strong>
      <p className="ing-nota">{t("ingeniero.probarSugerencia.tarda")}</p>
      <div className="ing-acciones">
        <button
          type="button"
          className="primario"
          disabled={pensando}
          onClick={() => void sesion.aceptarPrueba(turno.id)}
        >
          {t("ingeniero.oferta.si")}
        </button>
        <button type="button" onClick={() => sesion.rechazarPrueba(turno.id)}>
          {t("ingeniero.oferta.no")}
        </button>
      </div>
      <OtraRespuesta
        cuadro={cuadro}
        pensando={pensando}
        cambiar={(c) => sesion.cambiarCuadro(claveOferta(turno.id), c)}
        responder={(x) => void sesion.responderOferta(turno.id, x)}
      />
    </div>
  );
}

interface Caso {
  readonly tipo?: string;
  readonly mensaje?: string;
  readonly espera?: string;
  readonly antes?: string;
  readonly antes_deriva?: boolean;
  readonly despues?: string;
  readonly despues_deriva?: boolean;
}

function ResultadoPrueba({ prueba }: { readonly prueba: NonNullable<Turno["prueba"]> }) {
  const { t } = useTranslation();
  const veredicto =
    prueba.cumple === true
      ? "ingeniero.prueba.cumple"
      : prueba.cumple === false
        ? "ingeniero.prueba.noCumple"
        : "ingeniero.prueba.sinVeredicto";
  return (
    <div className="ing-prueba" data-prueba="">
      <strong>{t("ingeniero.prueba.titulo")}</strong>
      {(prueba.casos as readonly Caso[]).map((c, i) => (
        <div key={i} className="ing-caso">
          <span className="ing-rotulo">
            {c.tipo === "origen" ? t("ingeniero.prueba.casoPedido") : t("ingeniero.prueba.casoContrario")}
          </span>
          <p>{t("ingeniero.prueba.mensaje", { mensaje: c.mensaje ?? "" })}</p>
          {c.espera && <p className="ing-nota">{c.espera}</p>}
          <span className="ing-rotulo">{t("ingeniero.prueba.hoy")}</span>
          <RespuestaSimulada texto={c.antes} deriva={c.antes_deriva === true} />
          <span className="ing-rotulo">{t("ingeniero.prueba.conCambio")}</span>
          <RespuestaSimulada texto={c.despues} deriva={c.despues_deriva === true} />
        </div>
      ))}
      <p className="ing-veredicto">{t(veredicto)}</p>
    </div>
  );
}

export function VistaTurnos(props: {
  readonly e: EstadoSesion;
  readonly sesion: SesionIngeniero;
  readonly alEscribir: () => void;
}) {
  const { e, sesion } = props;
  const { t } = useTranslation();
  const pensando = e.fase === "pensando";
  const ocurrencias = estadosContradicciones(e.turnos, pensando);
  let ultimoPropio = e.turnos.length - 1;
  while (ultimoPropio >= 0 && e.turnos[ultimoPropio]?.delIngeniero) ultimoPropio--;
  return (
    <>
      {e.turnos.map((turno, i) => {
        if (!turno.delIngeniero) {
          const r = turno.responde;
          return (
            <div key={turno.id} className="ing-turno ing-propio" data-turno="propio" data-espera={turno.espera}>
              {r && (
                <span className="ing-rotulo">
                  {t(
                    r.accion === "descartada"
                      ? "ingeniero.contradicciones.descartadaPara"
                      : "ingeniero.contradicciones.respuestaPara",
                    { tema: r.titulo || t("ingeniero.contradicciones.sinTitulo") },
                  )}
                </span>
              )}
              <p className="ing-texto">{turno.texto}</p>
              <ImagenesEnviadas adjuntos={sesion.adjuntosDe(turno.id)} />
              {(turno.adjuntos?.length ?? 0) > 0 && <p className="ing-nota">📎 {turno.adjuntos?.join(", ")}</p>}
              {turno.espera === "fallo" && (
                <div className="ing-fallo" role="alert">
                  <p>{t(turno.motivo ?? "ingeniero.error.generico")}</p>
                  <p className="ing-nota">{t("ingeniero.guardado.noSePerdio")}</p>
                  <button type="button" disabled={pensando} onClick={() => void sesion.reintentar(turno.id)}>
                    {t("ingeniero.reintentar")}
                  </button>
                </div>
              )}
              {pensando && i === ultimoPropio && turno.espera === "trabajando" && (
                <button type="button" className="ing-enlace" onClick={() => sesion.detener()}>
                  {t("ingeniero.editar")}
                </button>
              )}
            </div>
          );
        }
        const propuestas = turno.propuestas ?? [];
        const pendientesTurno = propuestas.filter((p) => p.estado === "pendiente" || p.estado === "fallo");
        const despues = e.turnos.slice(i + 1);
        return (
          <div key={turno.id} className="ing-turno ing-ingeniero" data-turno="ingeniero">
            <p className="ing-texto">{turno.texto}</p>
            {(turno.leidos?.length ?? 0) > 0 && (
              <p className="ing-nota">{t("ingeniero.revise", { documentos: turno.leidos?.join(", ") })}</p>
            )}
            {turno.incompleto && <p className="ing-nota">{t("ingeniero.parcial")}</p>}
            {(turno.sinLeer?.length ?? 0) > 0 && (
              <p className="ing-nota">{t("ingeniero.sinLeer", { documentos: turno.sinLeer?.join(", ") })}</p>
            )}
            {ocurrencias
              .filter((o) => o.turnoId === turno.id)
              .map((o) => (
                <VistaContradiccion
                  key={o.id}
                  o={o}
                  pensando={pensando}
                  sesion={sesion}
                  alEscribir={props.alEscribir}
                />
              ))}
            {propuestas.map((p) => (
              <VistaPropuesta key={p.id} p={p} sesion={sesion} />
            ))}
            {pendientesTurno.length > 1 && (
              <button type="button" className="primario" onClick={() => void sesion.aplicar(null, turno.id)}>
                {t("ingeniero.propuesta.aplicarTodas", { cantidad: pendientesTurno.length })}
              </button>
            )}
            {(turno.preguntas?.length ?? 0) > 0 && (
              <CajaPreguntas
                turno={turno}
                respuesta={despues.find((x) => !x.delIngeniero && x.respondePreguntas === turno.id)}
                cuadro={e.cuadros[clavePreguntas(turno.id)] ?? CUADRO_VACIO}
                pensando={pensando}
                sesion={sesion}
              />
            )}
            {propuestas.length > 0 && (
              <OfertaPrueba
                turno={turno}
                despues={despues}
                cuadro={e.cuadros[claveOferta(turno.id)] ?? CUADRO_VACIO}
                pensando={pensando}
                sesion={sesion}
              />
            )}
            {turno.prueba && <ResultadoPrueba prueba={turno.prueba} />}
          </div>
        );
      })}
    </>
  );
}
