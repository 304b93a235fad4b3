import { describe, expect, it } from "vitest";

import type { ValorJson } from "../datos/nucleo";
import {
  type Borrador,
  type Comparacion,
  crearCacheBorradores,
  type EstadoTurno,
  type Pregunta,
  type PuertoIngeniero,
  type RespuestaIngeniero,
  type Version,
} from "./puerto";
import { estadosContradicciones, pendientes, type Ocurrencia } from "./contradicciones";
import { clavePreguntas } from "./cuadros";
import { SesionIngeniero } from "./sesion";
import type { Propuesta, Turno } from "./turnos";

const INICIO = Date.parse("2026-03-01T10:00:00.000Z");

// A core held in memory: saved chats and draft as given, each question waits until the test answers it.
function banco(
  opciones: {
    charlas?: unknown;
    borrador?: unknown;
    charlasFallan?: boolean;
    ajenos?: string[];
    guardarCharlas?: (agenteId: string, datos: ValorJson) => Promise<void>;
  } = {},
) {
  const versiones: Version[] = [];
  const preguntas: { p: Pregunta; responder: (r: RespuestaIngeniero) => void; fallar: (e: Error) => void }[] = [];
  const estados: (EstadoTurno | Error)[] = [];
  const consultasDeEstado: string[] = [];
  const canceladas: string[] = [];
  const guardadas: ValorJson[] = [];
  const borradores: Borrador[] = [];
  const comparaciones: { p: unknown; responder: (c: Comparacion) => void; fallar: (e: Error) => void }[] = [];
  let reloj = INICIO;
  let visible = true;
  let tick: (() => void) | null = null;
  let n = 0;
  const puerto = {
    preguntar: (p: Pregunta) =>
      new Promise<RespuestaIngeniero>((ok, mal) => preguntas.push({ p, responder: ok, fallar: mal })),
    estadoTurno: async (_a: string, s: string) => {
      consultasDeEstado.push(s);
      const e = estados.shift();
      if (!e) return new Promise<EstadoTurno>(() => undefined); // never answers
      if (e instanceof Error) throw e;
      return e;
    },
    cancelar: async (s: string) => void canceladas.push(s),
    historial: async () => [...versiones],
    aplicarCambio: async (c: { despues: string }) => {
      if (opciones.ajenos?.includes(c.despues)) throw new Error("TL_ING_CAMBIO_AJENO");
      const id = `v${versiones.length + 1}`;
      versiones.push({ id, titulo: c.despues, estado: "aplicada", origen: "probar", fecha: "", porque: "" });
      return { aplicado: { antes: "viejo", reindexando: false }, version: { id } };
    },
    restaurar: async (_a: string, id: string) => {
      const i = versiones.findIndex((v) => v.id === id);
      const v = versiones[i];
      if (v) versiones[i] = { ...v, estado: "restaurada" };
    },
    leerCharlas: async () => {
      if (opciones.charlasFallan) throw new Error("TL_ING_CHARLAS_ILEGIBLES");
      return opciones.charlas ?? null;
    },
    guardarCharlas: opciones.guardarCharlas ?? (async (_a: string, datos: ValorJson) => void guardadas.push(datos)),
    leerBorrador: async () => opciones.borrador ?? null,
    guardarBorrador: async (_a: string, _c: string, datos: Borrador) => void borradores.push(datos),
    comparar: (p: unknown) =>
      new Promise<Comparacion>((ok, mal) => comparaciones.push({ p, responder: ok, fallar: mal })),
  } as unknown as PuertoIngeniero;
  const sesion = new SesionIngeniero(
    {
      puerto,
      borradores: crearCacheBorradores(puerto),
      uuid: () => `u${++n}`,
      ahora: () => reloj,
      cadaIntervalo: (fn) => {
        tick = fn;
        return () => (tick = null);
      },
      visible: () => visible,
      texto: (clave) => `[${clave}]`,
    },
    "a1",
    { clave: "probar", origen: "probar", titulo: "" },
    () => [{ del_negocio: false, texto: "¿Abren el domingo?" }],
  );
  return {
    sesion,
    preguntas,
    estados,
    consultasDeEstado,
    canceladas,
    guardadas,
    borradores,
    comparaciones,
    avanzar: (ms: number) => (reloj += ms),
    ponerVisible: (v: boolean) => (visible = v),
    tick: () => tick?.(),
    hayTick: () => tick !== null,
  };
}

const enCurso = (extra: Partial<Turno> = {}): Turno => ({
  id: "yo-1-x",
  delIngeniero: false,
  texto: "¿Por qué contestó eso?",
  espera: "trabajando",
  solicitud: "s-vieja",
  enviado: new Date(INICIO).toISOString(),
  ...extra,
});
const guardadoCon = (turnos: Turno[]) => ({
  version: 1,
  charlas: [{ clave: "probar", origen: "probar", titulo: "", actualizada: "2026-03-01T10:00:00.000Z", turnos }],
});

async function hasta(condicion: () => boolean): Promise<void> {
  while (!condicion()) await new Promise((r) => setTimeout(r, 0));
}

describe("opening a chat with a turn left running", () => {
  it("fails a turn without request id as interrupted and puts the queue back into the draft", async () => {
    const b = banco({
      charlas: guardadoCon([enCurso({ solicitud: undefined })]),
      borrador: { texto: "tipeando", espera: ["en cola"], adjuntos: [], cuadros: {} },
    });
    await b.sesion.abrir();
    const e = b.sesion.actual;
    expect([e.fase, e.turnos[0]?.espera, e.turnos[0]?.motivo]).toEqual([
      "listo",
      "fallo",
      "ingeniero.error.interrumpida",
    ]);
    expect([e.texto, e.espera]).toEqual(["en cola\n\ntipeando", []]);
    expect(b.consultasDeEstado).toEqual([]);
  });

  it.each([
    ["the core's answer completes it", { estado: "listo", respuesta: { texto: "Ya está" }, codigo: "" }, null],
    [
      "an unknown request fails as interrupted",
      { estado: "desconocido", respuesta: null, codigo: "" },
      "ingeniero.error.interrumpida",
    ],
    [
      "ready without answer fails too",
      { estado: "listo", respuesta: null, codigo: "" },
      "ingeniero.error.interrumpida",
    ],
    [
      "a recorded failure keeps its code",
      { estado: "fallo", respuesta: null, codigo: "TL_ING_SIN_MOTOR" },
      "ingeniero.error.sinMotor",
    ],
  ] as const)("resumes by polling: %s", async (_n, final, motivo) => {
    const b = banco({ charlas: guardadoCon([enCurso()]) });
    b.estados.push({ estado: "trabajando", respuesta: null, codigo: "" }, final);
    await b.sesion.abrir();
    // the first poll runs at once and shows the engineer still working
    expect([b.sesion.actual.fase, b.sesion.actual.sigueTrabajando, b.consultasDeEstado]).toEqual([
      "pensando",
      true,
      ["s-vieja"],
    ]);
    await hasta(() => b.estados.length === 1);
    await new Promise((r) => setTimeout(r, 0));
    b.tick();
    await hasta(() => b.sesion.actual.fase === "listo");
    const turnos = b.sesion.actual.turnos;
    if (motivo === null) {
      expect(turnos.map((t) => [t.delIngeniero, t.texto, t.espera ?? null, t.solicitud ?? null])).toEqual([
        [false, "¿Por qué contestó eso?", null, null],
        [true, "Ya está", null, null],
      ]);
    } else expect([turnos.length, turnos[0]?.espera, turnos[0]?.motivo]).toEqual([1, "fallo", motivo]);
    expect(b.hayTick()).toBe(false);
  });

  it("does not poll while hidden, and polls at once on becoming visible", async () => {
    const b = banco({ charlas: guardadoCon([enCurso()]) });
    b.ponerVisible(false);
    await b.sesion.abrir();
    b.tick();
    expect(b.consultasDeEstado).toEqual([]);
    b.ponerVisible(true);
    b.sesion.alVolverVisible();
    expect(b.consultasDeEstado).toEqual(["s-vieja"]);
  });

  const trabajando: EstadoTurno = { estado: "trabajando", respuesta: null, codigo: "" };
  it.each([
    ["the core still says it works", (): EstadoTurno | Error => trabajando],
    ["the polls fail", (): EstadoTurno | Error => new Error("sin bus")],
  ])("gives up after 30 minutes when %s", async (_n, respuesta) => {
    const b = banco({ charlas: guardadoCon([enCurso()]) });
    b.estados.push(respuesta(), respuesta());
    await b.sesion.abrir();
    await hasta(() => b.estados.length === 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(b.sesion.actual.fase).toBe("pensando");
    b.avanzar(1_800_000);
    b.tick();
    await hasta(() => b.sesion.actual.fase === "listo");
    expect(b.canceladas).toEqual(["s-vieja"]);
    expect(b.sesion.actual.turnos[0]?.motivo).toBe("ingeniero.error.generico");
  });

  it("gives up after 30 minutes when five ticks in a row found the poll unanswered", async () => {
    const b = banco({ charlas: guardadoCon([enCurso()]) });
    await b.sesion.abrir(); // the first poll never answers
    b.avanzar(1_800_000);
    for (let i = 0; i < 4; i++) b.tick();
    expect(b.sesion.actual.fase).toBe("pensando");
    b.tick();
    expect(b.sesion.actual.fase).toBe("listo");
    expect(b.canceladas).toEqual(["s-vieja"]);
  });
});

describe("sending", () => {
  it("queues what is typed while thinking and sends it as one message after the answer", async () => {
    const b = banco();
    await b.sesion.abrir();
    b.sesion.cambiarTexto("Primera");
    void b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    for (const t of ["dos", "tres"]) {
      b.sesion.cambiarTexto(t);
      await b.sesion.enviarLibre();
    }
    b.sesion.cambiarTexto("sigo escribiendo");
    expect(b.sesion.actual.espera).toEqual(["dos", "tres"]);
    b.preguntas[0]?.responder({ texto: "Respuesta" });
    await hasta(() => b.preguntas.length === 2);
    expect(b.preguntas[1]?.p.reclamo).toBe("dos\n\ntres");
    // the history carries the first exchange, not the message being sent
    expect(b.preguntas[1]?.p.historial.map((h) => h.texto)).toEqual(["Primera", "Respuesta"]);
    expect([b.sesion.actual.texto, b.sesion.actual.espera]).toEqual(["sigo escribiendo", []]);
  });

  it("a queue due while files are being read waits for them and goes with them", async () => {
    const b = banco();
    await b.sesion.abrir();
    b.sesion.cambiarTexto("Primera");
    void b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    b.sesion.cambiarTexto("y mirá esto");
    await b.sesion.enviarLibre();
    b.sesion.prepararAdjuntos(true);
    b.preguntas[0]?.responder({ texto: "Respuesta" });
    await hasta(() => b.sesion.actual.fase === "listo");
    await new Promise((r) => setTimeout(r, 0));
    expect([b.preguntas.length, b.sesion.actual.espera]).toEqual([1, ["y mirá esto"]]);

    const archivo = { nombre: "lista.pdf", mime: "application/pdf", bytes: [1] };
    b.sesion.ponerAdjuntos([archivo]);
    b.sesion.prepararAdjuntos(false);
    await hasta(() => b.preguntas.length === 2);
    expect([b.preguntas[1]?.p.reclamo, b.preguntas[1]?.p.adjuntos]).toEqual(["y mirá esto", [archivo]]);
    // a later preparation with nothing held back sends nothing more
    b.preguntas[1]?.responder({ texto: "Vista" });
    await hasta(() => b.sesion.actual.fase === "listo");
    b.sesion.prepararAdjuntos(true);
    b.sesion.prepararAdjuntos(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(b.preguntas).toHaveLength(2);
  });

  it("stopping puts back the stopped text, the queue and the typing, and ignores the late answer", async () => {
    const b = banco();
    await b.sesion.abrir();
    b.sesion.cambiarTexto("Parada");
    void b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    b.sesion.cambiarTexto("encolada");
    await b.sesion.enviarLibre();
    b.sesion.cambiarTexto("tipeando");
    b.sesion.detener();
    expect(b.canceladas).toEqual([b.preguntas[0]?.p.solicitudId]);
    expect([b.sesion.actual.texto, b.sesion.actual.turnos, b.sesion.actual.fase]).toEqual([
      "Parada\n\nencolada\n\ntipeando",
      [],
      "listo",
    ]);
    b.preguntas[0]?.responder({ texto: "tarde" });
    await new Promise((r) => setTimeout(r, 0));
    expect(b.sesion.actual.turnos).toEqual([]);
  });

  it("a failure keeps the turn for a retry, which replaces it", async () => {
    const b = banco();
    await b.sesion.abrir();
    b.sesion.cambiarTexto("Hola");
    void b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    b.preguntas[0]?.fallar(new Error("Error: TL_ING_OCUPADA"));
    await hasta(() => b.sesion.actual.fase === "listo");
    const fallido = b.sesion.actual.turnos[0];
    expect([fallido?.espera, fallido?.motivo]).toEqual(["fallo", "ingeniero.error.ocupada"]);
    void b.sesion.reintentar(fallido?.id ?? "");
    await hasta(() => b.preguntas.length === 2);
    expect(b.preguntas[1]?.p.historial).toEqual([]);
    expect(b.sesion.actual.turnos.map((t) => [t.id, t.espera])).toEqual([[fallido?.id, "trabajando"]]);
  });

  it("unreadable chats show their error and nothing is saved or sent over them", async () => {
    const b = banco({ charlasFallan: true });
    await b.sesion.abrir();
    expect([b.sesion.actual.fase, b.sesion.actual.error]).toEqual(["error", "ingeniero.error.charlas"]);
    b.sesion.cambiarTexto("Hola");
    await b.sesion.enviarLibre();
    b.sesion.empezarDeNuevo();
    expect([b.preguntas.length, b.guardadas]).toEqual([0, []]);
  });

  it("starting again sets the open chat aside and saves both", async () => {
    const b = banco({ charlas: guardadoCon([{ id: "yo-1", delIngeniero: false, texto: "vieja" }]) });
    await b.sesion.abrir();
    b.sesion.empezarDeNuevo();
    await hasta(() => b.guardadas.length === 1);
    expect(b.guardadas[0]).toMatchObject({
      version: 1,
      charlas: [{ clave: "previa:u1", turnos: [{ texto: "vieja" }] }],
    });
    expect(b.sesion.actual.previas.map((c) => c.clave)).toEqual(["previa:u1"]);
    b.sesion.retomar("previa:u1");
    expect([b.sesion.actual.previas, b.sesion.actual.turnos.map((t) => t.texto)]).toEqual([[], ["vieja"]]);
  });
});

describe("answering contradictions and questions", () => {
  const HORARIO = { fuentes: ["Web", "PDF"], detalle: "El horario de atención difiere" };
  const ingeniero: Turno = {
    id: "ing-1-x",
    delIngeniero: true,
    texto: "Encontré algo",
    contradicciones: [HORARIO],
    preguntas: [
      {
        pregunta: "¿Abren feriados?",
        opciones: [
          { titulo: "Sí", detalle: "" },
          { titulo: "No", detalle: "" },
        ],
      },
    ],
  };
  const INSTRUCCION =
    "El dueño responde la contradicción «Web ↔ PDF» con lo que escribe a continuación. Ocupate sólo de esa.";

  async function abierta() {
    const b = banco({ charlas: guardadoCon([{ id: "yo-0", delIngeniero: false, texto: "Revisá" }, ingeniero]) });
    await b.sesion.abrir();
    return b;
  }

  it.each([
    ["a message whose words match answers it", "El horario de atención no difiere, es de 9 a 18", "escrita"],
    ["a message with a question mark does not", "¿El horario de atención difiere?", null],
  ])("%s, and any free message answers the open questions", async (_n, texto, accion) => {
    const b = await abierta();
    b.sesion.cambiarTexto(texto);
    void b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    const enviado = b.sesion.actual.turnos.at(-1);
    expect([enviado?.responde?.accion ?? null, enviado?.respondePreguntas]).toEqual([accion, "ing-1-x"]);
    expect(b.preguntas[0]?.p.reclamo).toBe(accion ? `${INSTRUCCION}\n\n${texto}` : texto);
  });

  it("choosing a source sends its fixed text behind the instruction", async () => {
    const b = await abierta();
    const [o] = pendientesDe(b.sesion.actual.turnos);
    void b.sesion.responderContradiccion(o as Ocurrencia, "elegida", "PDF");
    await hasta(() => b.preguntas.length === 1);
    expect(b.preguntas[0]?.p.reclamo).toBe(
      "El dueño responde la contradicción «Web ↔ PDF»: la versión válida es la de «PDF». Proponé el cambio sólo para esta contradicción.\n\nLa versión válida es la de «PDF».",
    );
  });

  it("'none' answers with the none action, and stopping brings the mark back", async () => {
    const b = await abierta();
    const [o] = pendientesDe(b.sesion.actual.turnos);
    b.sesion.marcarContradiccion(o as Ocurrencia, true);
    b.sesion.cambiarTexto(`${b.sesion.actual.texto}abrimos de 9 a 18`);
    void b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    expect([b.sesion.actual.turnos.at(-1)?.responde?.accion, b.sesion.actual.respondiendo]).toEqual(["ninguna", null]);
    b.sesion.detener();
    expect(b.sesion.actual.respondiendo?.titulo).toBe("Web ↔ PDF");
    expect(b.sesion.actual.texto).toBe("[ingeniero.contradicciones.ningunaMensaje]abrimos de 9 a 18");
  });

  it("refuses an answer that would not fit with its instruction", async () => {
    const b = await abierta();
    b.sesion.marcarContradiccion(pendientesDe(b.sesion.actual.turnos)[0] ?? null);
    b.sesion.cambiarTexto("x".repeat(4000 - INSTRUCCION.length - 1));
    await b.sesion.enviarLibre();
    expect([b.preguntas.length, b.sesion.actual.error]).toEqual([0, "ingeniero.contradicciones.muyLargo"]);
  });
});

function pendientesDe(turnos: readonly Turno[]): Ocurrencia[] {
  return pendientes(estadosContradicciones(turnos, false));
}

describe("answering questions and the test offer", () => {
  const prop = (id: string, estado: Propuesta["estado"]): Propuesta => ({
    id,
    campo: "saludo",
    titulo: `T${id}`,
    documento: "",
    antes: "a",
    despues: `d${id}`,
    porque: "",
    estado,
    deshacer: "",
    hayDeshacer: false,
    reindexando: false,
    versionId: "",
    comparacion: null,
    comparando: false,
  });
  const dueno = (id: string, texto: string, respondePreguntas?: string): Turno => ({
    id,
    delIngeniero: false,
    texto,
    ...(respondePreguntas ? { respondePreguntas } : {}),
  });
  const conPreguntas: Turno = {
    id: "ing-p",
    delIngeniero: true,
    texto: "Dos dudas",
    preguntas: [
      {
        pregunta: "¿Feriados?",
        opciones: [
          { titulo: "Sí", detalle: "" },
          { titulo: "No", detalle: "" },
        ],
      },
      {
        pregunta: "¿Envíos?",
        opciones: [
          { titulo: "Sí", detalle: "" },
          { titulo: "No", detalle: "" },
        ],
      },
    ],
  };
  const oferta: Turno = {
    id: "ing-o",
    delIngeniero: true,
    texto: "Te propongo esto",
    propuestas: [prop("1", "pendiente"), prop("2", "aplicada"), prop("3", "fallo")],
    oferta: "pendiente",
    conversacion: [{ del_negocio: false, texto: "guardada" }],
  };
  const chat = [
    dueno("yo-z", "antes de todo"),
    dueno("yo-a", "Saludá mejor"),
    conPreguntas,
    dueno("yo-b", "Sí y no", "ing-p"),
    oferta,
  ];

  it.each([
    ["one answer per question", ["Sí", "No"], "¿Feriados?\n→ Sí\n\n¿Envíos?\n→ No"],
    ["too few answers are refused", ["Sí"], null],
    ["an empty answer is refused", ["Sí", " "], null],
  ])("%s", async (_n, respuestas, reclamo) => {
    const b = banco({ charlas: guardadoCon([conPreguntas]) });
    await b.sesion.abrir();
    const archivo = { nombre: "lista.pdf", mime: "application/pdf", bytes: [1] };
    b.sesion.ponerAdjuntos([archivo]);
    void b.sesion.responderPreguntas("ing-p", respuestas);
    if (reclamo === null) {
      await new Promise((r) => setTimeout(r, 0));
      expect(b.preguntas).toEqual([]);
      return;
    }
    await hasta(() => b.preguntas.length === 1);
    expect(b.preguntas[0]?.p.reclamo).toBe(reclamo);
    expect(b.sesion.actual.turnos.at(-1)).toMatchObject({ respondePreguntas: "ing-p", respuestas });
    // the composer keeps the file it did not send
    expect([b.preguntas[0]?.p.adjuntos, b.sesion.actual.adjuntos]).toEqual([[], [archivo]]);
  });

  it("the questions box's progress survives reopening, and the last answer sends them all and forgets it", async () => {
    const antes = banco({ charlas: guardadoCon([conPreguntas]) });
    await antes.sesion.abrir();
    await antes.sesion.elegirRespuesta("ing-p", { opcion: 0, texto: "Sí" });
    const abierta = { paso: 1, elegidas: [{ opcion: 0, texto: "Sí" }], conOtra: true, otra: "depende" };
    antes.sesion.cambiarCuadro(clavePreguntas("ing-p"), abierta);
    await antes.sesion.guardado();
    expect(antes.preguntas).toEqual([]);
    const borrador = antes.borradores.at(-1);
    expect(borrador?.cuadros).toEqual({ "preguntas:ing-p": abierta });

    const despues = banco({ charlas: guardadoCon([conPreguntas]), borrador });
    await despues.sesion.abrir();
    expect(despues.sesion.actual.cuadros).toEqual({ "preguntas:ing-p": abierta });
    void despues.sesion.elegirRespuesta("ing-p", { opcion: null, texto: "Sólo en verano" });
    await hasta(() => despues.preguntas.length === 1);
    expect(despues.preguntas[0]?.p.reclamo).toBe("¿Feriados?\n→ Sí\n\n¿Envíos?\n→ Sólo en verano");
    expect(despues.sesion.actual.turnos.at(-1)?.respuestas).toEqual(["Sí", "Sólo en verano"]);
    await despues.sesion.guardado();
    expect([despues.sesion.actual.cuadros, despues.borradores.at(-1)?.cuadros]).toEqual([{}, {}]);
  });

  it("a declined offer stays declined after reopening, and a written answer to it is sent for that turn", async () => {
    const antes = banco({ charlas: guardadoCon(chat) });
    await antes.sesion.abrir();
    antes.sesion.rechazarPrueba("ing-o");
    await antes.sesion.guardado();

    const despues = banco({ charlas: guardadoCon(chat), borrador: antes.borradores.at(-1) });
    await despues.sesion.abrir();
    expect(despues.sesion.actual.cuadros["oferta:ing-o"]?.elegidas).toEqual([
      { opcion: 1, texto: "[ingeniero.oferta.no]" },
    ]);
    void despues.sesion.responderOferta("ing-o", "  Probala con precios  ");
    await hasta(() => despues.preguntas.length === 1);
    expect(despues.preguntas[0]?.p).toMatchObject({ reclamo: "Probala con precios", modo: null });
    expect(despues.sesion.actual.turnos.at(-1)?.respondePreguntas).toBe("ing-o");
    expect(despues.sesion.actual.cuadros).toEqual({});
  });

  it("accepting sends the pending and failed changes, the owner's request and the saved conversation", async () => {
    const b = banco({ charlas: guardadoCon(chat) });
    await b.sesion.abrir();
    void b.sesion.aceptarPrueba("ing-o");
    await hasta(() => b.preguntas.length === 1);
    const p = b.preguntas[0]?.p;
    expect([p?.modo, p?.pedido, p?.conversacion, p?.cambios?.map((c) => c.titulo)]).toEqual([
      "probar",
      "Saludá mejor\n\nSí y no",
      [{ del_negocio: false, texto: "guardada" }],
      ["T1", "T3"],
    ]);
    // a corrected suggestion replaces what the tested turn still offered; applied changes stay
    b.preguntas[0]?.responder({
      texto: "No hacía lo pedido; esta sí",
      propuestas: [{ campo: "saludo", titulo: "T", documento: "", antes: "a", despues: "b", porque: "" }],
    });
    await hasta(() => b.sesion.actual.fase === "listo");
    const ofrecido = b.sesion.actual.turnos.find((t) => t.id === "ing-o");
    expect(ofrecido?.propuestas?.map((x) => x.estado)).toEqual(["reemplazada", "aplicada", "reemplazada"]);
  });

  it("accepting is refused when nothing is left to test", async () => {
    const hecho = { ...oferta, propuestas: [prop("1", "aplicada"), prop("2", "descartada")] };
    const b = banco({ charlas: guardadoCon([dueno("yo-a", "x"), hecho]) });
    await b.sesion.abrir();
    await b.sesion.aceptarPrueba("ing-o");
    expect(b.preguntas).toEqual([]);
  });
});

describe("proposals in the conversation", () => {
  const prop = (id: string): Propuesta => ({
    id,
    campo: "saludo",
    titulo: id,
    documento: "",
    antes: "a",
    despues: `d${id}`,
    porque: "",
    estado: "pendiente",
    deshacer: "",
    hayDeshacer: false,
    reindexando: false,
    versionId: "",
    comparacion: null,
    comparando: false,
  });
  const turnoCon: Turno = {
    id: "ing-1",
    delIngeniero: true,
    texto: "t",
    propuestas: [prop("p1"), prop("p2"), prop("p3")],
  };

  it("applies all in turn past a refused one, then restores a version", async () => {
    const b = banco({ charlas: guardadoCon([turnoCon]), ajenos: ["dp2"] });
    await b.sesion.abrir();
    await b.sesion.aplicar(null, "ing-1");
    const estados = () => b.sesion.actual.turnos[0]?.propuestas?.map((x) => x.estado);
    expect(estados()).toEqual(["aplicada", "fallo", "aplicada"]);
    expect(b.sesion.actual.error).toBe("ingeniero.error.cambioAjeno");
    expect(b.sesion.actual.versiones.map((v) => [v.id, v.estado])).toEqual([
      ["v1", "aplicada"],
      ["v2", "aplicada"],
    ]);
    await b.sesion.deshacer("p1");
    expect(estados()).toEqual(["restaurada", "fallo", "aplicada"]);
    expect([b.sesion.actual.aviso, b.sesion.actual.versiones[0]?.estado]).toEqual([
      "ingeniero.aviso.restaurado",
      "restaurada",
    ]);
    b.sesion.descartar("p2");
    expect(estados()).toEqual(["restaurada", "descartada", "aplicada"]);
  });
});

describe("comparing replies", () => {
  const conPropuesta: Turno = {
    id: "ing-c",
    delIngeniero: true,
    texto: "Te propongo esto",
    propuestas: [
      {
        id: "prop-c",
        campo: "saludo",
        titulo: "Saludo",
        documento: "",
        antes: "Hola",
        despues: "¡Hola! Soy Ana.",
        porque: "",
        estado: "pendiente",
        deshacer: "",
        hayDeshacer: false,
        reindexando: false,
        versionId: "",
        comparacion: null,
        comparando: false,
      },
    ],
  };
  const propuesta = (b: ReturnType<typeof banco>) => b.sesion.actual.turnos[0]?.propuestas?.[0];
  const resultado = {
    mensaje: "¿Y mañana?",
    actual: "",
    actual_deriva: true,
    propuesta: "Sí",
    propuesta_deriva: false,
  };

  it("sends the proposal with the typed message as the customer's, and shows both replies", async () => {
    const b = banco({ charlas: guardadoCon([conPropuesta]) });
    await b.sesion.abrir();
    expect(b.sesion.mensajeParaComparar()).toBe("¿Abren el domingo?");
    void b.sesion.comparar("prop-c", "¿Y mañana?");
    await hasta(() => b.comparaciones.length === 1);
    expect(b.comparaciones[0]?.p).toEqual({
      agenteId: "a1",
      conversacion: [
        { del_negocio: false, texto: "¿Abren el domingo?" },
        { del_negocio: false, texto: "¿Y mañana?" },
      ],
      campo: "saludo",
      documento: "",
      despues: "¡Hola! Soy Ana.",
      solicitudId: "u1",
    });
    expect(propuesta(b)?.comparando).toBe(true);
    // a second press while it runs asks nothing more
    void b.sesion.comparar("prop-c", "¿Y mañana?");
    b.comparaciones[0]?.responder(resultado);
    await hasta(() => propuesta(b)?.comparando === false);
    expect(b.comparaciones).toHaveLength(1);
    expect([propuesta(b)?.comparacion, propuesta(b)?.estado]).toEqual([resultado, "pendiente"]);
  });

  it("a failure shows its message and leaves no comparison", async () => {
    const b = banco({ charlas: guardadoCon([conPropuesta]) });
    await b.sesion.abrir();
    void b.sesion.comparar("prop-c", "");
    await hasta(() => b.comparaciones.length === 1);
    b.comparaciones[0]?.fallar(new Error("TL_ING_SIN_RESPUESTA"));
    await hasta(() => propuesta(b)?.comparando === false);
    expect([propuesta(b)?.comparacion, b.sesion.actual.error]).toEqual([null, "ingeniero.error.sinRespuesta"]);
  });

  it("the stop cancels a comparison and its late reply shows nothing", async () => {
    const b = banco({ charlas: guardadoCon([conPropuesta]) });
    await b.sesion.abrir();
    void b.sesion.comparar("prop-c", "");
    await hasta(() => b.comparaciones.length === 1);
    b.sesion.detener();
    expect([b.canceladas, propuesta(b)?.comparando]).toEqual([["u1"], false]);
    b.comparaciones[0]?.responder(resultado);
    await new Promise((r) => setTimeout(r, 0));
    expect(propuesta(b)?.comparacion).toBeNull();
  });
});

describe("saving chats", () => {
  it("writes one save at a time, the newest state last, whatever order the core would finish them in", async () => {
    const escritas: ValorJson[] = [];
    const sueltas: (() => void)[] = [];
    const b = banco({
      guardarCharlas: (_a, datos) =>
        new Promise<void>((ok) => {
          escritas.push(datos);
          sueltas.push(ok);
        }),
    });
    await b.sesion.abrir();
    b.sesion.cambiarTexto("Saluda muy largo");
    const enviado = b.sesion.enviarLibre();
    await hasta(() => b.preguntas.length === 1);
    b.preguntas[0]?.responder({ texto: "Lo acorto." });
    await enviado;
    // Sent, answered: the first write is still running, the second waits for it.
    expect(escritas).toHaveLength(1);
    sueltas[0]?.();
    await hasta(() => escritas.length === 2);
    sueltas[1]?.();
    await b.sesion.guardado();
    expect(escritas).toHaveLength(2);
    const ultima = escritas[1] as unknown as { charlas: { turnos: Turno[] }[] };
    expect(ultima.charlas[0]?.turnos.map((t) => [t.texto, t.espera])).toEqual([
      ["Saluda muy largo", undefined],
      ["Lo acorto.", undefined],
    ]);
  });
});
