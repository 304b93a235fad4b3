// The cloud rows of the unified inbox: keys, times, the row mapping, filters, tabs, the merged order and counters,
// and the ids that live under more than one channel.
import { describe, expect, it } from "vitest";

import { fila } from "../bandeja/lista/prueba/filas";
import type { Archivada, Instantanea } from "../datos/archivoLocal";
import type { FiltroLista } from "../datos/conversacionesLista";
import type { ConversacionNube } from "./clienteBandeja";
import {
  claveFilaNube,
  destinoCrm,
  esAmbigua,
  filaDeNube,
  filasCambioAutomatico,
  filasNubeConArchivo,
  repartirIds,
  leerClaveNube,
  leerHoraNube,
  microsegundosDe,
  unirListas,
  type FilaUnificada,
} from "./unificada";

const textoCanal = (c: string) => `canal:${c}`;
const nube = (c: Partial<ConversacionNube> & { id: string }, archivadaEn?: number | null): FilaUnificada =>
  filaDeNube(
    { channel: "facebook", name: "Nube " + c.id, automatic: true, ...c },
    {
      textoCanal,
      agenteLocalId: "a1",
      ...(archivadaEn !== undefined ? { archivadaEn } : {}),
    },
  );

const FILTRO: FiltroLista = {
  texto: "",
  agenteIds: null,
  canalIds: null,
  tagIds: null,
  desde: null,
  soloSinRespuesta: false,
  pestana: "todas",
};
const SIN_CONTADORES = { todas: 0, asignadas: 0, enEspera: 0, archivadas: 0 };

describe("cloud row keys", () => {
  it("round-trips channels and ids that carry the separator", () => {
    const clave = claveFilaNube("web", "a:b/c d");
    expect(clave).toBe("nube:web:a%3Ab%2Fc%20d");
    expect(leerClaveNube(clave)).toEqual({ canal: "web", id: "a:b/c d" });
  });

  it.each(["web:x", "nube:web", "nube::x", "nube:web:", "nube:%E0%A4%A:x"])("reads %s as no key", (clave) => {
    expect(leerClaveNube(clave)).toBeNull();
  });
});

describe("cloud times", () => {
  it.each([
    { texto: "05-03-2026 1:07:09 pm", iso: "2026-03-05T13:07:09.000Z" },
    { texto: "05-03-2026T12:00:00am", iso: "2026-03-05T00:00:00.000Z" },
    { texto: "05-03-2026 12:30:00 PM", iso: "2026-03-05T12:30:00.000Z" },
    { texto: "2026-03-05T13:07:09.123456+00:00", iso: "2026-03-05T13:07:09.123Z" },
    { texto: "31-02-2026 1:00:00 pm", iso: null },
    { texto: "05-03-2026 13:00:00 pm", iso: null },
    { texto: "ayer", iso: null },
  ])("reads $texto as $iso", ({ texto, iso }) => {
    const ms = leerHoraNube(texto);
    expect(ms === null ? null : new Date(ms).toISOString()).toBe(iso);
  });

  it.each([
    { texto: "2026-03-05T13:07:09.123456Z", micro: 456 },
    { texto: "2026-03-05T13:07:09.1234Z", micro: 400 },
    { texto: "2026-03-05T13:07:09.123Z", micro: 0 },
    { texto: "05-03-2026 1:07:09 pm", micro: 0 },
  ])("takes $micro microseconds from $texto", ({ texto, micro }) => {
    expect(microsegundosDe(texto)).toBe(micro);
  });
});

describe("a cloud conversation as a list row", () => {
  it("maps the cloud fields, falling back to the channel's name and the last message's time", () => {
    const f = filaDeNube(
      {
        id: "c1",
        channel: "tiktok_comment",
        name: "  ",
        agent_id: "remoto",
        automatic: false,
        tiktok_control: "human",
        seen: false,
        unread_count: 0,
        awaiting_human_reply: true,
        date_time: "05-03-2026 1:07:09 pm",
        last_interaction_at: "no es hora",
        last_message_preview: "Hola",
      },
      { textoCanal, agenteLocalId: null, archivadaEn: null },
    );
    expect(f).toMatchObject({
      id: "nube:tiktok_comment:c1",
      archivedAt: "fecha_no_disponible",
      nombre: "canal:tiktok_comment",
      jid: "canal:tiktok_comment",
      agenteId: "remoto",
      automatic: false,
      tiktokControl: "humano",
      seen: false,
      ultimaInteraccion: "2026-03-05T13:07:09.000Z",
      horaUltimoMensaje: "2026-03-05T13:07:09.000Z",
      enEspera: true,
      origen: "nube",
      ultimoMensaje: "Hola",
      tagIds: [],
      noLeidos: 1,
    });
    expect(nube({ id: "c2", unread_count: 4 }, Date.UTC(2026, 0, 2))).toMatchObject({
      archivedAt: "2026-01-02T00:00:00.000Z",
      agenteId: "a1",
      noLeidos: 4,
      ultimaInteraccion: null,
    });
  });
});

describe("the merged list", () => {
  const t = "2026-03-01T10:05:00.000";
  it("orders equal milliseconds by the cloud's microseconds, then by the bare id, newest first or oldest first", () => {
    const locales = [fila("m", 5), fila("z", 4)];
    const cloud = [
      nube({ id: "a", last_interaction_at: `${t}900Z` }),
      nube({ id: "b", last_interaction_at: `${t}000Z` }),
      nube({ id: "n", channel: "web", last_interaction_at: `${t}000Z` }),
      nube({ id: "n", channel: "instagram", last_interaction_at: `${t}000Z` }),
      nube({ id: "x", last_interaction_at: "ayer" }),
    ];
    const orden = (o: "desc" | "asc") =>
      unirListas({
        locales,
        contadoresLocales: SIN_CONTADORES,
        totalLocal: 2,
        nube: cloud,
        filtro: { ...FILTRO, orden: o },
      }).filas.map((f) => f.id);
    expect(orden("desc")).toEqual([
      "nube:facebook:a",
      "nube:web:n",
      "nube:instagram:n",
      "m",
      "nube:facebook:b",
      "z",
      "nube:facebook:x",
    ]);
    expect(orden("asc")).toEqual([...orden("desc")].reverse());
  });

  it.each<{ caso: string; filtro: Partial<FiltroLista>; ids: string[] }>([
    { caso: "a tag filter hides every cloud row", filtro: { tagIds: ["t1"] }, ids: [] },
    { caso: "a channel filter", filtro: { canalIds: ["web"] }, ids: ["w"] },
    { caso: "an agent filter", filtro: { agenteIds: ["otro"] }, ids: [] },
    { caso: "only rows whose customer is not waiting", filtro: { soloSinRespuesta: true }, ids: ["f", "w"] },
    { caso: "a period cut", filtro: { desde: "2026-03-01T10:03:00.000Z" }, ids: ["f", "e"] },
    { caso: "a search on the preview", filtro: { texto: " PRECIO " }, ids: ["e"] },
    { caso: "a search on the channel's name", filtro: { texto: "canal:web" }, ids: ["w"] },
    { caso: "a search of one character searches nothing", filtro: { texto: "z" }, ids: ["f", "e", "w"] },
    { caso: "the assigned tab", filtro: { pestana: "asignadas" }, ids: ["e", "w"] },
    { caso: "the waiting tab", filtro: { pestana: "en_espera" }, ids: ["e"] },
    { caso: "the archived tab", filtro: { pestana: "archivadas" }, ids: ["v"] },
  ])("keeps the cloud rows of $caso", ({ filtro, ids }) => {
    const cloud = [
      nube({ id: "f", last_interaction_at: "2026-03-01T10:09:00Z" }),
      nube({
        id: "e",
        automatic: false,
        awaiting_human_reply: true,
        last_message_preview: "¿Precio?",
        last_interaction_at: "2026-03-01T10:05:00Z",
      }),
      nube({ id: "w", channel: "web", automatic: false, last_interaction_at: "2026-03-01T10:01:00Z" }),
      nube({ id: "v", last_interaction_at: "2026-03-01T10:00:00Z" }, 1),
    ];
    const r = unirListas({
      locales: [],
      contadoresLocales: SIN_CONTADORES,
      totalLocal: 0,
      nube: cloud,
      filtro: { ...FILTRO, ...filtro },
    });
    expect(r.filas.map((f) => leerClaveNube(f.id)!.id)).toEqual(ids);
    expect(r.total).toBe(ids.length);
  });

  it("adds the cloud rows to each tab's counter, and while searching lists the matches of other tabs with why", () => {
    const cloud = [
      nube({ id: "ia", name: "Alma" }),
      nube({ id: "hum", name: "Alma", automatic: false, awaiting_human_reply: true }),
      nube({ id: "arch", name: "Alma" }, 5),
      nube({ id: "otra", name: "Beto", automatic: false }),
    ];
    const contadoresLocales = { todas: 10, asignadas: 4, enEspera: 2, archivadas: 1 };
    const r = unirListas({
      locales: [],
      contadoresLocales,
      totalLocal: 4,
      nube: cloud,
      filtro: { ...FILTRO, pestana: "en_espera" },
    });
    expect(r.contadores).toEqual({ todas: 13, asignadas: 6, enEspera: 3, archivadas: 2 });
    const b = unirListas({
      locales: [],
      contadoresLocales,
      totalLocal: 4,
      nube: cloud,
      filtro: { ...FILTRO, pestana: "en_espera", texto: "alma" },
    });
    expect(b.filas.map((f) => f.id)).toEqual(["nube:facebook:hum"]);
    expect(b.otras.map((f) => [f.id, f.motivoFuera])).toEqual([
      ["nube:facebook:ia", "ia"],
      ["nube:facebook:arch", "archivo"],
    ]);
    const todas = unirListas({
      locales: [],
      contadoresLocales,
      totalLocal: 4,
      nube: cloud,
      filtro: { ...FILTRO, texto: "alma" },
    });
    expect(todas.filas.map((f) => f.id).sort()).toEqual([
      "nube:facebook:arch",
      "nube:facebook:hum",
      "nube:facebook:ia",
    ]);
  });
});

describe("ids under more than one channel", () => {
  const filas = [
    { canal: "facebook", id: "c1" },
    { canal: "facebook_comment", id: "c2" },
    { canal: "web", id: "c3" },
  ];
  const marcas = [{ canal: "instagram_comment", id: "c1" }];

  it.each([
    { id: "c1", canal: null, ambigua: true },
    { id: "c1", canal: "facebook", ambigua: true },
    { id: "c3", canal: "web", ambigua: false },
    { id: "c3", canal: "instagram", ambigua: true },
    { id: "c3", canal: null, ambigua: false },
    { id: "nueva", canal: "web", ambigua: false },
  ])("$id asked as $canal is ambiguous: $ambigua", ({ id, canal, ambigua }) => {
    expect(esAmbigua(id, canal, filas, marcas)).toBe(ambigua);
  });

  it.each([
    { canal: "whatsapp", id: "c9", destino: { local: "c9" } },
    { canal: "facebook", id: "c2", destino: { clave: "nube:facebook_comment:c2" } },
    { canal: "facebook", id: "c1", destino: { clave: "nube:facebook:c1" } },
    { canal: "web", id: "c7", destino: { clave: "nube:web:c7" } },
  ])("a CRM request for $canal $id opens $destino", ({ canal, id, destino }) => {
    expect(destinoCrm(canal, id, filas, marcas)).toEqual(destino);
  });
});

describe("the cloud rows with the local archive", () => {
  const instantanea = (id: string, channel: string, extra: Record<string, unknown> = {}): Instantanea => ({
    id,
    channel,
    name: "Guardada " + id,
    agent_id: "a1",
    automatic: true,
    date_time: "2026-03-01T10:00:00.000Z",
    unix_epoch: 1_772_359_200,
    last_message_preview: "chau",
    seen: true,
    ...extra,
  });
  const marca = (
    canal: string,
    stableId: string,
    conversacion: Instantanea | null,
    archivedAt: number | null = 1_772_359_260.5,
  ) => ({ canal, stableId, archivedAt, conversacion }) satisfies Archivada;

  it("keeps archived conversations the follower no longer lists, and leaves out other institutions' and mismatched snapshots", () => {
    const r = filasNubeConArchivo(
      [
        { id: "c1", channel: "facebook", name: "En vivo" },
        { id: "c2", channel: "web", name: "Viva" },
      ],
      [
        marca("facebook", "c1", instantanea("c1", "facebook"), null),
        marca("instagram", "c3", instantanea("c3", "instagram")),
        marca("web", "c4", instantanea("c4", "web", { institution_id: "inst-2" })),
        marca("web", "c5", instantanea("c6", "web")),
        marca("facebook_comment", "c7", null),
      ],
      "inst-1",
      { textoCanal, agenteLocalId: "a1" },
    );
    expect(r.filas.map((f) => [f.id, f.nombre, f.archivedAt])).toEqual([
      ["nube:facebook:c1", "En vivo", "fecha_no_disponible"],
      ["nube:web:c2", "Viva", null],
      ["nube:instagram:c3", "Guardada c3", "2026-03-01T10:01:00.500Z"],
    ]);
    expect(r.marcas).toEqual([
      { canal: "facebook", id: "c1" },
      { canal: "instagram", id: "c3" },
      { canal: "web", id: "c5" },
      { canal: "facebook_comment", id: "c7" },
    ]);
    expect(r.sinInstantanea).toBe(true);
  });
});

describe("operations on merged rows", () => {
  it("split ids into local ids and unambiguous cloud conversations", () => {
    const filas = [
      { canal: "facebook", id: "c1" },
      { canal: "instagram_comment", id: "c1" },
      { canal: "web", id: "c2" },
    ];
    expect(repartirIds(["l1", "nube:web:c2", "nube:facebook:c1", "nube:web"], filas, [])).toEqual([
      { tipo: "local", id: "l1" },
      { tipo: "nube", canal: "web", id: "c2" },
      { tipo: "ambigua", clave: "nube:facebook:c1" },
      { tipo: "ambigua", clave: "nube:web" },
    ]);
  });

  it("change the automatic mode only of cloud rows that differ, are chosen, and are older than the cut", () => {
    const filas = [
      fila("local", 1),
      nube({ id: "viejaIa", last_interaction_at: "2026-03-01T10:01:00Z" }),
      nube({ id: "nuevaIa", last_interaction_at: "2026-03-01T10:09:00Z" }),
      nube({ id: "humana", automatic: false, last_interaction_at: "2026-03-01T10:01:00Z" }),
    ];
    const ids = (r: FilaUnificada[]) => r.map((f) => f.id);
    expect(ids(filasCambioAutomatico(filas, "todas", false, null))).toEqual([
      "nube:facebook:viejaIa",
      "nube:facebook:nuevaIa",
    ]);
    expect(ids(filasCambioAutomatico(filas, "todas", false, "2026-03-01T10:05:00.000Z"))).toEqual([
      "nube:facebook:viejaIa",
    ]);
    expect(ids(filasCambioAutomatico(filas, ["nube:facebook:nuevaIa", "local"], false, null))).toEqual([
      "nube:facebook:nuevaIa",
    ]);
    expect(ids(filasCambioAutomatico(filas, "todas", true, null))).toEqual(["nube:facebook:humana"]);
  });
});
