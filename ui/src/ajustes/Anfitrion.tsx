// Where the settings window lives: it opens on the frame's "preferencias" action and gets the screens of the
// sections this build has, each over its port.

import { useCallback, useEffect, useMemo, useState } from "react";

import { useTranslation } from "react-i18next";

import { SeccionAyuda } from "../ayuda/SeccionAyuda";
import type { Escuchar } from "../datos/nucleo";
import { usePuertos } from "../datos/puertos";
import type { RegistroAcciones } from "../marco/acciones";
import { ETIQUETA_VERSION } from "../marco/version";
import { almacenDelNavegador } from "../navegador";
import { AnfitrionReportes } from "../orvia/reportes/Anfitrion";
import { pantallasAgente } from "./agente/pantallaAgente";
import { SeccionComputadora } from "./computadora/SeccionComputadora";
import { crearPuertoCorreo } from "./correo/puerto";
import { SeccionCorreo } from "./correo/SeccionCorreo";
import { marcarLeida, medirPrimerosPasos } from "./primeros/medicion";
import { SeccionPrimeros } from "./primeros/SeccionPrimeros";
import type { ClaveSeccion } from "./secciones";
import { crearPuertoCuentaNube } from "./tirsa/cuentaNube";
import { SeccionTirsa } from "./tirsa/SeccionTirsa";
import { VentanaAjustes, type PantallaSeccion } from "./VentanaAjustes";

export function AnfitrionAjustes({
  acciones,
  escuchar = null,
}: {
  readonly acciones: RegistroAcciones;
  /** The core's events; the skills section follows the CRM link with them. */
  readonly escuchar?: Escuchar | null;
}) {
  const puertos = usePuertos();
  const { i18n } = useTranslation();
  // Null while closed; else the section it opened at, if one was asked for.
  const [abierta, setAbierta] = useState<{ readonly seccion?: ClaveSeccion } | null>(null);

  useEffect(() => {
    const quitar = [
      acciones.registrar("preferencias", () => setAbierta((a) => a ?? {})),
      acciones.registrar("ayuda", () => setAbierta((a) => a ?? { seccion: "ayuda" })),
      acciones.registrar("ajustesCorreo", () => setAbierta((a) => a ?? { seccion: "correo" })),
    ];
    return () => quitar.forEach((q) => q());
  }, [acciones]);

  const ayuda = useCallback<PantallaSeccion>(
    () => (
      <SeccionAyuda
        idioma={i18n.language}
        almacen={almacenDelNavegador()}
        etiquetaVersion={ETIQUETA_VERSION}
        agenteUsuario={navigator.userAgent}
        buscarActualizaciones={
          acciones.tiene("buscarActualizaciones") ? () => void acciones.invocar("buscarActualizaciones") : undefined
        }
        irAFeedback={
          acciones.tiene("feedback")
            ? () => {
                setAbierta(null);
                void acciones.invocar("feedback");
              }
            : undefined
        }
      />
    ),
    [acciones, i18n.language],
  );

  const pantallas = useMemo<Partial<Record<ClaveSeccion, PantallaSeccion>>>(() => {
    if (!puertos) return { ayuda };
    const correo = crearPuertoCorreo(puertos.invocar, puertos.baseMigrada);
    const nube = crearPuertoCuentaNube(puertos.baseMigrada);
    const medir = () => medirPrimerosPasos(puertos.baseMigrada, puertos.invocar);
    return {
      ...pantallasAgente(puertos, escuchar),
      primeros: ({ ir }) => (
        <SeccionPrimeros
          medir={medir}
          marcarLeida={() => marcarLeida(puertos.baseMigrada, new Date().toISOString())}
          irASeccion={ir}
          registrarFallo={puertos.registrarFallo}
        />
      ),
      tirsa: () => <SeccionTirsa puerto={nube} />,
      correo: ({ guardia }) => (
        <SeccionCorreo puerto={correo} guardia={guardia} registrarFallo={puertos.registrarFallo} />
      ),
      computadora: () => <SeccionComputadora invocar={puertos.invocar} />,
      reportes: ({ ir }) => <AnfitrionReportes irACorreo={() => ir("correo")} />,
      ayuda,
    };
  }, [puertos, ayuda, escuchar]);

  const primerosSinLeer = useMemo(
    () => (puertos ? () => medirPrimerosPasos(puertos.baseMigrada, puertos.invocar).then((m) => !m.leida) : undefined),
    [puertos],
  );

  if (!abierta) return null;
  return (
    <VentanaAjustes
      seccionInicial={abierta.seccion}
      pantallas={pantallas}
      primerosSinLeer={primerosSinLeer}
      alCerrar={() => setAbierta(null)}
    />
  );
}
