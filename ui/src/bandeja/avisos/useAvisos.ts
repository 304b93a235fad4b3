// Starts the notice service once for the page, fed by the core's new-message events.

import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import { EVENTO_TRANSPORTE, leerAviso } from "../../datos/bandejaBus";
import type { Escuchar } from "../../datos/nucleo";
import { usePuertos } from "../../datos/puertos";
import { escucharSeguidor } from "../../nube/seguidorPagina";
import { serviciosBandeja } from "../servicios";
import { plataformaDelShell } from "./plataforma";
import { crearServicioAvisos } from "./servicio";

export function useAvisosEscritorio(escuchar: Escuchar | null): void {
  const puertos = usePuertos();
  const { i18n } = useTranslation();
  useEffect(() => {
    if (!puertos) return;
    const servicio = crearServicioAvisos({
      leer: serviciosBandeja(puertos, escuchar).bandeja.novedadesParaAvisos,
      plataforma: plataformaDelShell(puertos.invocar),
      t: (clave, valores) => i18n.t(clave, valores),
    });
    void servicio.iniciar();
    const dejarNube = escucharSeguidor({
      aviso: (a) => servicio.empujarNube(a.tipo === "mensaje" ? a : { ...a, contenido: null, tipoMensaje: null }),
      noLeidos: (n) => servicio.fijarNoLeidosNube(n),
    });
    let dejar: (() => void) | null = null;
    let vivo = true;
    void escuchar?.(EVENTO_TRANSPORTE, (carga) => {
      // Only a new message asks for a pass; a delivery change has a "clase".
      if (leerAviso(carga)?.nuevo) servicio.pedirPasada();
    }).then((d) => {
      if (vivo) dejar = d;
      else d();
    });
    return () => {
      vivo = false;
      dejar?.();
      dejarNube();
      servicio.detener();
    };
  }, [puertos, escuchar, i18n]);
}
