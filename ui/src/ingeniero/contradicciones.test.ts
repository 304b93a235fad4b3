import { describe, expect, it } from "vitest";

import {
  claveContradiccion,
  contradiccionRespondida,
  estadosContradicciones,
  instruccionRespuesta,
  pendientes,
  tituloContradiccion,
  type Contradiccion,
  type RespuestaContradiccion,
} from "./contradicciones";
import type { EstadoPropuesta, Propuesta, Turno } from "./turnos";

const HORARIO: Contradiccion = { fuentes: ["Página web", "Lista PDF"], detalle: "El horario de atención difiere" };
const ENVIO: Contradiccion = { fuentes: ["FAQ"], detalle: "Costo del envío a domicilio" };
const K_HORARIO = claveContradiccion(HORARIO);

let n = 0;
const ing = (contradicciones: Contradiccion[], estados: EstadoPropuesta[] = []): Turno => ({
  id: `ing-${++n}`,
  delIngeniero: true,
  texto: "",
  contradicciones,
  propuestas: estados.map((estado) => ({ estado }) as Propuesta),
});
const yo = (responde?: RespuestaContradiccion): Turno => ({
  id: `yo-${++n}`,
  delIngeniero: false,
  texto: "r",
  responde,
});
const resp = (accion: RespuestaContradiccion["accion"], clave = K_HORARIO): RespuestaContradiccion => ({
  clave,
  titulo: "t",
  accion,
});

describe("contradiction identity", () => {
  it("ignores source order, accents, case and spacing", () => {
    const otra = { fuentes: ["lista  pdf", "PAGINA WEB"], detalle: "  el horario de ATENCION   difiere " };
    expect(claveContradiccion(otra)).toBe(K_HORARIO);
    expect(K_HORARIO).toBe("lista pdf|pagina web|el horario de atencion difiere");
  });

  it("cuts the detail to 160 and the whole key to 400", () => {
    const larga = { fuentes: ["f".repeat(300), "g".repeat(300)], detalle: "d".repeat(500) };
    expect(claveContradiccion(larga)).toHaveLength(400);
    expect(claveContradiccion({ fuentes: [], detalle: "d".repeat(500) })).toBe(`|${"d".repeat(160)}`);
  });

  it.each([
    [HORARIO, "Página web ↔ Lista PDF"],
    [{ fuentes: [], detalle: "x".repeat(200) }, "x".repeat(120)],
  ])("titles %j", (c, titulo) => expect(tituloContradiccion(c)).toBe(titulo));
});

describe("contradiction states over a chat", () => {
  it.each([
    ["unanswered", [ing([HORARIO])], false, ["pendiente"]],
    [
      "repeated later: the earlier one is marked repeated",
      [ing([HORARIO]), yo(), ing([HORARIO])],
      false,
      ["repetida", "pendiente"],
    ],
    ["discarded", [ing([HORARIO]), yo(resp("descartada"))], false, ["descartada"]],
    ["answered, engineer still thinking", [ing([HORARIO]), yo(resp("escrita"))], true, ["respondiendo"]],
    ["answered, no follow-up and not thinking", [ing([HORARIO]), yo(resp("escrita"))], false, ["respondida"]],
    [
      "answered with proposals still to apply",
      [ing([HORARIO]), yo(resp("elegida")), ing([], ["aplicada", "fallo"])],
      false,
      ["por_aplicar"],
    ],
    [
      "answered and every proposal applied",
      [ing([HORARIO]), yo(resp("elegida")), ing([], ["aplicada"]), ing([], ["aplicada"])],
      false,
      ["aplicada"],
    ],
    [
      "answered, discarded proposals",
      [ing([HORARIO]), yo(resp("elegida")), ing([], ["descartada"])],
      false,
      ["respondida"],
    ],
    // the answer applies to the latest occurrence, not the first
    [
      "answered after a repetition",
      [ing([HORARIO, ENVIO]), yo(), ing([HORARIO]), yo(resp("descartada"))],
      false,
      ["repetida", "pendiente", "descartada"],
    ],
    [
      "an answer that is not the last turn is not being answered",
      [ing([HORARIO]), yo(resp("escrita")), yo()],
      true,
      ["respondida"],
    ],
    [
      "an answer for an unknown key changes nothing",
      [ing([HORARIO]), yo(resp("escrita", "otra"))],
      false,
      ["pendiente"],
    ],
  ])("%s", (_n, turnos, pensando, estados) => {
    expect(estadosContradicciones(turnos, pensando).map((o) => o.estado)).toEqual(estados);
  });

  it("numbers the occurrences of a key and lists only the latest pending ones", () => {
    const oc = estadosContradicciones([ing([HORARIO, ENVIO]), yo(), ing([HORARIO])], false);
    expect(oc.map((o) => o.id)).toEqual([`${K_HORARIO}#1`, `${claveContradiccion(ENVIO)}#1`, `${K_HORARIO}#2`]);
    expect(pendientes(oc).map((o) => o.id)).toEqual([`${claveContradiccion(ENVIO)}#1`, `${K_HORARIO}#2`]);
  });
});

describe("matching a free message to the contradiction it answers", () => {
  const PRECIO: Contradiccion = { fuentes: ["Web"], detalle: "El precio del envío express cambia" };
  const candidatas = pendientes(estadosContradicciones([ing([HORARIO, ENVIO, PRECIO])], false));
  const claveDe = (c: Contradiccion) => claveContradiccion(c);

  it.each([
    // words of 4+ letters of the detail: horario, atencion, difiere; 2 of 3 is under 75 %
    ["too few of the words", "el horario de atencion", null],
    ["all the words, accents and case aside", "El HORARIO de atención no difiere: es de 9 a 18", HORARIO],
    // costo, envio, domicilio: plural and singular forms count
    ["plural tolerance both ways", "Los costos de envios a domicilios son fijos", ENVIO],
    ["singular of a plural word", "costo envio domicilio", ENVIO],
    // "envio" words overlap: precio, envio, express, cambia vs costo, envio, domicilio; matching both gives none
    ["more than one match answers none", "costo envio domicilio precio express cambia", null],
    ["a question never answers", "¿El horario de atención difiere?", null],
    ["a full-width question mark too", "horario atencion difiere？", null],
  ])("%s", (_n, borrador, esperada) => {
    const r = contradiccionRespondida(borrador, candidatas);
    expect(r?.clave ?? null).toBe(esperada ? claveDe(esperada) : null);
  });

  it("never matches a contradiction with fewer than two long words", () => {
    const corta = pendientes(estadosContradicciones([ing([{ fuentes: [], detalle: "Hay un IVA mal" }])], false));
    expect(contradiccionRespondida("hay un iva mal", corta)).toBeNull();
  });
});

describe("instruction in front of an answer", () => {
  it.each([
    [
      { clave: "k", titulo: 'Web\n«x» "y"', accion: "descartada" as const },
      "El dueño descarta la contradicción «Web x y»: queda como está. No propongas cambios para ella.",
    ],
    [
      { clave: "k", titulo: "Web ↔ PDF", accion: "elegida" as const, fuente: "«PDF»" },
      "El dueño responde la contradicción «Web ↔ PDF»: la versión válida es la de «PDF». Proponé el cambio sólo para esta contradicción.",
    ],
    [
      { clave: "k", titulo: "t".repeat(300), accion: "ninguna" as const },
      `El dueño responde la contradicción «${"t".repeat(200)}» con lo que escribe a continuación. Ocupate sólo de esa.`,
    ],
  ])("%j", (r, texto) => expect(instruccionRespuesta(r)).toBe(texto));
});
