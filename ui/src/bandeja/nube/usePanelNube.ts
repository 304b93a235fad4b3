// The cloud side of the inbox while the inbox area is open: the institution lookup (with its time limit), then the
// follower of that institution, and the team-reply sender with the page's memory of open sends.

import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";

import type { Puertos } from "../../datos/puertos";
import { MemoriaEntregas } from "../../nube/entregas";
import type { Envios } from "../../nube/envios";
import { ReaccionesComentarios } from "../../nube/reaccionesComentario";
import { RespondedorEquipo } from "../../nube/enviosResponder";
import type { EstadoSeguidor, SeguidorNube } from "../../nube/seguidorNube";
import {
  almacenDePagina,
  enviarDePagina,
  enviosDePagina,
  iniciarSeguidorDePagina,
  puertoNubeDe,
} from "../../nube/seguidorPagina";
import { adaptadorTikTokDe } from "../../nube/tiktokComentariosPagina";
import { CitasTikTok } from "./citasTikTok";
import {
  buscarInstalacion,
  LIMITE_INSTALACION_MS,
  plazoDe,
  type Instalacion,
  type LeerInstitucion,
} from "./instalacion";

export interface ModeloNube {
  readonly instalacion: Instalacion;
  readonly nube: EstadoSeguidor | null;
}

export interface PanelNubeVivo {
  readonly modelo: ModeloNube;
  readonly seguidor: SeguidorNube | null;
  readonly respondedor: RespondedorEquipo;
  readonly envios: Envios;
  /** The delivery states the live stream announced, for the marks of the open thread. */
  readonly entregas: MemoriaEntregas | null;
  /** The page's likes on the comments of the open Facebook comment conversation. */
  readonly reacciones: ReaccionesComentarios;
  /** The TikTok comment chosen to answer in each conversation, over the page's one TikTok adapter. */
  readonly tiktok: CitasTikTok;
  /** Changes whenever the sender or the memory of open sends changes, for whoever draws them. */
  readonly version: number;
}

const SIN_SUSCRIPCION = () => () => undefined;
const SIN_ESTADO = () => null;

export function usePanelNube(puertos: Puertos, leer?: LeerInstitucion): PanelNubeVivo {
  const [instalacion, setInstalacion] = useState<Instalacion>({ tipo: "comprobando" });
  const [seguidor, setSeguidor] = useState<SeguidorNube | null>(null);
  const [entregas, setEntregas] = useState<MemoriaEntregas | null>(null);
  const [version, setVersion] = useState(0);
  const avanzar = useCallback(() => setVersion((v) => v + 1), []);
  const reacciones = useMemo(() => {
    const puerto = puertoNubeDe(puertos).reacciones;
    return new ReaccionesComentarios({ leer: puerto.leer, meGusta: puerto.meGusta, alCambiar: avanzar });
  }, [puertos, avanzar]);

  const tiktok = useMemo(
    () =>
      new CitasTikTok({
        comentario: (r) => adaptadorTikTokDe(puertos, puertoNubeDe(puertos), almacenDePagina()).comentarioTikTok(r),
        alCambiar: avanzar,
      }),
    [puertos, avanzar],
  );

  useEffect(() => {
    let vigente = true;
    let detener: (() => void) | null = null;
    const plazo = plazoDe(LIMITE_INSTALACION_MS);
    const lector = leer ?? (() => puertoNubeDe(puertos).institucion());
    void buscarInstalacion(lector, plazo.vencido, (e) => puertos.registrarFallo("inbox_nube_instalacion", e)).then(
      (i) => {
        plazo.soltar();
        if (!vigente) return;
        setInstalacion(i);
        if (i.tipo !== "con") return;
        const memoria = new MemoriaEntregas(i.institucion);
        const s = iniciarSeguidorDePagina(puertos, i.institucion, (e) => {
          if (e.type === "delivery_status_update" && memoria.anotar(e.data) !== null) avanzar();
          if (e.type === "comment_reactions_update") reacciones.aplicarEvento(e.data);
        });
        detener = s.detener;
        setEntregas(memoria);
        setSeguidor(s.seguidor);
      },
    );
    return () => {
      vigente = false;
      plazo.soltar();
      detener?.();
      setSeguidor(null);
    };
  }, [puertos, leer, avanzar, reacciones]);

  const envios = useMemo(() => enviosDePagina(puertos), [puertos]);
  const respondedor = useMemo(
    () => new RespondedorEquipo({ envios, enviar: enviarDePagina(puertos), alCambiar: avanzar }),
    [envios, puertos, avanzar],
  );
  useEffect(() => {
    void envios.cargar().then(avanzar);
  }, [envios, avanzar]);

  const suscribir = useMemo(() => (seguidor ? (f: () => void) => seguidor.alCambiar(f) : SIN_SUSCRIPCION), [seguidor]);
  const nube = useSyncExternalStore(suscribir, seguidor ? () => seguidor.estado : SIN_ESTADO);
  return { modelo: { instalacion, nube }, seguidor, respondedor, envios, entregas, reacciones, tiktok, version };
}
