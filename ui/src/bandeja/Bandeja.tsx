// The inbox: the conversation list, the open conversation with its header, thread and composer, and the contact
// card, which the owner can fold away.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";

import type { Ficha } from "../datos/contactos";
import type { Cabecera } from "../datos/conversacionesAcciones";
import type { DecisionAmbiguo } from "../datos/envioGuardado";
import type { Envio, Mensaje } from "../datos/mensajes";
import type { Oyente } from "../datos/bandejaBus";
import { filaConTransicion } from "../datos/conversacionesLista";
import type { Escuchar } from "../datos/nucleo";
import { usePuertos } from "../datos/puertos";
import { useMarco } from "../marco/contexto";
import { useApertura } from "./apertura";
import { ProveedorBorradores, useBorradorDe } from "./borradores/Borradores";
import { CabeceraConversacion } from "./cabecera/CabeceraConversacion";
import { FichaContacto, type EstadoFicha } from "./cabecera/FichaContacto";
import { fichaAbiertaGuardada, guardarFichaAbierta } from "./cabecera/ordenFicha";
import { BotonArchivo } from "./cabecera/BotonArchivo";
import { BurbujasOptimistas } from "./compositor/BurbujasOptimistas";
import { Compositor } from "./compositor/Compositor";
import type { Entregas } from "./compositor/entregas";
import { useCompositor, type AvisosEnvio } from "./compositor/useCompositor";
import { BandaAutomatica } from "./automatico/BandaAutomatica";
import { useBandaAutomatica } from "./automatico/useBandaAutomatica";
import { Dialogo } from "../marco/Dialogo";
import { almacenDelNavegador } from "../navegador";
import { GestorEtiquetas } from "./etiquetas/GestorEtiquetas";
import { SelectorEtiquetas } from "./etiquetas/SelectorEtiquetas";
import { AvisosRecepcion } from "./recepcion/AvisosRecepcion";
import { muestraPista } from "./recepcion/pasos";
import { PistaInicio } from "./recepcion/PistaInicio";
import { useInicio } from "./recepcion/useInicio";
import { BarraReenvio, ResumenReenvio } from "./reenvio/BarraReenvio";
import { DialogoReenvio } from "./reenvio/DialogoReenvio";
import { useSeleccionReenvio } from "./reenvio/useSeleccionReenvio";
import { useGuardiaVoz } from "./voz/GuardiaVoz";
import { puertoCatalogoDe } from "./etiquetas/useCatalogoEtiquetas";
import { puertoDeConversacion } from "./etiquetas/useEtiquetasConversacion";
import { BotonProcesoPensamiento } from "./hilo/Cerebro";
import { Hilo, type ControlHilo } from "./hilo/Hilo";
import type { ControlPanel } from "./lista/PanelConversaciones";
import { inerte } from "./inerte";
import { crearArchivoLocal } from "../datos/archivoLocal";
import { claveFilaNube, destinoCrm, esClaveNube, leerClaveNube, repartirIds } from "../nube/unificada";
import { ListaUnificada, type PublicadoLista } from "./lista/ListaUnificada";
import type { ArchivoNube, LadoNube } from "./lista/useListaUnificada";
import { envolverIaGeneral } from "../nube/iaGeneral";
import { InterruptorIaGeneral } from "./nube/InterruptorIaGeneral";
import { ListaNube } from "./nube/ListaNube";
import { PanelNube } from "./nube/PanelNube";
import { usePanelNube } from "./nube/usePanelNube";
import { serviciosBandeja, type ServiciosBandeja } from "./servicios";

import "./bandeja.css";

const SIN_PUBLICAR: PublicadoLista = {
  archivoNoDisponible: false,
  archivoLeido: false,
  filasNube: [],
  marcas: [],
  conversacionDe: () => null,
};

export interface PropsBandeja {
  /** The core's events; the inbox's live updates come through them. */
  readonly escuchar: Escuchar | null;
}

interface FichaLeida {
  readonly id: string;
  readonly ficha: Ficha | null;
  readonly fallo: boolean;
  readonly errorGuardar: boolean;
}

export function Bandeja(props: PropsBandeja) {
  const puertos = usePuertos();
  const { t } = useTranslation();
  const { escuchar } = props;
  const ventana = useMemo(
    () =>
      puertos && escuchar
        ? { escuchar, mostrar: () => puertos.invocar("plugin:window|show", { label: "main" }) }
        : null,
    [puertos, escuchar],
  );
  if (!puertos) return <p className="marco-cargando">{t("inbox.lista.cargando")}</p>;
  const servicios = serviciosBandeja(puertos, props.escuchar);
  return (
    <ProveedorBorradores puerto={servicios.borradores} ventana={ventana}>
      <Columnas servicios={servicios} />
    </ProveedorBorradores>
  );
}

function Columnas({ servicios }: { readonly servicios: ServiciosBandeja }) {
  const { t } = useTranslation();
  const { bandeja, puertos, optimista, entregas, bus } = servicios;
  const panel = useRef<ControlPanel>(null);
  const hilo = useRef<ControlHilo>(null);
  const { apertura, abrir, releer, cerrar } = useApertura(bandeja.puertoInbox);
  const guardiaVoz = useGuardiaVoz();
  const [fichaAbierta, setFichaAbierta] = useState(fichaAbiertaGuardada);
  const [leida, setLeida] = useState<FichaLeida | null>(null);
  // The reasoning view's mode belongs to the conversation it was turned on in.
  const [analisisEn, setAnalisisEn] = useState<string | null>(null);
  const [enfoque, setEnfoque] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const marco = useMarco();
  const pedidoCrm = marco?.pedidoCrm ?? null;
  // The cloud side runs while the inbox area is open; its pane replaces the local one while a cloud row is chosen.
  const nube = usePanelNube(puertos);
  const [paneNube, setPaneNube] = useState(false);
  const [ambigua, setAmbigua] = useState(false);
  const abiertaNube = paneNube ? (nube.modelo.nube?.abierta ?? null) : null;
  const listaNube = nube.modelo.nube?.lista;
  const { seguidor } = nube;
  const lado = useMemo((): Omit<LadoNube, "agenteLocalId"> | null => {
    if (!seguidor || nube.modelo.instalacion.tipo !== "con" || listaNube?.tipo !== "listo") return null;
    return {
      institucion: nube.modelo.instalacion.institucion,
      filas: listaNube.filas,
      marcarVisto: (id, vista) => seguidor.marcarVisto(id, vista),
      cambiarAutomatico: (id, automatic) => seguidor.cambiarAutomatico(id, automatic),
      refrescar: () => seguidor.refrescar(),
      descartarAvisoArchivo: () => seguidor.descartarAvisoArchivo(),
    };
  }, [seguidor, nube.modelo.instalacion, listaNube]);
  const archivoNube = useMemo(
    (): ArchivoNube => ({
      listarArchivadas: async () => crearArchivoLocal(await puertos.baseMigrada()).listarArchivadas(),
      archivar: async (canal, id, c) => crearArchivoLocal(await puertos.baseMigrada()).archivar(canal, id, c),
      desarchivar: async (canal, id) => crearArchivoLocal(await puertos.baseMigrada()).desarchivar(canal, id),
    }),
    [puertos],
  );
  const [unificada, setUnificada] = useState<PublicadoLista>(SIN_PUBLICAR);
  const abrirNube = (clave: string) => {
    const [r] = repartirIds([clave], unificada.filasNube, unificada.marcas);
    if (!r || r.tipo !== "nube") {
      setAmbigua(true);
      return;
    }
    setAmbigua(false);
    const c = unificada.conversacionDe(clave);
    if (!seguidor || !c) return;
    const abierta = seguidor.estado.abierta;
    if (abierta && abierta.id === r.id && (abierta.channel ?? "web") !== r.canal) seguidor.cerrar();
    setPaneNube(true);
    const viva = lado?.filas.some((f) => f.id === r.id && (f.channel ?? "web") === r.canal) ?? false;
    void (viva ? seguidor.abrir(r.id) : seguidor.abrirArchivada(c.fila));
  };
  const avisoArchivo = nube.modelo.nube?.avisoArchivo ?? null;
  // A CRM request for a cloud channel waits for the cloud list and the archive, so that the channel is known.
  // The request is an outside event: it is handled once, by the selection handlers as they are at that moment.
  const crmAtendido = useRef(0);
  const seleccionar = useRef({ abrirNube, cerrarNube: () => setPaneNube(false) });
  useEffect(() => {
    seleccionar.current = { abrirNube, cerrarNube: () => setPaneNube(false) };
  });
  const { archivoLeido, filasNube, marcas } = unificada;
  useEffect(() => {
    if (!pedidoCrm || crmAtendido.current === pedidoCrm.n) return;
    if (pedidoCrm.canal === "whatsapp") {
      crmAtendido.current = pedidoCrm.n;
      seleccionar.current.cerrarNube();
      abrir(pedidoCrm.conversacionId);
      return;
    }
    if (!lado || !archivoLeido) return;
    crmAtendido.current = pedidoCrm.n;
    const d = destinoCrm(pedidoCrm.canal, pedidoCrm.conversacionId, filasNube, marcas);
    if ("clave" in d) seleccionar.current.abrirNube(d.clave);
  }, [pedidoCrm, abrir, lado, archivoLeido, filasNube, marcas]);
  const iaGeneral = useMemo(() => envolverIaGeneral(bandeja.puertoIaGlobal), [bandeja.puertoIaGlobal]);

  const abiertaId = apertura.fase === "vacio" ? null : apertura.id;
  const analisis = abiertaId !== null && analisisEn === abiertaId;
  const conversacion: Cabecera | null = apertura.fase === "abierta" ? apertura.conversacion : null;
  const deEsta = leida && leida.id === abiertaId ? leida : null;
  const estadoFicha: EstadoFicha = !abiertaId
    ? { fase: "sin-conversacion" }
    : deEsta
      ? { fase: "lista", ficha: deEsta.ficha, fallo: deEsta.fallo }
      : { fase: "leyendo" };

  // The open WhatsApp customer's profile picture, through the page's cache; one that fails to load is forgotten and
  // the initial shows until the conversation is opened again.
  const { puertoLista } = bandeja;
  const jidConFoto = conversacion?.canal === "whatsapp" ? conversacion.jid : null;
  const [foto, setFoto] = useState<{ jid: string; url: string } | null>(null);
  useEffect(() => {
    if (!jidConFoto) return;
    let vigente = true;
    void puertoLista.fotoPerfil(jidConFoto).then((url) => {
      if (vigente && url) setFoto({ jid: jidConFoto, url });
    });
    return () => {
      vigente = false;
    };
  }, [jidConFoto, puertoLista]);
  const fotoAbierta = foto && foto.jid === jidConFoto ? foto.url : null;
  const fotoFallida = useCallback(() => {
    if (!jidConFoto) return;
    puertoLista.olvidarFoto(jidConFoto);
    setFoto(null);
  }, [jidConFoto, puertoLista]);

  // The bubbles' actions on a saved send: the thread shows the outbox row as it now is, or the failure.
  const { puertoEnvio } = bandeja;
  const alEnvio = useCallback((m: Mensaje, cambio: Promise<Envio>) => {
    cambio.then(
      (envio) => hilo.current?.actualizarEnvio(m.id, envio),
      (fallo: unknown) => hilo.current?.avisarFalloEnvio(fallo, "envio"),
    );
  }, []);
  const reintentarEnvio = useCallback((m: Mensaje) => alEnvio(m, puertoEnvio.reintentar(m.id)), [alEnvio, puertoEnvio]);
  const resolverAmbiguo = useCallback(
    (m: Mensaje, decision: DecisionAmbiguo) => alEnvio(m, puertoEnvio.resolverAmbiguo(m.id, decision)),
    [alEnvio, puertoEnvio],
  );

  // The frame's search shortcut reaches the list pane while the inbox is shown.
  const registrarBusqueda = marco?.registrarBusqueda;
  useEffect(() => registrarBusqueda?.(() => panel.current?.buscar()), [registrarBusqueda]);

  // Opening marked the conversation read in the store; the list row follows once the open succeeded.
  const abiertaConExito = apertura.fase === "abierta" ? apertura.id : null;
  useEffect(() => {
    if (abiertaConExito) panel.current?.abierta(abiertaConExito);
  }, [abiertaConExito]);

  // ---- whether the WhatsApp channel receives
  const irAVincular = marco?.irAVincular;
  const recepcion = useMemo(
    () => ({
      leer: () => puertos.invocar("dulvo_transporte_estado"),
      recuperar: () => puertos.invocar("dulvo_canal_recuperar"),
      irAVincular,
    }),
    [puertos, irAVincular],
  );

  // ---- the first-run hint, read again when the list or a send may have changed what it says
  const registrarFalloInicio = useCallback(
    (fallo: unknown) => puertos.registrarFallo("inbox_onboarding", fallo),
    [puertos],
  );
  const inicio = useInicio(bandeja.puertoOnboarding, registrarFalloInicio);
  const { revalidar } = inicio;
  const [listaVacia, setListaVacia] = useState(false);
  const cargasLista = useRef(0);
  const alCargarLista = useCallback(
    (filas: number) => {
      setListaVacia(filas === 0);
      if (cargasLista.current++ > 0) revalidar();
    },
    [revalidar],
  );
  const almacen = useMemo(() => almacenDelNavegador(), []);

  // ---- the contact card of the open conversation; an older answer is dropped
  useEffect(() => {
    if (!abiertaId) return;
    let vigente = true;
    bandeja.puertoFicha.leer(abiertaId).then(
      (ficha) => vigente && setLeida({ id: abiertaId, ficha, fallo: false, errorGuardar: false }),
      (fallo: unknown) => {
        puertos.registrarFallo("inbox_ficha", fallo);
        if (vigente) setLeida({ id: abiertaId, ficha: null, fallo: true, errorGuardar: false });
      },
    );
    return () => {
      vigente = false;
    };
  }, [abiertaId, bandeja, puertos]);

  const errorGuardar = useCallback(
    (id: string) => setLeida((l) => (l && l.id === id ? { ...l, errorGuardar: true } : l)),
    [],
  );
  const tomarFicha = useCallback(
    (id: string, ficha: Ficha | null) => {
      if (!ficha) {
        errorGuardar(id);
        return false;
      }
      setLeida({ id, ficha, fallo: false, errorGuardar: false });
      releer();
      return true;
    },
    [releer, errorGuardar],
  );
  const guardarEnFicha = useCallback(
    async (id: string, hacer: () => Promise<Ficha | null>) => {
      try {
        return tomarFicha(id, await hacer());
      } catch (fallo) {
        puertos.registrarFallo("inbox_ficha", fallo);
        errorGuardar(id);
        return false;
      }
    },
    [puertos, tomarFicha, errorGuardar],
  );

  // ---- automatic mode: while the AI answers, the composer steps aside
  const { invocar } = puertos;
  const nuevoEn = useCallback(
    (id: string, oyente: () => void) =>
      bus.suscribirMensajes((e) => {
        if (e.tipo === "mensaje_nuevo" && e.conversacionId === id) oyente();
      }),
    [bus],
  );
  const cambiosLista = useCallback(
    (oyente: () => void) => panel.current?.suscribirCambios(oyente) ?? (() => undefined),
    [],
  );
  const banda = useBandaAutomatica({
    puerto: bandeja.puertoAutomatico,
    conversacionId: conversacion?.id ?? null,
    cancelarMotor: (conversacionId) => invocar("dulvo_motor_cancelar", { conversacionId }),
    alCambiar: () => panel.current?.refrescar(),
    alTomar: () => setEnfoque((n) => n + 1),
    suscribirNuevo: nuevoEn,
    suscribirLista: cambiosLista,
  });
  const iaActiva = conversacion !== null && banda.iaContesta;
  const tagsConversacion = useMemo(() => puertoDeConversacion(bandeja.puertoTags), [bandeja]);
  // The manager shows the catalogue of the open conversation's agent, else of the list's first agent.
  const [gestor, setGestor] = useState<{ readonly agenteId: string } | null>(null);
  const abrirGestor = useCallback(() => {
    const abierto = conversacion?.agenteId;
    void (abierto ? Promise.resolve(abierto) : puertoLista.agentes().then((a) => a[0]?.id)).then(
      (agenteId) => {
        if (agenteId) setGestor({ agenteId });
      },
      (fallo: unknown) => puertos.registrarFallo("inbox_etiquetas", fallo),
    );
  }, [conversacion, puertoLista, puertos, setGestor]);
  const catalogoGestor = useMemo(
    () => (gestor ? puertoCatalogoDe(bandeja.puertoTags, gestor.agenteId) : null),
    [bandeja, gestor],
  );

  // ---- forwarding, from a WhatsApp conversation to others of its agent
  const reenvio = useSeleccionReenvio(abiertaId);
  const registrarFalloReenvio = useCallback(
    (fallo: unknown) => puertos.registrarFallo("inbox_reenvio", fallo),
    [puertos],
  );
  const terminarReenvio = reenvio.terminar;
  const alReenviar = useCallback(
    (r: Parameters<typeof terminarReenvio>[0]) => {
      terminarReenvio(r);
      panel.current?.refrescar();
    },
    [terminarReenvio],
  );

  // ---- sending
  const avisos = useMemo<AvisosEnvio>(
    () => ({
      alIntentar: (conversacionId, texto, citaId, mime) => optimista.pintar(conversacionId, texto, citaId, mime),
      // The confirmation goes to the conversation the send was started in, wherever the owner is now.
      alConfirmar: (localId, mensaje) => {
        const conversacionId = optimista.conversacionDe(localId);
        if (conversacionId) {
          entregas.entregar(conversacionId, { clase: "nuevo", mensaje });
          // The list places the conversation as if a message had come in.
          void puertos
            .baseMigrada()
            .then((base) => filaConTransicion(base, conversacionId, mensaje.orden))
            .then((fila) => {
              if (fila) panel.current?.selectNewConversation(fila);
            })
            .catch(() => undefined);
        }
        optimista.reconciliar(localId);
        revalidar();
      },
      alRechazar: (localId, error) => optimista.rechazar(localId, error),
    }),
    [optimista, entregas, puertos, revalidar],
  );
  const compositor = useCompositor({
    conversacionId: conversacion?.canal === "whatsapp" ? conversacion.id : null,
    agenteId: conversacion?.agenteId ?? null,
    enviar: servicios.enviar,
    avisos,
    registrarFallo: (d) => puertos.registrarFallo("inbox_enviar", d),
  });

  const alternarFicha = () => {
    const nueva = !fichaAbierta;
    setFichaAbierta(nueva);
    guardarFichaAbierta(nueva);
  };

  const alMenu = (e: MouseEvent) => {
    if ((e.target as HTMLElement).closest(".hilo-burbuja, [data-optimista]")) return;
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY });
  };

  const borradorDe = useBorradorDe();
  const suscribirMensajes = useCallback((o: Oyente) => bus.suscribirMensajes(o), [bus]);
  const suscribirHilo = useCallback(
    (oyente: Parameters<Entregas["suscribir"]>[1]) =>
      abiertaId ? entregas.suscribir(abiertaId, oyente) : () => undefined,
    [entregas, abiertaId],
  );
  const ficha = estadoFicha.fase === "lista" ? estadoFicha.ficha : null;
  const optimistas = useSyncExternalStore(optimista.suscribir, () => optimista.de(abiertaId ?? ""));
  const observacion = (ficha?.observacion ?? "").trim();

  return (
    <div
      className="bandeja"
      data-bandeja=""
      data-ficha-abierta={fichaAbierta ? "si" : "no"}
      data-panel={abiertaNube ? "nube" : "local"}
    >
      <div className="bandeja-lista">
        <InterruptorIaGeneral puerto={iaGeneral} />
        <AvisosRecepcion puerto={recepcion} almacen={almacen} />
        {unificada.archivoNoDisponible && <p className="nube-aviso">{t("inbox.archivo.noDisponible")}</p>}
        {(ambigua || avisoArchivo?.tipo === "canal_ambiguo") && (
          <p className="nube-aviso" role="alert">
            {t("inbox.archivo.canalAmbiguo")}
          </p>
        )}
        {avisoArchivo?.tipo === "historial_no_verificado" && (
          <p className="nube-aviso">{t("inbox.archivo.historialNoVerificado")}</p>
        )}
        {guardiaVoz.dialogo}
        <ListaUnificada
          puertoLista={bandeja.puertoLista}
          lado={lado}
          archivo={archivoNube}
          alPublicar={setUnificada}
          control={panel}
          seleccionada={abiertaNube ? claveFilaNube(abiertaNube.channel ?? "web", abiertaNube.id) : abiertaId}
          alSeleccionar={(id) => {
            if (esClaveNube(id) && leerClaveNube(id)) {
              abrirNube(id);
              return;
            }
            setAmbigua(false);
            setPaneNube(false);
            if (id === abiertaId) abrir(id);
            else guardiaVoz.guardia.pasar(() => abrir(id));
          }}
          suscribirMensajes={suscribirMensajes}
          borradorDe={borradorDe}
          cerrarHiloActivo={() => {
            if (!abiertaNube) return cerrar();
            seguidor?.cerrar();
            setPaneNube(false);
          }}
          gestionarEtiquetas={abrirGestor}
          alCargar={alCargarLista}
        />
        <ListaNube
          modelo={nube.modelo}
          ocultarFilas
          seleccionada={abiertaNube?.id ?? null}
          alSeleccionar={(c) => abrirNube(claveFilaNube(c.channel ?? "web", c.id))}
          alRefrescar={() => void nube.seguidor?.refrescar()}
        />
        {catalogoGestor && (
          <Dialogo titulo={t("inbox.tags.titulo")} alCerrar={() => setGestor(null)}>
            <GestorEtiquetas
              puerto={catalogoGestor}
              alCambiar={() => panel.current?.refrescar()}
              registrarFallo={(fallo) => puertos.registrarFallo("inbox_etiquetas", fallo)}
            />
          </Dialogo>
        )}
      </div>
      <section className="bandeja-hilo" data-fase={apertura.fase}>
        {apertura.fase !== "abierta" ? (
          <div className="bandeja-vacia">
            {apertura.fase === "ausente" ? (
              <p role="alert">{t("inbox.shell.ausente")}</p>
            ) : apertura.fase === "error" ? (
              <p role="alert">{t("inbox.shell.errorAbrir", { detalle: t("comun.errorDetalleSeguro") })}</p>
            ) : apertura.fase === "abriendo" ? (
              <p>{t("inbox.shell.abriendo")}</p>
            ) : muestraPista(inicio.estado, listaVacia) ? (
              <PistaInicio estado={inicio.estado} revisar={inicio.revisar} />
            ) : (
              <p>{t("inbox.shell.vacio")}</p>
            )}
          </div>
        ) : (
          <>
            <CabeceraConversacion
              conversacion={apertura.conversacion}
              foto={fotoAbierta}
              alFallarFoto={fotoFallida}
              ficha={ficha}
              fichaAbierta={fichaAbierta}
              alternarFicha={alternarFicha}
              renombrar={(nombre) =>
                guardarEnFicha(apertura.id, () => bandeja.puertoFicha.renombrar(apertura.id, nombre))
              }
              acciones={
                <>
                  <BotonArchivo panel={panel} conversacion={apertura.conversacion} />
                  <SelectorEtiquetas
                    key={apertura.id}
                    puerto={tagsConversacion}
                    conversacionId={apertura.id}
                    alCambiar={() => panel.current?.refrescar()}
                    registrarFallo={(fallo) => puertos.registrarFallo("inbox_etiquetas", fallo)}
                  />
                  <BotonProcesoPensamiento
                    activo={analisis}
                    alAlternar={() => setAnalisisEn(analisis ? null : abiertaId)}
                  />
                </>
              }
            />
            {observacion !== "" && <BandaObservacion key={apertura.id} texto={observacion} />}
            <div className="bandeja-transcripto" onContextMenu={alMenu}>
              <Hilo
                key={apertura.id}
                controlRef={hilo}
                reintentar={reintentarEnvio}
                resolverAmbiguo={resolverAmbiguo}
                guardarSticker={(m) => servicios.guardarSticker(m, (dia) => t("inbox.burbuja.stickerNombre", { dia }))}
                conversacionId={apertura.id}
                agenteId={apertura.conversacion.agenteId}
                jid={apertura.conversacion.jid}
                nombreContacto={apertura.conversacion.nombre}
                automatico={iaActiva}
                analisis={analisis}
                suscribir={suscribirHilo}
                citar={(m) => compositor.setReplyingTo({ id: m.id, texto: m.content })}
                citandoId={compositor.replyingTo?.id ?? null}
                reenvio={apertura.conversacion.canal === "whatsapp" ? reenvio : undefined}
                ultimoOptimista={optimistas.at(-1)?.localId ?? null}
                alFinal={(cargados) => (
                  <BurbujasOptimistas
                    optimista={optimista}
                    conversacionId={apertura.id}
                    cargados={cargados}
                    motivoRecuperar={compositor.motivoRecuperar}
                    recuperar={compositor.recuperar}
                  />
                )}
              />
            </div>
            {reenvio.resultado && <ResumenReenvio resultado={reenvio.resultado} />}
            <BandaAutomatica banda={banda} />
            {reenvio.activo && <BarraReenvio seleccion={reenvio} />}
            {apertura.conversacion.canal === "whatsapp" && (
              // Kept mounted under the forward bar, so what was being written is still there afterwards.
              <div
                className="bandeja-compositor"
                data-plegado={iaActiva ? "" : undefined}
                hidden={reenvio.activo}
                aria-hidden={iaActiva}
                {...inerte(iaActiva)}
              >
                <Compositor
                  estado={compositor}
                  iaActiva={iaActiva}
                  enfoque={enfoque}
                  atajos={servicios.atajos}
                  stickers={servicios.stickers}
                  ubicacion={servicios.ubicacion}
                  voz={servicios.voz}
                />
              </div>
            )}
            {reenvio.dialogo && (
              <DialogoReenvio
                puerto={bandeja.puertoReenvio}
                agenteId={apertura.conversacion.agenteId}
                conversacionOrigenId={apertura.id}
                mensajeIds={[...reenvio.seleccion]}
                alCerrar={reenvio.cerrarDialogo}
                alTerminar={alReenviar}
                registrarFallo={registrarFalloReenvio}
              />
            )}
            {menu && (
              <MenuHilo
                x={menu.x}
                y={menu.y}
                alCerrar={() => setMenu(null)}
                alCerrarChat={() => {
                  setMenu(null);
                  cerrar();
                }}
              />
            )}
          </>
        )}
      </section>
      {abiertaNube && nube.modelo.instalacion.tipo === "con" && nube.modelo.nube && (
        <section className="bandeja-hilo nube-seccion" data-version={nube.version}>
          <PanelNube
            institucion={nube.modelo.instalacion.institucion}
            fila={abiertaNube}
            hilo={nube.modelo.nube.hilo}
            envios={nube.envios}
            respondedor={nube.respondedor}
            entregas={nube.entregas}
            reacciones={nube.reacciones}
            tiktok={nube.tiktok}
            version={nube.version}
            panel={panel}
            atajos={servicios.atajos}
            alReintentar={() => void nube.seguidor?.abrir(abiertaNube.id)}
            alEnviado={(m) => nube.seguidor?.anotarEnviado(abiertaNube.id, m)}
          />
        </section>
      )}
      <FichaContacto
        estado={estadoFicha}
        abierta={fichaAbierta}
        errorGuardar={deEsta?.errorGuardar ?? false}
        acciones={{
          observar: (texto) =>
            abiertaId
              ? guardarEnFicha(abiertaId, () => bandeja.puertoFicha.observar(abiertaId, texto))
              : Promise.resolve(false),
          cargarFoto: async (foto) => {
            try {
              if (!abiertaId) return null;
              const r = await bandeja.puertoFicha.cargarFoto(abiertaId, foto);
              if (r.ok) tomarFicha(abiertaId, r.ficha);
              return r;
            } catch (fallo) {
              puertos.registrarFallo("inbox_ficha", fallo);
              return null;
            }
          },
          leerFoto: (f) => bandeja.puertoFicha.leerFoto(f).catch(() => null),
          fotoPerfil: fotoAbierta,
          alFallarFotoPerfil: fotoFallida,
        }}
      />
    </div>
  );
}

function BandaObservacion({ texto }: { readonly texto: string }) {
  const { t } = useTranslation();
  const [abierta, setAbierta] = useState(false);
  return (
    <div className="bandeja-observacion" data-abierta={abierta ? "" : undefined}>
      <strong>{t("inbox.ficha.observaciones")}</strong>
      <span>{texto}</span>
      <button
        type="button"
        aria-expanded={abierta}
        title={t(abierta ? "inbox.ficha.contraerObservacion" : "inbox.ficha.verObservacion")}
        aria-label={t(abierta ? "inbox.ficha.contraerObservacion" : "inbox.ficha.verObservacion")}
        onClick={() => setAbierta(!abierta)}
      >
        {abierta ? "▴" : "▾"}
      </button>
    </div>
  );
}

function MenuHilo({
  x,
  y,
  alCerrar,
  alCerrarChat,
}: {
  readonly x: number;
  readonly y: number;
  readonly alCerrar: () => void;
  readonly alCerrarChat: () => void;
}) {
  const { t } = useTranslation();
  useEffect(() => {
    const fuera = () => alCerrar();
    const tecla = (e: KeyboardEvent) => e.key === "Escape" && alCerrar();
    window.addEventListener("click", fuera);
    window.addEventListener("keydown", tecla);
    return () => {
      window.removeEventListener("click", fuera);
      window.removeEventListener("keydown", tecla);
    };
  }, [alCerrar]);
  return (
    <div className="bandeja-menu" role="menu" style={{ left: x, top: y }}>
      <button type="button" role="menuitem" autoFocus onClick={alCerrarChat}>
        {t("inbox.menu.cerrarChat")}
      </button>
    </div>
  );
}
