// What the inbox keeps for the whole page, whatever screen is shown: the drafts port (its unsaved rows must outlive
// the inbox view), the sends being saved and the messages waiting for their thread.

import { crearPuertoAtajos, type PuertoAtajos } from "../datos/atajos";
import { crearLectorAdjuntos } from "../datos/adjuntos";
import { crearBusMensajes } from "../datos/bandejaBus";
import type { Mensaje } from "../datos/mensajes";
import { crearRepositorioStickers } from "../datos/stickers";
import type { Escuchar } from "../datos/nucleo";
import type { Puertos } from "../datos/puertos";
import { crearPuertosBandeja } from "../datos/puertosBandeja";
import { crearPuertoBorradores, type PuertoBorradores } from "./borradores/almacen";
import { crearEntregas, type Entregas } from "./compositor/entregas";
import { enviarManual, MIME_VOZ, type PedidoEnvio } from "./compositor/envioManual";
import { crearOptimista, type AlmacenOptimista } from "./compositor/optimista";
import type { PuertoStickersCompositor, PuertoUbicacionCompositor } from "./compositor/Compositor";
import { ajustesPeticion, peticionNube } from "../nube/sesion";
import { ORIGENES } from "../nube/origenes";
import { TESELAS_MAPA } from "./ubicacion/mapa";
import { enviarSticker, guardarStickerRecibido } from "./stickers/envioSticker";
import { abrirMicrofono } from "./voz/microfono";
import type { PuertoVoz } from "./voz/useNotaDeVoz";

export interface ServiciosBandeja {
  readonly puertos: Puertos;
  readonly bandeja: ReturnType<typeof crearPuertosBandeja>;
  readonly borradores: PuertoBorradores;
  readonly optimista: AlmacenOptimista;
  readonly entregas: Entregas;
  readonly enviar: (p: PedidoEnvio) => ReturnType<typeof enviarManual>;
  readonly bus: ReturnType<typeof crearBusMensajes>;
  readonly atajos: PuertoAtajos;
  readonly stickers: PuertoStickersCompositor;
  readonly ubicacion: PuertoUbicacionCompositor;
  readonly voz: PuertoVoz;
  /** Keeps a received sticker in the owner's library, named by `nombre` after the day it came. */
  readonly guardarSticker: (m: Mensaje, nombre: (dia: string) => string) => Promise<void>;
}

const porPagina = new WeakMap<Puertos, ServiciosBandeja>();

/** The inbox's services of the page; the first call connects the core's events, once for the page's life. */
export function serviciosBandeja(puertos: Puertos, escuchar: Escuchar | null): ServiciosBandeja {
  let s = porPagina.get(puertos);
  if (!s) {
    const bus = crearBusMensajes(puertos.baseMigrada, escuchar ?? (() => Promise.resolve(() => undefined)));
    const entregas = crearEntregas();
    // An open thread hears of its conversation's messages; a closed one reads them fresh when it opens.
    bus.suscribirMensajes((e) => {
      if (entregas.suscrito(e.conversacionId))
        entregas.entregar(e.conversacionId, {
          clase: e.tipo === "mensaje_nuevo" ? "nuevo" : "actualizado",
          mensaje: e.mensaje,
        });
    });
    bus.conectarEntrada();
    const stickers = crearRepositorioStickers({
      base: puertos.baseMigrada,
      contenedor: puertos.contenedor("stickers"),
    });
    const enviar = async (p: PedidoEnvio) => enviarManual(await puertos.baseMigrada(), puertos.contenedor("medios"), p);
    const alNube = ajustesPeticion({ base: puertos.baseMigrada }, ORIGENES.bandeja);
    s = {
      ubicacion: {
        pedir: (metodo, ruta) => peticionNube(alNube, metodo, ruta),
        teselas: TESELAS_MAPA,
        // A refused or failed opening shows nothing.
        abrirEnlace: (url) => void puertos.invocar("dulvo_abrir_enlace", { url }).catch(() => undefined),
        geolocalizacion: typeof navigator !== "undefined" && navigator.geolocation ? navigator.geolocation : null,
        almacen: window.localStorage,
        enviar: (destino, u) => enviar({ ...destino, texto: "", citaId: null, adjunto: null, ubicacion: u }),
      },
      voz: {
        abrirMicrofono,
        enviar: (destino, nota) =>
          enviar({
            ...destino,
            texto: "",
            citaId: null,
            adjunto: { mime: MIME_VOZ, bytes: nota.bytes, clase: "audio", segundos: nota.segundos },
          }),
      },
      stickers: {
        ...stickers,
        enviar: async (destino, sticker) =>
          enviarSticker(await puertos.baseMigrada(), puertos.contenedor("medios"), stickers, destino, sticker),
      },
      guardarSticker: (m, nombre) =>
        guardarStickerRecibido(stickers, crearLectorAdjuntos(puertos.contenedor("medios")), m, nombre),
      bus,
      puertos,
      bandeja: crearPuertosBandeja(puertos),
      borradores: crearPuertoBorradores(puertos.baseMigrada),
      optimista: crearOptimista(),
      entregas,
      atajos: crearPuertoAtajos({ base: puertos.baseMigrada, contenedor: puertos.contenedor("atajos") }),
      enviar,
    };
    porPagina.set(puertos, s);
  }
  return s;
}
