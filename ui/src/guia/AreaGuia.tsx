// The guide's area as the frame hosts it: the guide with the screens of the steps this build has, or the success
// screen once the owner has left the finished guide.

import { useCallback, useMemo } from "react";

import type { PuertoAgente, PuertoCanal } from "../datos/agentes";
import type { Avance } from "../marco/avance";
import type { Guardia } from "../marco/guardia";
import type { Almacen } from "../theme/tema";
import type { PuertoCuenta } from "../nube/puertoCuenta";
import type { OperacionesDesconexion } from "./canales/desconexion";
import type { PuertosNubeGuia } from "./meta/puertosNube";
import { PasoCanales } from "./canales/PasoCanales";
import { PasoCuenta } from "./cuenta/PasoCuenta";
import { PasoDocumentos } from "./documentos/PasoDocumentos";
import type { OperacionesIndexador } from "./documentos/indexador";
import { Exito, Guia, type ContextoPaso, type PropsGuia } from "./Guia";
import { PasoAgente } from "./PasoAgente";
import { PasoMotor } from "./PasoMotor";
import type { OperacionesVinculo } from "./puertoCanal";
import type { PuertoCli } from "./puertoCli";
import type { PuertoWeb } from "./web/puertoWeb";

/** What the guide's steps reach, made once per page by the frame. */
export interface ServiciosGuia {
  readonly agente: PuertoAgente;
  readonly canal: PuertoCanal;
  readonly cli: PuertoCli;
  readonly indexador?: OperacionesIndexador;
  readonly cuenta?: PuertoCuenta;
  readonly desconexion: OperacionesDesconexion;
  readonly vinculo: OperacionesVinculo;
  readonly estadoTransporte: () => Promise<unknown>;
  readonly registrarFallo: (clase: string, detalle: unknown) => void;
  readonly abrirEnlace: (url: string) => void;
  readonly web?: PuertoWeb;
  /** The cloud's Meta pages and social connections. */
  readonly nube?: PuertosNubeGuia;
}

export interface PropsAreaGuia {
  readonly servicios: ServiciosGuia;
  readonly guardia: Guardia;
  readonly avance: Avance;
  readonly onRevalidar: () => void;
  readonly almacen: Almacen;
  readonly pasoSolicitado: string | null;
  readonly alAtenderPaso: () => void;
  readonly exito: boolean;
  readonly onListo: () => void;
  readonly alProbar: () => void;
}

export function AreaGuia(props: PropsAreaGuia) {
  const { servicios: s, guardia } = props;
  const pantallas = useMemo<PropsGuia["pantallas"]>(
    () => ({
      ...(s.cuenta && {
        cuenta: (c: ContextoPaso) => (
          <PasoCuenta
            puerto={s.cuenta!}
            ponerNombreAgente={(nombre) => s.agente.ponerNombreAgente(nombre)}
            registrarFallo={s.registrarFallo}
            onCambio={c.onCambio}
            // A sealed verification leaves nothing unsaved, before the step's own report of that arrives.
            onContinuar={() => {
              c.avisarSucio(false);
              c.continuar();
            }}
            avisarSucio={(sucio) => c.avisarSucio(sucio)}
            renovacionPedida={c.renovacionPedida}
            alRenovar={c.alRenovar}
          />
        ),
      }),
      canales: (c) => (
        <PasoCanales
          contexto={c}
          operaciones={s.vinculo}
          estadoTransporte={s.estadoTransporte}
          dueno={s.canal}
          desconexion={s.desconexion}
          abrirEnlace={s.abrirEnlace}
          registrarFallo={s.registrarFallo}
          web={s.web}
          meta={s.nube?.meta}
          social={s.nube?.social}
        />
      ),
      documentos: (c) => (
        <PasoDocumentos
          puerto={s.agente}
          agenteId={c.agente?.id ?? null}
          asegurar={() => c.asegurarAgente()}
          indexador={s.indexador}
          registrarFallo={s.registrarFallo}
          onCambio={c.onCambio}
          onContinuar={() => c.continuar()}
        />
      ),
      agente: (c) => (
        <PasoAgente
          puerto={s.agente}
          agente={c.agente}
          asegurar={(nombre) => c.asegurarAgente(nombre)}
          registrarFallo={s.registrarFallo}
          onInforme={c.avisarSucio}
          onCambio={c.onCambio}
          // The step continues only after a successful save, before its own report of the clean state arrives.
          onContinuar={(guardado) => {
            c.avisarSucio(false);
            c.continuar(guardado);
          }}
        />
      ),
      motor: (c) => (
        <PasoMotor
          puerto={s.cli}
          asegurarAgente={() => c.asegurarAgente()}
          continuar={c.continuar}
          onCambio={c.onCambio}
          abrirEnlace={s.abrirEnlace}
        />
      ),
    }),
    [s],
  );
  const guarda = useCallback((navegar: () => void) => guardia.pasar(navegar), [guardia]);
  const avisarSucio = useCallback(
    (sucio: boolean, guardar?: () => Promise<boolean>) => guardia.informar(sucio, guardar),
    [guardia],
  );
  if (props.exito) return <Exito alProbar={props.alProbar} />;
  return (
    <Guia
      avance={props.avance}
      onRevalidar={props.onRevalidar}
      puertoAgente={s.agente}
      pantallas={pantallas}
      almacen={props.almacen}
      pasoSolicitado={props.pasoSolicitado}
      alAtenderPaso={props.alAtenderPaso}
      onListo={props.onListo}
      guarda={guarda}
      avisarSucio={avisarSucio}
      registrarFallo={s.registrarFallo}
    />
  );
}
