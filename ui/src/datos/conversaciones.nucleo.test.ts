// The conversation list's reads against the real core on a seeded store: keyset pages and counters, filters and
// tabs, LIKE wildcards taken literally, the accent-folding message search, the one-row read of the live updates.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { crearBusMensajes, type EventoBus } from "./bandejaBus";
import type { Base } from "./base";
import {
  buscarMensajes,
  consultaBusqueda,
  consultasPagina,
  filaConTransicion,
  FILTRO_VACIO,
  leerPagina,
  type FiltroLista,
  type Pestana,
} from "./conversacionesLista";
import type { Escuchar } from "./nucleo";
import { crearPuertos } from "./puertos";
import { crearPuertosBandeja } from "./puertosBandeja";
import type { PuenteReal } from "./prueba/puenteReal";
import { AGENTE, MINUTO, ORDEN_TODAS, conBandejaSembrada, sembrarMensajes } from "./prueba/semillaBandeja";

const bandeja = conBandejaSembrada();
let base: Base;
let puente: PuenteReal;
beforeEach(() => {
  base = bandeja.base();
  puente = bandeja.puente();
});

const FILTRO = FILTRO_VACIO;

async function todasLasPaginas(filtro: FiltroLista, limite: number): Promise<string[][]> {
  const paginas: string[][] = [];
  let cursor = null;
  for (;;) {
    const p = await leerPagina(base, filtro, { limite, cursor });
    paginas.push(p.filas.map((f) => f.id));
    if (!p.hayMas) {
      expect(p.cursor).toBeNull();
      return paginas;
    }
    const ultima = p.filas[p.filas.length - 1]!;
    expect(p.cursor).toEqual({ actividad: ultima.ultimaInteraccion, id: ultima.id });
    cursor = p.cursor;
  }
}

describe("list pages", () => {
  it("walks every page without losing or repeating conversations tied on their activity", async () => {
    expect(await todasLasPaginas(FILTRO, 2)).toEqual([
      ["c01", "c02"],
      ["c04", "c03"],
      ["c05", "c08"],
    ]);
    // The tie c04/c03 falls on the boundary here.
    expect(await todasLasPaginas(FILTRO, 3)).toEqual([
      ["c01", "c02", "c04"],
      ["c03", "c05", "c08"],
    ]);
    expect((await todasLasPaginas({ ...FILTRO, orden: "asc" }, 4)).flat()).toEqual([...ORDEN_TODAS].reverse());
  });

  it("gives hayMas false for a page of exactly the remaining rows", async () => {
    const p = await leerPagina(base, FILTRO, { limite: 6, cursor: null });
    expect(p.filas).toHaveLength(6);
    expect(p.hayMas).toBe(false);
    expect(p.cursor).toBeNull();
  });

  it("counts every tab from the same read and leaves deleted agents out", async () => {
    const p = await leerPagina(base, FILTRO, { limite: 50, cursor: null });
    expect(p.contadores).toEqual({ todas: 6, asignadas: 5, enEspera: 2, archivadas: 1 });
    expect(p.filas.map((f) => f.id)).not.toContain("c07");
    const sin = await leerPagina(base, FILTRO, { limite: 50, cursor: null, sinContadores: true });
    expect(sin.contadores).toEqual({ todas: 0, asignadas: 0, enEspera: 0, archivadas: 0 });
  });

  it.each<[Pestana, string[]]>([
    ["todas", ORDEN_TODAS],
    ["asignadas", ["c01", "c02", "c04", "c03", "c08"]],
    ["en_espera", ["c01", "c08"]],
    ["archivadas", ["c06"]],
  ])("tab %s", async (pestana, ids) => {
    const p = await leerPagina(base, { ...FILTRO, pestana }, { limite: 50, cursor: null });
    expect(p.filas.map((f) => f.id)).toEqual(ids);
  });

  it("builds the row model", async () => {
    const p = await leerPagina(base, FILTRO, { limite: 50, cursor: null });
    const c01 = p.filas.find((f) => f.id === "c01")!;
    expect(c01).toMatchObject({
      nombre: "Álvaro Núñez",
      seen: false,
      enEspera: true,
      noLeidos: 3,
      manualNoLeida: false,
      ultimoMensaje: "hola, ¿tienen café?",
      ultimoTipo: "text",
      horaUltimoMensaje: MINUTO(50),
      tagIds: [],
      destacada: false,
      archivedAt: null,
      canal: "whatsapp",
    });
    const c05 = p.filas.find((f) => f.id === "c05")!;
    expect(c05).toMatchObject({ nombre: null, automatic: true, ultimoMensaje: null, horaUltimoMensaje: null });
  });

  it.each<[Partial<FiltroLista>, string[]]>([
    [{ texto: "%" }, ["c02"]],
    [{ texto: "_" }, ["c03"]],
    [{ texto: "ana_" }, ["c03"]],
    [{ texto: "núñez" }, ["c01"]],
    [{ texto: "Núñez" }, ["c01"]],
    [{ texto: "50611110005" }, ["c05"]],
    [{ texto: "Zoë" }, ["c06"]],
    [{ agenteIds: [] }, []],
    [{ tagIds: [] }, []],
    [{ canalIds: ["whatsapp"], agenteIds: [AGENTE] }, ORDEN_TODAS],
    [{ desde: "2026-03-01T10:00:03.000Z" }, ["c01", "c02", "c04", "c03"]],
    [{ soloSinRespuesta: true }, []],
  ])("filter %j", async (cambio, ids) => {
    const p = await leerPagina(base, { ...FILTRO, ...cambio }, { limite: 50, cursor: null });
    expect(p.filas.map((f) => f.id)).toEqual(ids);
  });

  it("counts nothing for an empty agent list, and archived rows in todas only with a search", async () => {
    const vacio = await leerPagina(base, { ...FILTRO, agenteIds: [] }, { limite: 5, cursor: null });
    expect(vacio.contadores).toEqual({ todas: 0, asignadas: 0, enEspera: 0, archivadas: 0 });
    const busca = await leerPagina(base, { ...FILTRO, texto: "a" }, { limite: 50, cursor: null });
    expect(busca.filas.map((f) => f.id)).toContain("c06");
    expect(busca.contadores.todas).toBe(busca.filas.length);
    expect(busca.contadores.archivadas).toBe(1);
  });

  it("refuses a limit that is not a whole number of at least 1", async () => {
    await expect(leerPagina(base, FILTRO, { limite: 0, cursor: null })).rejects.toThrow("límite de página inválido: 0");
    await expect(leerPagina(base, FILTRO, { limite: 1.5, cursor: null })).rejects.toThrow(
      "límite de página inválido: 1.5",
    );
  });
});

describe("message search", () => {
  const SIN_FILTRO = { agenteIds: null, canalIds: null, tagIds: null, soloSinRespuesta: false };

  it("finds every word with diacritics and letter case ignored, archived ones too, deleted agents never", async () => {
    const dos = await buscarMensajes(base, "café con", SIN_FILTRO, null);
    expect(dos.filas.map((f) => f.mensajeId)).toEqual(["m06-1", "m08-10"]);
    const una = await buscarMensajes(base, "CAFÉ", SIN_FILTRO, null);
    expect(una.filas.map((f) => f.mensajeId)).toEqual(["m06-1", "m01-1", "m08-12", "m08-10"]);
    expect(una.filas[0]).toMatchObject({ conversacionId: "c06", archivedAt: "2026-01-01T00:00:00.000Z" });
  });

  it("pages by its cursor", async () => {
    const vistas: string[] = [];
    let cursor = null;
    do {
      const p = await buscarMensajes(base, "cafe", SIN_FILTRO, cursor, 1);
      vistas.push(...p.filas.map((f) => f.mensajeId));
      cursor = p.cursor;
    } while (cursor);
    expect(vistas).toEqual(["m06-1", "m01-1", "m08-12", "m08-10"]);
  });

  it("yields nothing for one character without touching the store", async () => {
    const llamadas: string[] = [];
    const contando = crearPuertosBandeja(
      crearPuertos((cmd, args) => {
        llamadas.push(cmd);
        return puente.invocar(cmd, args);
      }),
    );
    expect(await contando.puertoLista.buscarMensajes(" c ", SIN_FILTRO, null)).toEqual({
      filas: [],
      hayMas: false,
      cursor: null,
    });
    expect(llamadas).toEqual([]);
    await expect(buscarMensajes(base, "ca", SIN_FILTRO, null, 0)).rejects.toThrow("límite inválido: 0");
  });

  it("applies the list's filters", async () => {
    const r = await buscarMensajes(base, "cafe", { ...SIN_FILTRO, tagIds: [] }, null);
    expect(r.filas).toEqual([]);
  });
});

describe("plans", () => {
  async function plan(sql: string, params: readonly (string | number | null)[]): Promise<string> {
    const filas = await base.select("EXPLAIN QUERY PLAN " + sql, params);
    return filas.map((f) => String(f["detail"])).join("\n");
  }

  it("reads a page through the inbox order index and the search through the recent-messages index", async () => {
    const q = consultasPagina(FILTRO, { limite: 50, cursor: { actividad: "2026-03-01T10:00:03.000Z", id: "c04" } });
    expect(await plan(q.filas.sql, q.filas.params)).toMatch(/dulvo_conversaciones_bandeja/);
    const b = consultaBusqueda(
      ["cafe"],
      { agenteIds: null, canalIds: null, tagIds: null, soloSinRespuesta: false },
      null,
      50,
    );
    expect(await plan(b.sql, b.params)).toMatch(/dulvo_mensajes_recientes/);
  });
});

describe("waiting transition", () => {
  it("is 1 for the message that made the conversation wait, -1 for the reply that ended it, 0 otherwise", async () => {
    expect((await filaConTransicion(base, "c08", 45))?.transicion).toBe(1);
    expect((await filaConTransicion(base, "c08", 44))?.transicion).toBe(-1);
    await sembrarMensajes(base, [
      { id: "m01-2", conversacion: "c01", orden: 2, direction: "inbound", content: "¿hola?", creado: MINUTO(53) },
    ]);
    expect((await filaConTransicion(base, "c01", 2))?.transicion).toBe(0);
    expect(await filaConTransicion(base, "c07", 1)).toBeNull();
  });
});

describe("message bus", () => {
  it("publishes a new message with its row and transition, and drops what is not a message notice", async () => {
    let emitir: ((carga: unknown) => void) | null = null;
    const escuchar: Escuchar = (evento, manejador) => {
      expect(evento).toBe("dulvo://transporte");
      emitir = manejador;
      return Promise.resolve(() => (emitir = null));
    };
    const bus = crearBusMensajes(async () => base, escuchar);
    const oidos: EventoBus[] = [];
    bus.suscribirMensajes(() => {
      throw new Error("oyente roto");
    });
    const dejar = bus.suscribirMensajes((e) => oidos.push(e));
    const parar = bus.conectarEntrada();
    await vi.waitFor(() => expect(emitir).not.toBeNull());
    emitir!({ conversacionId: "c08", mensajeId: "m08-45", clase: "borrado" });
    emitir!({ conversacionId: "c08", mensajeId: "no-existe" });
    emitir!({ conversacionId: "c08", mensajeId: "m08-45" });
    await vi.waitFor(() => expect(oidos).toHaveLength(1));
    expect(oidos[0]).toMatchObject({
      tipo: "mensaje_nuevo",
      conversacionId: "c08",
      mensaje: { id: "m08-45", orden: 45, direction: "inbound", reaccionable: true },
      fila: { id: "c08", enEspera: true },
      transicion: 1,
    });
    dejar();
    parar();
    expect(emitir).toBeNull();
  });
});
