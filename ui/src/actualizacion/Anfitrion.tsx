// The update gate and the quit confirmation, made once for the page, with the frame's "check for updates" action
// and its notice.

import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { SITIO_DEL_FABRICANTE } from "../datos/agentes";
import { usePuertos } from "../datos/puertos";
import type { RegistroAcciones } from "../marco/acciones";
import { Dialogo } from "../marco/Dialogo";
import type { Escuchar } from "../marco/Marco";
import { ConfirmarSalida } from "../salir/ConfirmarSalida";
import { asentarBorradores } from "../bandeja/borradores/almacen";
import { ControladorSalida } from "../salir/salida";
import { ContextoActualizacion, type ServiciosActualizacion } from "./contexto";
import { ControladorPuerta, direccionInstalador } from "./puerta";
import { abrirAfuera, crearPuertoActualizacion } from "./puertoActualizacion";
import { PuertaActualizacion } from "./PuertaActualizacion";

// The shell opens paths only under the site's bare domain, so the installers are addressed there.
const SITIO_DESCARGAS = SITIO_DEL_FABRICANTE.replace("://www.", "://");

const relojes = {
  ahora: () => Date.now(),
  programar: (f: () => void, ms: number) => {
    const id = setTimeout(f, ms);
    return () => clearTimeout(id);
  },
};

/** Remembers the focused element when the gate appears over the frame, and gives the focus back on "later". */
function recordadorDeFoco() {
  let previo: HTMLElement | null = null;
  return {
    recordar: () => {
      previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    },
    devolver: () => {
      if (previo?.isConnected) previo.focus();
    },
  };
}

export function AnfitrionActualizacion({
  acciones,
  escuchar,
  children,
}: {
  readonly acciones: RegistroAcciones;
  readonly escuchar: Escuchar | null;
  readonly children?: ReactNode;
}) {
  const { t } = useTranslation();
  const puertos = usePuertos();
  const invocar = puertos?.invocar ?? null;
  const [aviso, setAviso] = useState<"al-dia" | "sin-red" | null>(null);

  const puerta = useMemo(
    () => new ControladorPuerta(crearPuertoActualizacion(invocar, escuchar), relojes, recordadorDeFoco()),
    [invocar, escuchar],
  );
  useEffect(() => () => puerta.detener(), [puerta]);

  const salida = useMemo(
    () =>
      new ControladorSalida({
        confirmar: () => (invocar ? invocar("dulvo_salir_confirmar") : Promise.resolve(null)),
        cancelar: () => (invocar ? invocar("dulvo_salir_cancelar") : Promise.resolve(null)),
        asentarBorradores,
      }),
    [invocar],
  );

  const servicios = useMemo<ServiciosActualizacion>(
    () => ({
      comprobarAhora: async () => {
        const r = await puerta.comprobarAhora();
        if (r === "al-dia" || r === "sin-red") setAviso(r);
        return r;
      },
      tropiezo: () => void puerta.tropiezo(),
    }),
    [puerta],
  );
  useEffect(
    () => acciones.registrar("buscarActualizaciones", () => void servicios.comprobarAhora()),
    [acciones, servicios],
  );

  return (
    <>
      <ContextoActualizacion.Provider value={servicios}>
        <PuertaActualizacion
          controlador={puerta}
          abrirInstalador={() => abrirAfuera(invocar, direccionInstalador(SITIO_DESCARGAS, navigator.userAgent))}
        >
          {children}
        </PuertaActualizacion>
      </ContextoActualizacion.Provider>
      {aviso && (
        <Dialogo
          titulo={t(aviso === "al-dia" ? "menu.actualizacion.alDiaTitulo" : "menu.actualizacion.sinRedTitulo")}
          alerta
          anidado
          alCerrar={() => setAviso(null)}
        >
          <p>{t(aviso === "al-dia" ? "menu.actualizacion.alDia" : "menu.actualizacion.sinRed")}</p>
          <div className="dialogo-botones">
            <button type="button" data-foco-inicial="" onClick={() => setAviso(null)}>
              {t("menu.actualizacion.entendido")}
            </button>
          </div>
        </Dialogo>
      )}
      <ConfirmarSalida controlador={salida} escuchar={escuchar} />
    </>
  );
}
