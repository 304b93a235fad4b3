import { describe, expect, it } from "vitest";

import { configPredeterminada } from "../../../datos/agentes";
import { lienzoDeFila } from "../../../datos/lienzo";
import { guardarEnOrden, type Escrituras } from "./guardar";
import { bloqueos, iguales, numeroSeguimiento, valoresDeLectura, type ValoresFormulario } from "./valores";
import { ZONAS_EN, ZONAS_ES, zonasOfrecidas } from "./zonas";

const leidos = (config = {}) =>
  valoresDeLectura({
    context: "ctx",
    bloques: [],
    lienzo: lienzoDeFila(undefined),
    config: { ...configPredeterminada("a"), ...config },
  });

describe("the form's values", () => {
  it("keep follow-up members the form does not show", () => {
    expect(leidos({ follow_up: '{"agent_name":"Ana","otro":[1]}' }).followUp).toEqual({ agent_name: "Ana", otro: [1] });
  });

  it("compare as JSON, ignoring undefined members", () => {
    expect(iguales({ a: 1, b: undefined }, { a: 1 })).toBe(true);
    expect(iguales({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe(false);
  });

  it.each([
    { caso: "follow-ups on without a zone", cambios: { seguir: true }, sinZona: true, horasMalas: false },
    {
      caso: "follow-ups on with a zone",
      cambios: { seguir: true, zona: "America/Bogota" },
      sinZona: false,
      horasMalas: false,
    },
    {
      caso: "Sunday from 17:00 to 09:00",
      cambios: {
        traspaso: {
          ...leidos().traspaso,
          horario: { enabled: true, slots: [{ day: 0, start: "17:00", end: "09:00" }] },
        },
      },
      sinZona: false,
      horasMalas: true,
    },
    {
      caso: "the same hours switched off",
      cambios: {
        traspaso: {
          ...leidos().traspaso,
          horario: { enabled: false, slots: [{ day: 0, start: "17:00", end: "09:00" }] },
        },
      },
      sinZona: false,
      horasMalas: false,
    },
  ])("block Save with $caso: $sinZona, $horasMalas", ({ cambios, sinZona, horasMalas }) => {
    expect(bloqueos({ ...leidos(), ...cambios })).toEqual({ sinZona, horasMalas });
  });

  it.each([
    { clave: "number_of_messages", escrito: "7", valor: undefined },
    { clave: "number_of_messages", escrito: "5", valor: 5 },
    { clave: "number_of_messages", escrito: "", valor: null },
    { clave: "days_after_last_message", escrito: "0", valor: 0 },
    { clave: "days_after_last_message", escrito: "-1", valor: undefined },
    { clave: "days_after_last_message", escrito: "1e999", valor: undefined },
    { clave: "days_between_messages", escrito: "12", valor: 12 },
  ])("store $escrito in $clave as $valor", ({ clave, escrito, valor }) => {
    expect(numeroSeguimiento(clave, escrito)).toBe(valor);
  });
});

describe("the time zones offered", () => {
  it("hold the same 82 zones in each language", () => {
    expect(ZONAS_ES).toHaveLength(82);
    expect(new Set(ZONAS_ES.map(([, z]) => z))).toEqual(new Set(ZONAS_EN.map(([, z]) => z)));
    expect(zonasOfrecidas("en-US", "")[0]).toEqual(["Andorra (GMT+2)", "Europe/Andorra"]);
    expect(zonasOfrecidas("es", "")[0]).toEqual(["Alemania (GMT+2)", "Europe/Berlin"]);
  });

  it("offer a stored zone not in the list first, labelled with itself", () => {
    expect(zonasOfrecidas("es", "America/La_Paz").slice(0, 2)).toEqual([
      ["America/La_Paz", "America/La_Paz"],
      ["Alemania (GMT+2)", "Europe/Berlin"],
    ]);
    expect(zonasOfrecidas("es", "America/Bogota")).toBe(ZONAS_ES);
  });
});

describe("Save", () => {
  function puerto(fallaEn?: string) {
    const llamadas: string[] = [];
    const paso = (nombre: string) => async () => {
      llamadas.push(nombre);
      if (nombre === fallaEn) throw new Error("fallo " + nombre);
    };
    const p: Escrituras = {
      guardarContexto: paso("contexto"),
      guardarJourney: paso("journey"),
      guardarTraspaso: paso("traspaso"),
      guardarSeguimiento: paso("seguimiento"),
    };
    return { p, llamadas };
  }

  async function guardar(foto: ValoresFormulario, fallaEn?: string) {
    const { p, llamadas } = puerto(fallaEn);
    let base: Partial<ValoresFormulario> = {};
    const fallos: unknown[] = [];
    const r = guardarEnOrden({
      agenteId: "a",
      puerto: p,
      foto,
      contextoGuardado: "ctx",
      moverBase: (c) => (base = { ...base, ...c }),
      contextoFallo: (e) => fallos.push(e),
      contextoGuardo: () => undefined,
    });
    const error = await r.then(
      () => null,
      (e: unknown) => e,
    );
    return { llamadas, base, fallos, error };
  }

  it("writes no unchanged context but the other three in order", async () => {
    const r = await guardar({ ...leidos(), followUp: { days_after_last_message: 4 } });
    expect(r.llamadas).toEqual(["journey", "traspaso", "seguimiento"]);
    expect(r.base.followUp).toEqual({ days_after_last_message: 4 });
  });

  it("stops at a failed context write and reports it", async () => {
    const r = await guardar({ ...leidos(), contexto: "nuevo" }, "contexto");
    expect(r.llamadas).toEqual(["contexto"]);
    expect(r.fallos).toHaveLength(1);
    expect(r.base).toEqual({});
  });

  it("keeps the greeting's write in the baseline when the hand-over write fails", async () => {
    const r = await guardar({ ...leidos(), saludo: "Hola", contexto: "nuevo" }, "traspaso");
    expect(r.llamadas).toEqual(["contexto", "journey", "traspaso"]);
    expect(r.error).toBeInstanceOf(Error);
    expect(r.base.saludo).toBe("Hola");
    expect(r.base.contexto).toBe("nuevo");
    expect(r.base.traspaso).toBeUndefined();
  });
});
