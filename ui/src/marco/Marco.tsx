// The application frame: the header and the area below it. It makes the store ready once per start, decides which
// areas are open, switches between them, keeps the channel's live state and the tray's status, and routes the
// companion CRM's requests and the search action to the inbox.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { Escuchar } from "../datos/nucleo";
import { esEnlaceSeguro } from "../datos/enlaceSeguro";
import { usePuertos } from "../datos/puertos";
import { puertoAgenteDe, puertoCanalDe } from "../datos/puertosAgente";
import { AreaGuia, type ServiciosGuia } from "../guia/AreaGuia";
import { operacionesDesconexion } from "../guia/canales/desconexion";
import { operacionesIndexador } from "../guia/documentos/indexador";
import { crearPuertosNubeGuia } from "../guia/meta/puertosNube";
import { crearPuertoCuenta } from "../nube/puertoCuenta";
import { crearPuertoWeb } from "../guia/web/puertoWeb";
import { operacionesVinculo } from "../guia/puertoCanal";
import { puertoCliDe, motorListoDe } from "../guia/puertoCli";
import { useLuzIa, useVerificacionIa } from "../guia/verificacionIa";
import { repetirVisible } from "../datos/visible";
import { elegirIdioma } from "../i18n/traducciones";
import type { CodigoIdioma } from "../i18n/idiomas";
import { useInformeListo } from "../informeListo";
import type { Almacen, ControlTema } from "../theme/tema";
import type { RegistroAcciones } from "./acciones";
import { AREA_INICIAL, estaCerrada, type ClaveArea } from "./areas";
import { AVANCE_DESCONOCIDO, leerAvance, type Avance } from "./avance";
import { argumentosBandeja, canalDeBandeja, estadoBandeja, type InterruptorIa } from "./bandeja";
import { Cabecera } from "./Cabecera";
import { CANAL_INICIAL, siguienteEstadoCanal, vigilarCanal, type EstadoCanal } from "./canal";
import { ContextoMarco, type ServiciosMarco } from "./contexto";
import { pedidoCrm, type PedidoCrm } from "./crm";
import { useGuardia } from "./guardia";
import { useGuardiaVoz } from "../bandeja/voz/GuardiaVoz";
import { usePreparacion } from "./preparacion";
import type { Zoom } from "./zoom";

export const PERIODO_AVANCE_MS = 300_000;
export const PERIODO_INTERRUPTOR_MS = 60_000;
export const EVENTO_CRM = "dulvo-crm-abrir";

export type { Escuchar } from "../datos/nucleo";

export interface PropsMarco {
  readonly tema: ControlTema;
  readonly acciones: RegistroAcciones;
  readonly zoom: Zoom;
  readonly almacen: Almacen;
  readonly escuchar: Escuchar | null;
  /** The screens of the areas that this build has; an area without one shows its loading text. */
  readonly pantallas?: Partial<Record<ClaveArea, ReactNode>>;
}

function hayModalAbierto(): boolean {
  return document.querySelector('[aria-modal="true"], dialog[open]') !== null;
}

export function Marco({ tema, acciones, zoom, almacen, escuchar, pantallas }: PropsMarco) {
  const { t, i18n } = useTranslation();
  const puertos = usePuertos();
  const { preparacion, reintentar } = usePreparacion(puertos);
  useInformeListo(puertos?.invocar ?? null);

  const [area, setArea] = useState<ClaveArea>(AREA_INICIAL);
  const [exito, setExito] = useState(false);
  const [pasoSolicitado, setPasoSolicitado] = useState<string | null>(null);
  const [avance, setAvance] = useState<Avance>(AVANCE_DESCONOCIDO);
  const [canal, setCanal] = useState<EstadoCanal>(CANAL_INICIAL);
  const [interruptor, setInterruptor] = useState<InterruptorIa>(null);
  const [pedido, setPedido] = useState<PedidoCrm | null>(null);
  const suscribirTema = useCallback((f: () => void) => tema.suscribir(f), [tema]);
  const leerTema = useCallback(() => tema.tema(), [tema]);
  const temaActual = useSyncExternalStore(suscribirTema, leerTema);
  const lista = preparacion.estado === "lista";
  const { guardia, dialogo: dialogoGuardia } = useGuardia();
  const { guardia: guardiaVoz, dialogo: dialogoVoz } = useGuardiaVoz();

  // The guide's services, once per page: the engine state in them is the one the whole interface shares.
  const serviciosGuia = useMemo<ServiciosGuia | null>(() => {
    if (!puertos) return null;
    const invocar = puertos.invocar;
    const puertoCanal = puertoCanalDe(puertos);
    return {
      agente: puertoAgenteDe(puertos, () => i18n.t("activacion.agente.nombre.predeterminado")),
      canal: puertoCanal,
      cli: puertoCliDe(puertos),
      indexador: operacionesIndexador(invocar),
      cuenta: crearPuertoCuenta(puertos.baseMigrada),
      web: crearPuertoWeb(puertos.baseMigrada),
      desconexion: operacionesDesconexion(invocar, () => puertoCanal.desvincular()),
      vinculo: operacionesVinculo(invocar),
      estadoTransporte: () => invocar("dulvo_transporte_estado"),
      registrarFallo: puertos.registrarFallo,
      abrirEnlace: (url) => {
        if (esEnlaceSeguro(url)) invocar("dulvo_abrir_enlace", { url }).catch(() => undefined);
      },
      nube: crearPuertosNubeGuia(puertos.baseMigrada, invocar),
    };
  }, [puertos, i18n]);
  useVerificacionIa(lista ? serviciosGuia : null);

  // ---- progress
  const decidido = useRef(false);
  const areaVigente = useRef(area);
  areaVigente.current = area;

  const medir = useCallback(() => {
    if (!puertos) return;
    const meta = serviciosGuia?.nube?.meta;
    void leerAvance(
      puertos.baseMigrada,
      puertos.invocar,
      serviciosGuia ? motorListoDe(serviciosGuia.cli) : undefined,
      meta ? () => meta.paginas() : undefined,
    )
      .catch(() => AVANCE_DESCONOCIDO)
      .then((medido) => {
        setAvance(medido);
        // Once per start: the first known agent step, if missing, moves the user from the inbox to the guide.
        if (decidido.current || medido.agente === "no_se_sabe") return;
        decidido.current = true;
        if (medido.agente === "pendiente" && areaVigente.current === "operacion") setArea("activacion");
      });
  }, [puertos, serviciosGuia]);

  useEffect(() => {
    if (!lista) return;
    const parar = repetirVisible(medir, PERIODO_AVANCE_MS);
    window.addEventListener("focus", medir);
    return () => {
      parar();
      window.removeEventListener("focus", medir);
    };
  }, [lista, medir]);

  useEffect(() => {
    if (lista && (area === "activacion" || area === "operacion")) medir();
  }, [lista, area, medir]);

  // ---- live channel state, read also while the window is hidden
  const canalHecho = avance.canales === "hecho";
  // While the channel step is not done the live state does not count.
  const estadoVivo = canalHecho ? canal.estado : "desconocido";
  useEffect(() => {
    if (!puertos || !canalHecho) return;
    return vigilarCanal(puertos.invocar, (respuesta) => setCanal((c) => siguienteEstadoCanal(c, respuesta)));
  }, [puertos, canalHecho]);

  // ---- the AI-global switch, as the tray counts it
  useEffect(() => {
    if (!puertos || !lista) return;
    let vigente = true;
    const leer = async (): Promise<void> => {
      let valor: InterruptorIa;
      try {
        const base = await puertos.baseMigrada();
        const filas = await base.select(
          "SELECT ai_enabled FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1 ORDER BY created_at, id LIMIT 1",
        );
        valor = filas.length === 0 ? "sinAgente" : filas[0]?.["ai_enabled"] === 1;
      } catch {
        valor = null;
      }
      if (vigente) setInterruptor(valor);
    };
    void leer();
    const reloj = setInterval(() => void leer(), PERIODO_INTERRUPTOR_MS);
    return () => {
      vigente = false;
      clearInterval(reloj);
    };
  }, [puertos, lista]);

  // ---- tray
  const luzIa = useLuzIa(serviciosGuia?.cli ?? null);
  const estadoDeBandeja = estadoBandeja(interruptor, canalDeBandeja(avance.canales, estadoVivo), luzIa);
  useEffect(() => {
    if (!puertos) return;
    puertos.invocar("dulvo_bandeja_estado", argumentosBandeja(estadoDeBandeja, t)).catch(() => undefined);
  }, [puertos, estadoDeBandeja, t, i18n.language]);

  // ---- area switching
  const busquedaPendiente = useRef(false);
  const manejadorBusqueda = useRef<(() => void) | null>(null);

  const irA = useCallback(
    (destino: ClaveArea) => {
      setExito(false);
      if (destino === area) return;
      const ir = (): void => {
        if (area === "operacion") busquedaPendiente.current = false;
        setArea(destino);
      };
      // Leaving the guide passes its unsaved-changes guard; leaving the inbox, the voice-note guard.
      if (area === "activacion") guardia.pasar(ir);
      else if (area === "operacion") guardiaVoz.pasar(ir);
      else ir();
    },
    [area, guardia, guardiaVoz],
  );

  const abrirGuia = useCallback((paso: string) => {
    setExito(false);
    setPasoSolicitado(paso);
    setArea("activacion");
  }, []);
  const atenderPaso = useCallback(() => setPasoSolicitado(null), []);
  const alListo = useCallback(() => {
    setExito(true);
    medir();
  }, [medir]);

  // ---- companion CRM
  useEffect(() => {
    if (!escuchar) return;
    let n = 0;
    let dejar: (() => void) | null = null;
    let vigente = true;
    void escuchar(EVENTO_CRM, (carga) => {
      const p = pedidoCrm(carga, n + 1);
      if (!p) return;
      n = p.n;
      setArea("operacion");
      setPedido(p);
    }).then((d) => {
      if (vigente) dejar = d;
      else d();
    });
    return () => {
      vigente = false;
      dejar?.();
    };
  }, [escuchar]);

  // ---- named actions
  const cerrada = useCallback((a: ClaveArea) => estaCerrada(a, avance), [avance]);
  const estado = useRef({ area, cerrada, irA });
  estado.current = { area, cerrada, irA };

  useEffect(() => {
    const quitar = [
      acciones.registrar("buscar", () => {
        const { area: a, cerrada: c } = estado.current;
        if (a !== "operacion" || c("operacion") || hayModalAbierto()) return;
        if (manejadorBusqueda.current) manejadorBusqueda.current();
        else busquedaPendiente.current = true;
      }),
      acciones.registrar("agrandar", () => void zoom.agrandar()),
      acciones.registrar("achicar", () => void zoom.achicar()),
      acciones.registrar("tamanoReal", () => void zoom.tamanoReal()),
      // The help's "report a problem" leads here from the settings window.
      acciones.registrar("feedback", () => estado.current.irA("feedback")),
    ];
    return () => quitar.forEach((q) => q());
  }, [acciones, zoom]);

  const servicios = useMemo<ServiciosMarco>(
    () => ({
      pedidoCrm: pedido,
      irAVincular: () => abrirGuia("canales"),
      irAMotor: () => abrirGuia("motor"),
      irACorreo: () => void acciones.invocar("ajustesCorreo"),
      puertoCli: serviciosGuia?.cli,
      registrarBusqueda: (manejador) => {
        manejadorBusqueda.current = manejador;
        if (busquedaPendiente.current) {
          busquedaPendiente.current = false;
          manejador();
        }
        return () => {
          if (manejadorBusqueda.current === manejador) manejadorBusqueda.current = null;
        };
      },
    }),
    [pedido, abrirGuia, serviciosGuia, acciones],
  );

  const alElegirIdioma = useCallback(
    (idioma: CodigoIdioma) => void elegirIdioma(i18n, almacen, idioma),
    [i18n, almacen],
  );

  return (
    <ContextoMarco.Provider value={servicios}>
      <div className="marco">
        <Cabecera
          area={area}
          cerrada={cerrada}
          alElegirArea={irA}
          luzIa={luzIa}
          whatsappConectado={canalHecho && estadoVivo !== "desvinculado"}
          alPulsarIa={() => abrirGuia("motor")}
          alPulsarWhatsapp={() => abrirGuia("canales")}
          tema={temaActual}
          alternarTema={() => void tema.alternar()}
          alElegirIdioma={alElegirIdioma}
          abrirConfiguracion={() => void acciones.invocar("preferencias")}
        />
        <main
          className="marco-contenido"
          data-area={area}
          data-paso-solicitado={pasoSolicitado ?? undefined}
          data-exito={exito ? "si" : undefined}
        >
          {preparacion.estado === "fallo" ? (
            <div className="marco-aviso" role="alert">
              <p>{preparacion.texto}</p>
              <button type="button" onClick={reintentar}>
                {t("comun.reintentar")}
              </button>
            </div>
          ) : cerrada(area) ? (
            <AreaCerrada alActivar={() => irA("activacion")} />
          ) : area === "activacion" &&
            serviciosGuia &&
            !pantallas?.activacion &&
            preparacion.estado !== "preparando" ? (
            <AreaGuia
              servicios={serviciosGuia}
              guardia={guardia}
              avance={avance}
              onRevalidar={medir}
              almacen={almacen}
              pasoSolicitado={pasoSolicitado}
              alAtenderPaso={atenderPaso}
              exito={exito}
              onListo={alListo}
              alProbar={() => irA("probar")}
            />
          ) : preparacion.estado === "preparando" ? (
            <p className="marco-cargando">{t("inbox.lista.cargando")}</p>
          ) : !pantallas?.[area] ? (
            <p className="marco-cargando" data-no-disponible="">
              {t("nav.noDisponible")}
            </p>
          ) : (
            pantallas[area]
          )}
        </main>
        {dialogoGuardia}
        {dialogoVoz}
      </div>
    </ContextoMarco.Provider>
  );
}

function AreaCerrada({ alActivar }: { alActivar: () => void }) {
  const { t } = useTranslation();
  return (
    <section className="marco-cerrada" data-area-cerrada="">
      <p>
        {t("areaCerrada.rotulo.antes")}
        <button type="button" className="marco-enlace" onClick={alActivar}>
          {t("areaCerrada.rotulo.enlace")}
        </button>
        {t("areaCerrada.rotulo.despues")}
      </p>
      <p className="marco-nota">{t("areaCerrada.nota")}</p>
    </section>
  );
}
