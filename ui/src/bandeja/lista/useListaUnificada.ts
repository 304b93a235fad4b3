// The inbox's one list: the local list's state with the cloud rows merged in (filters, tab, order and counters of
// both), and the list's operations sent to the side each row belongs to. Cloud rows are archived in the local
// archive; while that archive cannot be read, cloud rows offer neither archive nor restore.

import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";

import type { Archivada } from "../../datos/archivoLocal";
import type { FiltroLista } from "../../datos/conversacionesLista";
import type { ConversacionNube } from "../../nube/clienteBandeja";
import {
  esClaveNube,
  filasCambioAutomatico,
  filasNubeConArchivo,
  leerClaveNube,
  repartirIds,
  unirListas,
  type FilaUnificada,
  type MarcaCanal,
} from "../../nube/unificada";
import { textoCanal } from "../nube/textos";
import type { EstadoListaPanel } from "./useListaConversaciones";

/** The local archive as the merged list uses it. */
export interface ArchivoNube {
  readonly listarArchivadas: () => Promise<Archivada[]>;
  readonly archivar: (canal: string, stableId: string, conversacion: unknown) => Promise<void>;
  readonly desarchivar: (canal: string, stableId: string) => Promise<void>;
}

/** The cloud side as the merged list uses it: the follower's rows and operations. */
export interface LadoNube {
  readonly institucion: string;
  readonly filas: readonly ConversacionNube[];
  readonly agenteLocalId: string | null;
  readonly marcarVisto: (id: string, vista: boolean) => Promise<boolean>;
  readonly cambiarAutomatico: (id: string, automatic: boolean) => Promise<boolean>;
  readonly refrescar: () => Promise<void>;
  readonly descartarAvisoArchivo: () => void;
}

export type EstadoArchivo =
  | { readonly tipo: "leyendo" }
  | { readonly tipo: "listo"; readonly archivadas: readonly Archivada[] }
  | { readonly tipo: "noDisponible" };

export interface ListaUnificadaViva {
  readonly estado: EstadoListaPanel;
  /** The archive cannot be read, or a mark has no snapshot: the notice above the list. */
  readonly archivoNoDisponible: boolean;
  /**
   * The cloud list is there and its archive was read (or failed): the cloud rows' channels are all known. False
   * while there is no cloud side, so that a reader one drawing behind never takes an empty list for a read one.
   */
  readonly archivoLeido: boolean;
  readonly filasNube: readonly MarcaCanal[];
  readonly marcas: readonly MarcaCanal[];
  /** The follower's row, or the archived snapshot, behind a cloud key. */
  readonly conversacionDe: (clave: string) => { fila: ConversacionNube; archivada: boolean } | null;
}

export function filtroDe(L: EstadoListaPanel): FiltroLista {
  return {
    texto: L.terminoBuscado,
    canalIds: L.selectedChannelIds,
    agenteIds: L.selectedAgentIds,
    tagIds: L.selectedTagIds,
    soloSinRespuesta: L.soloSinRespuesta,
    pestana: L.activeTab,
    orden: L.vista.orden,
    desde: L.corteVista,
  };
}

/** The merged rows, counters and other-tab matches over the local list's state. */
export function fundirEstado(L: EstadoListaPanel, nube: readonly FilaUnificada[]): EstadoListaPanel {
  if (nube.length === 0 || !L.inboxCounters) return L;
  const u = unirListas({
    locales: L.conversations,
    contadoresLocales: L.inboxCounters,
    totalLocal: L.totalConversations,
    nube,
    filtro: filtroDe(L),
  });
  const otrasNube = L.activeTab !== "todas" ? u.otras : [];
  return {
    ...L,
    conversations: u.filas,
    inboxCounters: u.contadores,
    totalConversations: u.total,
    otherMatches: otrasNube.length > 0 ? [...L.otherMatches, ...otrasNube] : L.otherMatches,
  };
}

export function useListaUnificada(
  L: EstadoListaPanel,
  lado: LadoNube | null,
  archivo: ArchivoNube | null,
): ListaUnificadaViva {
  const { t } = useTranslation();
  const [estadoArchivo, setEstadoArchivo] = useState<EstadoArchivo>({ tipo: "leyendo" });
  const [lecturas, setLecturas] = useState(0);
  const releerArchivo = useCallback(() => setLecturas((n) => n + 1), []);

  // Read when the list appears and whenever the cloud list changes.
  const filasSeguidor = lado?.filas;
  useEffect(() => {
    if (!archivo) return;
    let vigente = true;
    archivo.listarArchivadas().then(
      (archivadas) => vigente && setEstadoArchivo({ tipo: "listo", archivadas }),
      () => vigente && setEstadoArchivo({ tipo: "noDisponible" }),
    );
    return () => {
      vigente = false;
    };
  }, [archivo, filasSeguidor, lecturas]);

  const institucion = lado?.institucion ?? null;
  const agenteLocalId = lado?.agenteLocalId ?? null;
  const fundidas = useMemo(() => {
    if (!filasSeguidor || institucion === null) return null;
    const archivadas = estadoArchivo.tipo === "listo" ? estadoArchivo.archivadas : [];
    return filasNubeConArchivo(filasSeguidor, archivadas, institucion, {
      textoCanal: (c) => textoCanal(t, c),
      agenteLocalId,
    });
  }, [filasSeguidor, institucion, estadoArchivo, agenteLocalId, t]);

  const filasNube = useMemo(
    () => (filasSeguidor ?? []).map((c) => ({ canal: c.channel ?? "web", id: c.id })),
    [filasSeguidor],
  );
  const marcas = useMemo(() => fundidas?.marcas ?? [], [fundidas]);
  const archivable = archivo !== null && estadoArchivo.tipo === "listo";

  const conversacionDe = useCallback(
    (clave: string) => {
      const k = leerClaveNube(clave);
      if (!k) return null;
      const viva = filasSeguidor?.find((c) => c.id === k.id && (c.channel ?? "web") === k.canal);
      if (viva) {
        const archivada =
          estadoArchivo.tipo === "listo" &&
          estadoArchivo.archivadas.some((a) => a.canal === k.canal && a.stableId === k.id);
        return { fila: viva, archivada };
      }
      if (estadoArchivo.tipo !== "listo") return null;
      const a = estadoArchivo.archivadas.find((x) => x.canal === k.canal && x.stableId === k.id);
      return a?.conversacion ? { fila: a.conversacion as unknown as ConversacionNube, archivada: true } : null;
    },
    [filasSeguidor, estadoArchivo],
  );

  const estado = useMemo((): EstadoListaPanel => {
    const base = fundirEstado(L, fundidas?.filas ?? []);
    if (!lado) return base;
    const unico = (clave: string) => {
      const [r] = repartirIds([clave], filasNube, marcas);
      return r?.tipo === "nube" ? r : null;
    };
    const filasDeNube = fundidas?.filas ?? [];
    return {
      ...base,
      markAsUnread: async (id) => {
        if (!esClaveNube(id)) return L.markAsUnread(id);
        const k = unico(id);
        if (k) await lado.marcarVisto(k.id, false);
      },
      toggleStar: async (id) => {
        if (!esClaveNube(id)) return L.toggleStar(id);
      },
      refreshConversations: () => {
        L.refreshConversations();
        void lado.refrescar();
      },
      refreshInboxCounters: () => {
        L.refreshInboxCounters();
        void lado.refrescar();
      },
      archivar: async (id) => {
        if (!esClaveNube(id)) return L.archivar(id);
        const k = unico(id);
        const c = k ? conversacionDe(id) : null;
        if (!k || !c || !archivable || !archivo) return false;
        try {
          await archivo.archivar(k.canal, k.id, c.fila);
        } catch {
          return false;
        } finally {
          releerArchivo();
        }
        return true;
      },
      desarchivar: async (id) => {
        if (!esClaveNube(id)) return L.desarchivar(id);
        const k = unico(id);
        if (!k || !archivable || !archivo) return false;
        try {
          await archivo.desarchivar(k.canal, k.id);
          lado.descartarAvisoArchivo();
        } catch {
          return false;
        } finally {
          releerArchivo();
        }
        return true;
      },
      estaArchivada: async (id) => {
        if (!esClaveNube(id)) return L.estaArchivada ? L.estaArchivada(id) : null;
        if (!archivable) return null;
        return conversacionDe(id)?.archivada ?? false;
      },
      marcarLecturaLote: async (ids, leida) => {
        const partes = repartirIds(ids, filasNube, marcas);
        const locales = partes.flatMap((p) => (p.tipo === "local" ? [p.id] : []));
        let n = locales.length > 0 ? await L.marcarLecturaLote(locales, leida) : 0;
        for (const p of partes) if (p.tipo === "nube" && (await lado.marcarVisto(p.id, leida))) n++;
        return n;
      },
      cambiarAutomaticoLote: async (ids, automatic, antesDe = null) => {
        const locales = ids === null ? null : ids.filter((id) => !esClaveNube(id));
        const local =
          locales === null || locales.length > 0
            ? await L.cambiarAutomaticoLote(locales, automatic, antesDe)
            : { ids: [], cantidad: 0 };
        const cambiadas: string[] = [];
        for (const f of filasCambioAutomatico(filasDeNube, ids ?? "todas", automatic, antesDe)) {
          const k = unico(f.id);
          if (k && (await lado.cambiarAutomatico(k.id, automatic))) cambiadas.push(f.id);
        }
        return { ids: [...local.ids, ...cambiadas], cantidad: local.cantidad + cambiadas.length };
      },
    };
  }, [L, lado, fundidas, filasNube, marcas, archivable, archivo, conversacionDe, releerArchivo]);

  return {
    estado,
    archivoNoDisponible:
      lado !== null && (estadoArchivo.tipo === "noDisponible" || (fundidas?.sinInstantanea ?? false)),
    archivoLeido: lado !== null && archivo !== null && estadoArchivo.tipo !== "leyendo",
    filasNube,
    marcas,
    conversacionDe,
  };
}
