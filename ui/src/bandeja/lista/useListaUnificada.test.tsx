// The merged list's operations go to the side each row belongs to, and cloud rows are archived in the local archive
// with their snapshot, only while that archive can be read.
import { act, renderHook, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";

import type { Archivada } from "../../datos/archivoLocal";
import { crearTraducciones } from "../../i18n/traducciones";
import type { ConversacionNube } from "../../nube/clienteBandeja";
import type { FilaConversacion } from "./estadoLista";
import type { EstadoListaPanel } from "./useListaConversaciones";
import { useListaUnificada, type ArchivoNube, type LadoNube } from "./useListaUnificada";

const i18n = crearTraducciones("es");
const envolver = ({ children }: { children: ReactNode }) => <I18nextProvider i18n={i18n}>{children}</I18nextProvider>;

const local = (id: string, hora: string): FilaConversacion =>
  ({
    id,
    archivedAt: null,
    nombre: id,
    jid: `${id}@s.whatsapp.net`,
    telefono: null,
    agenteId: "a1",
    automatic: true,
    seen: true,
    ultimaInteraccion: hora,
    horaUltimoMensaje: hora,
    enEspera: false,
    canal: "whatsapp",
    origen: "local",
    ultimoMensaje: "hola",
    ultimoTipo: "text",
    ultimoConError: false,
    tagIds: [],
    destacada: false,
    noLeidos: 0,
  }) as unknown as FilaConversacion;

function listaLocal(extra: Partial<EstadoListaPanel> = {}) {
  const hechos: string[] = [];
  const L = {
    conversations: [local("l1", "2026-12-18T10:00:00.000Z")],
    inboxCounters: { todas: 1, asignadas: 0, enEspera: 0, archivadas: 0 },
    totalConversations: 1,
    otherMatches: [],
    activeTab: "todas",
    terminoBuscado: "",
    selectedChannelIds: null,
    selectedAgentIds: null,
    selectedTagIds: null,
    soloSinRespuesta: false,
    vista: { orden: "desc", periodo: null },
    corteVista: null,
    agents: [],
    markAsUnread: async (id: string) => void hechos.push(`noLeida ${id}`),
    toggleStar: async (id: string) => void hechos.push(`estrella ${id}`),
    refreshConversations: () => hechos.push("refrescar local"),
    refreshInboxCounters: () => hechos.push("contadores local"),
    archivar: async (id: string) => (hechos.push(`archivar local ${id}`), true),
    desarchivar: async (id: string) => (hechos.push(`desarchivar local ${id}`), true),
    marcarLecturaLote: async (ids: readonly string[], leida: boolean) => (
      hechos.push(`lote ${ids.join()} ${leida}`),
      ids.length
    ),
    cambiarAutomaticoLote: async (ids: readonly string[] | null) => (
      hechos.push(`auto local ${ids?.join() ?? "todas"}`),
      { ids: ids ? [...ids] : ["l1"], cantidad: ids ? ids.length : 1 }
    ),
    ...extra,
  } as unknown as EstadoListaPanel;
  return { L, hechos };
}

const nube = (id: string, channel: string, extra: Partial<ConversacionNube> = {}): ConversacionNube => ({
  id,
  channel: channel as ConversacionNube["channel"],
  name: `N ${id}`,
  automatic: true,
  seen: true,
  last_interaction_at: "2026-12-18T09:00:00.000123Z",
  ...extra,
});

function ladoNube(filas: ConversacionNube[], hechos: string[]): LadoNube {
  return {
    institucion: "inst-1",
    filas,
    agenteLocalId: "a1",
    marcarVisto: async (id, vista) => (hechos.push(`visto ${id} ${vista}`), true),
    cambiarAutomatico: async (id, a) => (hechos.push(`auto nube ${id} ${a}`), true),
    refrescar: async () => void hechos.push("refrescar nube"),
    descartarAvisoArchivo: () => hechos.push("descartar aviso"),
  };
}

function archivoEnMemoria(inicial: Archivada[] = [], falla = false) {
  let marcas = [...inicial];
  const archivo: ArchivoNube = {
    listarArchivadas: vi.fn(async () => {
      if (falla) throw new Error("no such table");
      return marcas;
    }),
    archivar: async (canal, stableId, c) => {
      marcas = [
        ...marcas,
        { canal, stableId, archivedAt: 1_766_000_000.5, conversacion: c as Archivada["conversacion"] },
      ];
    },
    desarchivar: async (canal, stableId) => {
      marcas = marcas.filter((m) => m.canal !== canal || m.stableId !== stableId);
    },
  };
  return archivo;
}

describe("merged inbox list", () => {
  it("sends each row's operations to its own side and counts both in bulk", async () => {
    const { L, hechos } = listaLocal();
    const lado = ladoNube([nube("c1", "facebook"), nube("c2", "web", { automatic: false })], hechos);
    const archivo = archivoEnMemoria();
    const { result } = renderHook(() => useListaUnificada(L, lado, archivo), { wrapper: envolver });
    await waitFor(() => expect(result.current.estado.conversations).toHaveLength(3));
    const e = result.current.estado;
    // Same instant and microseconds: the bare id breaks the tie, newest first.
    expect(e.conversations.map((f) => f.id)).toEqual(["l1", "nube:web:c2", "nube:facebook:c1"]);
    expect(e.inboxCounters).toMatchObject({ todas: 3, asignadas: 1 });

    await act(async () => {
      await e.markAsUnread("nube:facebook:c1");
      await e.toggleStar("nube:facebook:c1");
      expect(await e.marcarLecturaLote(["l1", "nube:web:c2"], true)).toBe(2);
      expect(await e.cambiarAutomaticoLote(["l1", "nube:facebook:c1", "nube:web:c2"], false, null)).toEqual({
        ids: ["l1", "nube:facebook:c1"],
        cantidad: 2,
      });
      e.refreshConversations();
    });
    expect(hechos).toEqual([
      "visto c1 false",
      "lote l1 true",
      "visto c2 true",
      "auto local l1",
      "auto nube c1 false",
      "refrescar local",
      "refrescar nube",
    ]);
  });

  it("touches nothing for an id listed under two channels", async () => {
    const { L, hechos } = listaLocal();
    const lado = ladoNube([nube("c1", "facebook"), nube("c1", "instagram_comment")], hechos);
    const archivo = archivoEnMemoria();
    const { result } = renderHook(() => useListaUnificada(L, lado, archivo), { wrapper: envolver });
    await waitFor(() => expect(result.current.estado.conversations).toHaveLength(3));
    await act(async () => {
      await result.current.estado.markAsUnread("nube:facebook:c1");
      expect(await result.current.estado.archivar("nube:facebook:c1")).toBe(false);
    });
    expect(hechos).toEqual([]);
  });

  it("archives a cloud row with its snapshot, keeps it from the snapshot, and restores it", async () => {
    const { L, hechos } = listaLocal({ activeTab: "archivadas" });
    const fila = nube("c1", "facebook", { date_time: "18-12-2026 09:00:00 am" });
    const archivo = archivoEnMemoria();
    let lado = ladoNube([fila], hechos);
    const { result, rerender } = renderHook(() => useListaUnificada(L, lado, archivo), {
      wrapper: envolver,
    });
    // Archiving is offered only once the archive has been read, not merely asked for.
    await waitFor(() => expect(result.current.archivoLeido).toBe(true));
    await act(async () => {
      expect(await result.current.estado.archivar("nube:facebook:c1")).toBe(true);
    });
    // The follower no longer lists it: the archive's snapshot shows it in the archived tab.
    lado = ladoNube([], hechos);
    rerender();
    await waitFor(() => expect(result.current.estado.conversations.map((f) => f.id)).toContain("nube:facebook:c1"));
    const archivada = result.current.estado.conversations.find((f) => f.id === "nube:facebook:c1")!;
    expect(archivada.archivedAt).toBe(new Date(1_766_000_000_500).toISOString());
    expect(result.current.conversacionDe("nube:facebook:c1")).toEqual({ fila, archivada: true });

    await act(async () => {
      expect(await result.current.estado.desarchivar("nube:facebook:c1")).toBe(true);
    });
    await waitFor(() => expect(result.current.estado.conversations.map((f) => f.id)).toEqual(["l1"]));
    expect(hechos).toEqual(["descartar aviso"]);
  });

  it("offers no archive for cloud rows while the archive cannot be read, and says so", async () => {
    const { L } = listaLocal();
    const lado = ladoNube([nube("c1", "web")], []);
    const archivo = archivoEnMemoria([], true);
    const { result } = renderHook(() => useListaUnificada(L, lado, archivo), { wrapper: envolver });
    await waitFor(() => expect(result.current.archivoNoDisponible).toBe(true));
    await act(async () => {
      expect(await result.current.estado.archivar("nube:web:c1")).toBe(false);
      expect(await result.current.estado.estaArchivada!("nube:web:c1")).toBeNull();
    });
  });

  it("tells the cloud rows' channels known only once the cloud list is there and its archive was read", async () => {
    // A CRM request waits on this: read as known while no cloud list exists, it was matched against no rows.
    const { L } = listaLocal();
    const archivo = archivoEnMemoria();
    const { result, rerender } = renderHook(
      ({ lado, a }: { lado: LadoNube | null; a: ArchivoNube | null }) => useListaUnificada(L, lado, a),
      { wrapper: envolver, initialProps: { lado: null as LadoNube | null, a: null as ArchivoNube | null } },
    );
    expect(result.current.archivoLeido).toBe(false);
    rerender({ lado: ladoNube([nube("c1", "facebook_comment")], []), a: archivo });
    expect(result.current.archivoLeido).toBe(false);
    await waitFor(() => expect(result.current.archivoLeido).toBe(true));
    expect(result.current.filasNube).toEqual([{ canal: "facebook_comment", id: "c1" }]);
  });
});
