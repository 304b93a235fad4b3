// The agent configuration screen in the settings window's right pane: it loads the agent summary, shows the
// chosen section of the agent and forwards the sections' unsaved-changes reports to both guards, the settings
// window's and its own.

import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { PuertoCanal, PuertoGeneral } from "../../datos/agentes";
import type { PuertoFuentePrecios } from "../../datos/fuentePrecios";
import type { PuertoHabilidades } from "../../datos/habilidades";
import { useGuardia, type GuardarCambios } from "../../marco/guardia";
import { CampoNombre } from "./CampoNombre";
import { ContenedorFormulario } from "./formulario/Contenedor";
import type { PestanaFormulario } from "./formulario/FormularioAgente";
import { SeccionPrecios } from "./precios/SeccionPrecios";
import { SeccionArchivos } from "./archivos/SeccionArchivos";
import { SeccionHabilidades } from "./habilidades/SeccionHabilidades";
import { SeccionCanal } from "./canal/SeccionCanal";
import { SeccionMotor } from "./motor/SeccionMotor";
import { LinkedInNoDisponible } from "./linkedin/LinkedInNoDisponible";
import { SeccionLinkedIn } from "./linkedin/SeccionLinkedIn";
import { SeccionTikTok, type ClientesTikTok } from "./tiktok/SeccionTikTok";
import type { PuertoTikTok } from "../../datos/tiktok";
import type { PuertoLinkedIn } from "../../datos/linkedin/puerto";
import type { PuertoCli } from "../../guia/puertoCli";

import "./agente.css";
import { FalloReintentar } from "./FalloReintentar";
import { EditorFlujos } from "./lienzo/EditorFlujos";
import { VentanaConfigurar } from "./VentanaConfigurar";
import type { ServicioProbar } from "../../datos/probar";
import type { AyudasDelBanco } from "../../probar/ayudas";

export { VentanaConfigurar } from "./VentanaConfigurar";

export const SECCIONES_FORMULARIO: readonly PestanaFormulario[] = ["general", "journey", "traspaso", "seguimiento"];

export interface PropsConfiguracionAgente {
  readonly seccion: string;
  readonly agenteId: string | null;
  readonly agenteNombre: string;
  readonly cargar: () => Promise<unknown>;
  readonly onCambio: () => unknown;
  readonly renombrar: (agenteId: string, nombre: string) => Promise<boolean>;
  readonly avisarSucio: (sucio: boolean, guardar?: GuardarCambios) => void;
  readonly puertoGeneral: PuertoGeneral;
  readonly puertoCanal: PuertoCanal;
  /** The page's engine port; without it the engine section keeps its loading text. */
  readonly puertoCli?: PuertoCli;
  /** The page's LinkedIn engine; without it the LinkedIn section says it is not available. */
  readonly puertoLinkedIn?: PuertoLinkedIn;
  /** The page's TikTok port and drafts clients; without the port the TikTok section shows its error. */
  readonly puertoTikTok?: PuertoTikTok;
  readonly clientesTikTok?: ClientesTikTok;
  readonly puertoPrecios: PuertoFuentePrecios;
  readonly puertoHabilidades: PuertoHabilidades;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  /** The test bench beside the flow editor; without it the editor offers no test panel. */
  readonly puertoProbar?: ServicioProbar;
  /** What the bench beside the flow editor borrows from the page (the widget's look, the engineer). */
  readonly ayudasProbar?: AyudasDelBanco;
  readonly abrirEnlace?: (url: string) => void;
  readonly irAMotor?: () => void;
}

export default function ConfiguracionAgente(p: PropsConfiguracionAgente) {
  const { t } = useTranslation();
  const { cargar, avisarSucio, agenteId } = p;
  const [carga, setCarga] = useState<"cargando" | "listo" | "error">("cargando");
  const vuelta = useRef(0);
  const { guardia, dialogo } = useGuardia();
  const [modo, setModo] = useState<"configuracion" | "lienzo">("configuracion");
  const [ventana, setVentana] = useState(false);

  // An answer that belongs to an older call is dropped.
  const pedir = useCallback(() => {
    const mia = ++vuelta.current;
    cargar().then(
      () => mia === vuelta.current && setCarga("listo"),
      () => mia === vuelta.current && setCarga("error"),
    );
  }, [cargar]);

  const leer = () => {
    setCarga("cargando");
    pedir();
  };

  useEffect(() => {
    pedir();
    const v = vuelta;
    return () => {
      v.current++;
    };
  }, [pedir]);

  const avisar = useCallback(
    (sucio: boolean, guardar?: GuardarCambios) => {
      guardia.informar(sucio, guardar);
      avisarSucio(sucio, guardar);
    },
    [guardia, avisarSucio],
  );

  // The skills are saved one by one, so their guard offers only to discard or to stay.
  const avisarSinGuardar = useCallback((sucio: boolean) => avisar(sucio), [avisar]);

  if (agenteId === null) {
    return (
      <div className="agente-pantalla">
        {carga === "cargando" && <p>{t("admin.agente.leyendo")}</p>}
        {carga === "error" && <FalloReintentar reintentar={leer} />}
        {carga === "listo" && <p>{t("admin.marco.sinAgentes")}</p>}
      </div>
    );
  }

  const esFormulario = (SECCIONES_FORMULARIO as readonly string[]).includes(p.seccion);
  const cabecera = (
    <header className="agente-cabecera">
      <svg className="agente-avatar" viewBox="0 0 24 24" aria-hidden="true">
        <circle cx="12" cy="9" r="4" />
        <path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7" />
      </svg>
      <h2>{t("admin.editor.tituloAgente")}</h2>
      {modo === "configuracion" ? (
        <button type="button" onClick={() => guardia.pasar(() => setModo("lienzo"))}>
          {t("admin.marco.agentes.editorFlujos")}
        </button>
      ) : (
        <button type="button" onClick={() => guardia.pasar(() => setVentana(false))}>
          {t("admin.editor.cerrar")}
        </button>
      )}
    </header>
  );
  const contenido = (
    <div
      className="agente-contenido"
      role="region"
      aria-labelledby={`config-rail-${p.seccion}`}
      aria-label={t(`admin.editor.tabs.${p.seccion === "traspaso" ? "mensajes" : p.seccion}`)}
    >
      {esFormulario ? (
        <ContenedorFormulario
          key={`formulario-${agenteId}`}
          agenteId={agenteId}
          seccion={p.seccion as PestanaFormulario}
          puerto={p.puertoGeneral}
          onCambio={p.onCambio}
          avisarSucio={avisar}
          registrarFallo={p.registrarFallo}
          campoNombre={
            <CampoNombre
              agenteId={agenteId}
              agenteNombre={p.agenteNombre}
              renombrar={p.renombrar}
              onCambio={() => void p.onCambio()}
              cargar={cargar}
            />
          }
        />
      ) : p.seccion === "habilidades" ? (
        <SeccionHabilidades
          key={`habilidades-${agenteId}`}
          agenteId={agenteId}
          puerto={p.puertoHabilidades}
          avisarSucio={avisarSinGuardar}
          registrarFallo={p.registrarFallo}
        />
      ) : p.seccion === "documentos" ? (
        <SeccionArchivos key={`archivos-${agenteId}`} agenteId={agenteId} registrarFallo={p.registrarFallo} />
      ) : p.seccion === "whatsapp" ? (
        <SeccionCanal
          key={`whatsapp-${agenteId}`}
          agenteId={agenteId}
          agenteNombre={p.agenteNombre}
          puerto={p.puertoCanal}
        />
      ) : p.seccion === "motor" && p.puertoCli ? (
        <SeccionMotor
          key={`motor-${agenteId}`}
          agenteId={agenteId}
          puerto={p.puertoCli}
          onCambio={p.onCambio}
          abrirEnlace={p.abrirEnlace ?? (() => undefined)}
        />
      ) : p.seccion === "linkedin" && p.puertoLinkedIn ? (
        <SeccionLinkedIn
          key={`linkedin-${agenteId}`}
          agenteId={agenteId}
          puerto={p.puertoLinkedIn}
          avisarSucio={(sucio) => avisarSinGuardar(sucio)}
        />
      ) : p.seccion === "linkedin" ? (
        <LinkedInNoDisponible key={`linkedin-${agenteId}`} />
      ) : p.seccion === "tiktok" ? (
        <SeccionTikTok
          key={`tiktok-${agenteId}`}
          agenteId={agenteId}
          puerto={p.puertoTikTok}
          clientes={p.clientesTikTok}
          avisarSucio={avisar}
          abrirEnlace={p.abrirEnlace}
        />
      ) : p.seccion === "precios" ? (
        <SeccionPrecios
          key={`precios-${agenteId}`}
          agenteId={agenteId}
          puerto={p.puertoPrecios}
          registrarFallo={p.registrarFallo}
        />
      ) : (
        <p>{t("config.cargando")}</p>
      )}
    </div>
  );
  if (modo === "lienzo") {
    return (
      <div className="agente-pantalla agente-flujos">
        <EditorFlujos
          agenteId={agenteId}
          agenteNombre={p.agenteNombre}
          puerto={p.puertoGeneral}
          puertoProbar={p.puertoProbar}
          ayudasProbar={p.ayudasProbar}
          abrirEnlace={p.abrirEnlace ?? (() => undefined)}
          irAMotor={p.irAMotor}
          registrarFallo={p.registrarFallo}
          alConfigurar={() => setVentana(true)}
          alVolver={() =>
            guardia.pasar(() => {
              setVentana(false);
              setModo("configuracion");
              void cargar();
            })
          }
        />
        {ventana && (
          <VentanaConfigurar
            titulo={t("admin.editor.tituloAgente")}
            alCerrar={() => guardia.pasar(() => setVentana(false))}
          >
            {cabecera}
            {contenido}
          </VentanaConfigurar>
        )}
        {dialogo}
      </div>
    );
  }
  return (
    <div className="agente-pantalla">
      {cabecera}
      {contenido}
      {dialogo}
    </div>
  );
}
