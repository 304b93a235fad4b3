// The shortcut image loader of one composer. What it shows belongs to the conversation it was started in: opening
// another one drops the pending image, the notice and the turn, so a late read never attaches there.

import { useEffect, useLayoutEffect, useRef, useState } from "react";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { crearCargadorImagenAtajo, type CargadorImagenAtajo, type ImagenPendiente } from "./cargadorImagen";

export interface ComposerDeImagen {
  readonly conversacionId: string | null;
  readonly quitarAdjunto: () => void;
  readonly elegirAdjunto: (a: { readonly mime: string; readonly bytes: Uint8Array }) => void;
}

interface Vista {
  readonly de: string | null;
  readonly pendiente: ImagenPendiente | null;
  readonly canalSinAdjuntos: boolean;
}

export function useImagenAtajo(atajos: PuertoAtajos | null, composer: ComposerDeImagen, admiteAdjuntos: boolean) {
  const { conversacionId } = composer;
  const [vista, setVista] = useState<Vista>({ de: conversacionId, pendiente: null, canalSinAdjuntos: false });
  const propia = vista.de === conversacionId ? vista : null;
  const actual = useRef({ composer, atajos, admiteAdjuntos });
  useLayoutEffect(() => {
    actual.current = { composer, atajos, admiteAdjuntos };
  });
  const cargador = useRef<CargadorImagenAtajo | null>(null);

  // Made on first use, from an event: it reads the composer of the moment through the ref.
  const obtener = () => {
    cargador.current ??= crearCargadorImagenAtajo({
      admiteAdjuntos: () => actual.current.admiteAdjuntos,
      leerImagen: (a) => {
        const puerto = actual.current.atajos;
        return puerto ? puerto.leerImagen(a) : Promise.resolve(null);
      },
      quitarAdjunto: () => actual.current.composer.quitarAdjunto(),
      adjuntar: (a) => actual.current.composer.elegirAdjunto(a),
      alCambiar: (pendiente) => setVista((v) => ({ ...v, de: actual.current.composer.conversacionId, pendiente })),
      alAvisarCanal: (mostrar) =>
        setVista((v) => ({ ...v, de: actual.current.composer.conversacionId, canalSinAdjuntos: mostrar })),
    });
    return cargador.current;
  };

  useEffect(() => () => cargador.current?.soltar(), [conversacionId]);

  return {
    pendiente: propia?.pendiente ?? null,
    canalSinAdjuntos: propia?.canalSinAdjuntos ?? false,
    puedeReintentar: atajos !== null,
    elegir: (a: Atajo) => void obtener().elegir(a),
    reintentar: () => void obtener().reintentar(),
    soltar: () => obtener().soltar(),
  };
}
