import { describe, expect, it } from "vitest";

import type { Contadores } from "../../datos/conversacionesLista";
import {
  ESTADO_INICIAL,
  TURNO_LIBRE,
  aplicarNovedad,
  camposPrevios,
  pedirTurno,
  reconciliar,
  reducir,
  terminarTurno,
  textoQueCuenta,
  type Accion,
  type EstadoLista,
  type FilaConversacion,
} from "./estadoLista";
import { fila } from "./prueba/filas";

const CONTADORES: Contadores = { todas: 10, asignadas: 3, enEspera: 1, archivadas: 2 };

function con(cambios: Partial<EstadoLista>): EstadoLista {
  return { ...ESTADO_INICIAL, cargando: false, primeraCargada: true, contadores: CONTADORES, ...cambios };
}

function correr(s: EstadoLista, ...acciones: Accion[]): EstadoLista {
  return acciones.reduce(reducir, s);
}

describe("the search text", () => {
  it.each([
    { texto: "a", cuenta: "" },
    { texto: " a ", cuenta: "" },
    { texto: "an", cuenta: "an" },
    { texto: "ana", cuenta: "ana" },
  ])("'$texto' searches '$cuenta'", ({ texto, cuenta }) => {
    expect(textoQueCuenta(texto)).toBe(cuenta);
  });

  it.each<{ caso: string; accion: Accion; buscado: string }>([
    { caso: "typing waits for the pause", accion: { tipo: "escribir", texto: "anas" }, buscado: "ana" },
    { caso: "clearing is at once", accion: { tipo: "escribir", texto: "" }, buscado: "" },
    {
      caso: "a tab change takes the typed text at once",
      accion: { tipo: "pestana", pestana: "asignadas" },
      buscado: "anab",
    },
    { caso: "a view change too", accion: { tipo: "vista", vista: { orden: "asc", periodo: null } }, buscado: "anab" },
    { caso: "a filter change too", accion: { tipo: "filtros", soloSinRespuesta: true }, buscado: "anab" },
  ])("$caso", ({ accion, buscado }) => {
    const s = correr(ESTADO_INICIAL, { tipo: "escribir", texto: "ana" }, { tipo: "fijarBusqueda" });
    const escrito = accion.tipo === "escribir" ? s : correr(s, { tipo: "escribir", texto: "anab" });
    expect(reducir(escrito, accion).textoBuscado).toBe(buscado);
  });
});

describe("loading", () => {
  const pagina = { filas: [fila("c1", 5)], contadores: CONTADORES, hayMas: true, cursor: { actividad: "x", id: "c1" } };

  it("drops the answer and the failure of an older generation", () => {
    const s = correr(ESTADO_INICIAL, { tipo: "cargaEmpieza", generacion: 1 }, { tipo: "cargaEmpieza", generacion: 2 });
    expect(correr(s, { tipo: "cargaLista", generacion: 1, ...pagina })).toBe(s);
    expect(correr(s, { tipo: "cargaFallo", generacion: 1, error: "x" })).toBe(s);
    const listo = correr(s, { tipo: "cargaLista", generacion: 2, ...pagina });
    expect(listo).toMatchObject({ cargando: false, primeraCargada: true, filas: pagina.filas, error: null });
  });

  it("keeps the old rows with the error after the last retry", () => {
    const s = con({ filas: [fila("c9", 1)], generacion: 3, cargando: true });
    expect(reducir(s, { tipo: "cargaFallo", generacion: 3, error: "sin base" })).toMatchObject({
      cargando: false,
      error: "sin base",
      filas: s.filas,
    });
  });

  it("appends only new rows of the next page, and only for the cursor it asked after", () => {
    const cursor = { actividad: "b", id: "c2" };
    const s = con({ filas: [fila("c1", 9), fila("c2", 8)], cursor, hayMas: true, cargandoMas: true, error: "viejo" });
    const mas = { filas: [fila("c2", 8), fila("c3", 7)], contadores: CONTADORES, hayMas: false, cursor: null };
    const r = reducir(s, { tipo: "masLista", cursorPedido: cursor, ...mas });
    expect(r.filas.map((f) => f.id)).toEqual(["c1", "c2", "c3"]);
    expect(r).toMatchObject({ hayMas: false, cursor: null, error: null, cargandoMas: false });
    const otro = reducir(s, { tipo: "masLista", cursorPedido: { actividad: "a", id: "c0" }, ...mas });
    expect(otro.filas).toBe(s.filas);
  });

  it.each([
    { caso: "a deleted tag leaves the filter", tags: ["t1", "t2"], catalogo: ["t1"], queda: ["t1"] },
    { caso: "no tag left makes the filter null", tags: ["t2"], catalogo: ["t1"], queda: null },
    { caso: "no filter stays none", tags: null, catalogo: [], queda: null },
  ])("$caso", ({ tags, catalogo, queda }) => {
    const etiquetas = catalogo.map((id) => ({ id, nombre: id, color: null, agenteId: "a1", agente: "A", usos: 0 }));
    expect(reducir(con({ tagIds: tags }), { tipo: "etiquetas", etiquetas }).tagIds).toEqual(queda);
  });
});

describe("message hits", () => {
  const hit = (id: string) => ({
    conversacionId: "c1",
    archivedAt: null,
    mensajeId: id,
    mensaje: "ana",
    nombre: null,
    jid: "1@s.whatsapp.net",
    agenteId: "a1",
    automatic: true,
    seen: true,
    canal: "whatsapp",
    creadoEl: "2026-01-01T00:00:00.000Z",
    horaVisible: "2026-01-01T00:00:00.000Z",
  });

  it("appends new hits, keeps them on a failed read of more, and empties them on a failed search", () => {
    const s = con({ mensajes: [hit("m1")], hayMasMensajes: true });
    const mas = reducir(s, {
      tipo: "mensajesListos",
      filas: [hit("m1"), hit("m2")],
      hayMas: false,
      cursor: null,
      mas: true,
    });
    expect(mas.mensajes.map((m) => m.mensajeId)).toEqual(["m1", "m2"]);
    expect(reducir(s, { tipo: "mensajesFallo", error: "x", mas: true })).toMatchObject({
      mensajes: s.mensajes,
      errorMensajes: "x",
    });
    expect(reducir(s, { tipo: "mensajesFallo", error: "x", mas: false })).toMatchObject({
      mensajes: [],
      errorMensajes: "x",
    });
  });
});

describe("the live merge", () => {
  it.each<{ caso: string; estado: Partial<EstadoLista>; nueva: FilaConversacion }>([
    { caso: "a conversation that is not loaded", estado: {}, nueva: fila("zz", 30) },
    { caso: "an archive change", estado: {}, nueva: fila("c2", 30, { archivedAt: "2026-03-01T11:00:00.000Z" }) },
    { caso: "a row now outside the agent filter", estado: { agenteIds: ["a9"] }, nueva: fila("c2", 30) },
    { caso: "a row now outside the tag filter", estado: { tagIds: ["t1"] }, nueva: fila("c2", 30, { tagIds: ["t2"] }) },
    {
      caso: "a waiting row while only unanswered ones show",
      estado: { soloSinRespuesta: true },
      nueva: fila("c2", 30, { enEspera: true }),
    },
  ])("queues $caso for the reconciling read and changes nothing else", ({ estado, nueva }) => {
    const s = con({ filas: [fila("c1", 9), fila("c2", 8, { tagIds: ["t1"], agenteId: "a9" })], ...estado });
    const r = aplicarNovedad(s, nueva);
    expect(r.tocadas).toEqual([nueva.id]);
    expect(r.filas).toBe(s.filas);
    expect(r.contadores).toBe(s.contadores);
  });

  it("moves a loaded row to the top newest first, and replaces it in place oldest first", () => {
    const filas = [fila("c1", 9), fila("c2", 8), fila("c3", 7)];
    expect(aplicarNovedad(con({ filas }), fila("c3", 30)).filas.map((f) => f.id)).toEqual(["c3", "c1", "c2"]);
    const asc = aplicarNovedad(
      con({ filas, vista: { orden: "asc", periodo: null } }),
      fila("c3", 30, { nombre: "Nuevo" }),
    );
    expect(asc.filas.map((f) => [f.id, f.nombre])).toEqual([
      ["c1", "Cliente c1"],
      ["c2", "Cliente c2"],
      ["c3", "Nuevo"],
    ]);
  });

  it("takes a row given back to the agent out of Asignadas and drops its counter by one", () => {
    const s = con({ pestana: "asignadas", filas: [fila("c1", 9), fila("c2", 8)] });
    const r = aplicarNovedad(s, fila("c2", 30, { automatic: true }));
    expect(r.filas.map((f) => f.id)).toEqual(["c1"]);
    expect(r.contadores).toEqual({ ...CONTADORES, asignadas: 2 });
  });

  it.each([
    {
      caso: "a person's row that starts waiting bumps Pendientes",
      antes: {},
      despues: { enEspera: true },
      contadores: CONTADORES,
      esperado: { asignadas: 3, enEspera: 2 },
    },
    {
      caso: "a row taken by a person that is waiting bumps both",
      antes: { automatic: true },
      despues: { enEspera: true },
      contadores: CONTADORES,
      esperado: { asignadas: 4, enEspera: 2 },
    },
    {
      caso: "counters never go below zero",
      antes: { enEspera: true },
      despues: { automatic: true },
      contadores: { todas: 1, asignadas: 0, enEspera: 0, archivadas: 0 },
      esperado: { asignadas: 0, enEspera: 0 },
    },
    {
      caso: "counters never pass todas",
      antes: { automatic: true },
      despues: { enEspera: true },
      contadores: { todas: 1, asignadas: 1, enEspera: 1, archivadas: 0 },
      esperado: { asignadas: 1, enEspera: 1 },
    },
  ])("$caso", ({ antes, despues, contadores, esperado }) => {
    const s = con({ contadores, filas: [fila("c1", 9, antes)] });
    expect(aplicarNovedad(s, fila("c1", 30, despues)).contadores).toMatchObject(esperado);
  });
});

describe("the reconciling read", () => {
  const primera = (ids: [string, number][], hayMas: boolean) => ({
    filas: ids.map(([id, m]) => fila(id, m)),
    contadores: { ...CONTADORES, todas: 45 },
    hayMas,
    cursor: hayMas ? { actividad: "p", id: ids[ids.length - 1]![0] } : null,
  });

  it("keeps the rows loaded below the first page and takes the page's counters", () => {
    const s = con({
      filas: [fila("c1", 50), fila("c2", 40), fila("c3", 30)],
      hayMas: true,
      cursor: { actividad: "x", id: "c3" },
    });
    const r = reconciliar(
      s,
      primera(
        [
          ["nuevo", 59],
          ["c1", 50],
        ],
        true,
      ),
      [fila("nuevo", 59)],
    );
    expect(r).toMatchObject({ tipo: "fusionar", hayMas: true, cursor: { actividad: "x", id: "c3" } });
    if (r.tipo !== "fusionar") return;
    expect(r.filas.map((f) => f.id)).toEqual(["nuevo", "c1", "c2", "c3"]);
    expect(r.contadores.todas).toBe(45);
  });

  it("takes the page alone when it has no more rows", () => {
    const s = con({ filas: [fila("c1", 50), fila("c2", 40)] });
    const r = reconciliar(s, primera([["c2", 59]], false), [fila("c2", 59)]);
    expect(r).toMatchObject({ tipo: "fusionar", hayMas: false, cursor: null });
    if (r.tipo === "fusionar") expect(r.filas.map((f) => f.id)).toEqual(["c2"]);
  });

  it("reloads when a touched row falls between the page and the loaded rows", () => {
    const s = con({ filas: [fila("c1", 50), fila("c2", 40), fila("c3", 30)], hayMas: false });
    const r = reconciliar(s, primera([["c1", 50]], true), [fila("x", 45)]);
    expect(r).toEqual({ tipo: "refrescar" });
  });

  it("leaves to paging a touched row that sorts after every loaded row", () => {
    const s = con({ filas: [fila("c1", 50), fila("c2", 40)], hayMas: true, cursor: { actividad: "x", id: "c2" } });
    expect(reconciliar(s, primera([["c1", 50]], true), [fila("x", 10)]).tipo).toBe("fusionar");
  });

  it("runs one at a time and owes exactly one more run however many asked meanwhile", () => {
    let t = TURNO_LIBRE;
    const a = pedirTurno(t);
    expect(a.empezar).toBe(true);
    t = a.turno;
    for (let i = 0; i < 3; i++) {
      const otro = pedirTurno(t);
      expect(otro.empezar).toBe(false);
      t = otro.turno;
    }
    const fin = terminarTurno(t);
    expect(fin.repetir).toBe(true);
    const segundo = terminarTurno(fin.turno);
    expect(segundo).toEqual({ turno: TURNO_LIBRE, repetir: false });
  });
});

it("remembers the patched fields of the selected rows so a failed batch can put them back", () => {
  const filas = [fila("c1", 9, { seen: false, noLeidos: 3 }), fila("c2", 8)];
  const previos = camposPrevios(filas, ["c1"], { seen: true, noLeidos: 0, manualNoLeida: false });
  const parchado = reducir(con({ filas }), { tipo: "parchear", ids: ["c1"], campos: { seen: true, noLeidos: 0 } });
  const vuelto = reducir(parchado, { tipo: "parchear", ids: ["c1"], campos: previos.get("c1")! });
  expect(vuelto.filas).toEqual(filas);
});
