import { describe, expect, it } from "vitest";

import { leerCalendario } from "./calendario";

const CALENDARIO = {
  name: "Turnos",
  timezone: "America/Argentina/Cordoba",
  booking_link: "https://agenda.example.com/calendar/ana/turnos",
  durations: [30, 60],
  types: [
    { id: "t1", name: "Consulta", duration_minutes: 30 },
    { id: "t2", name: "Limpieza", duration_minutes: 60 },
  ],
  requires_approval: false,
};

const con = (cambios: Record<string, unknown>) => ({ connected: true, calendar: { ...CALENDARIO, ...cambios } });

describe("the cloud's calendar description", () => {
  it("reads a whole calendar", () => {
    expect(leerCalendario(con({}))).toEqual({
      conectado: true,
      calendario: {
        nombre: "Turnos",
        zona: "America/Argentina/Cordoba",
        enlace: CALENDARIO.booking_link,
        duraciones: [30, 60],
        tipos: [
          { id: "t1", nombre: "Consulta", duracion: 30 },
          { id: "t2", nombre: "Limpieza", duracion: 60 },
        ],
        requiereAprobacion: false,
      },
    });
  });

  it.each(["sin_cuenta_tirsa", "sin_enlace"])("reads a calendar not connected for %s", (reason) => {
    expect(leerCalendario({ connected: false, calendar: null, reason })).toEqual({ conectado: false, motivo: reason });
  });

  it.each([
    { caso: "no object", data: [] },
    { caso: "an unknown reason", data: { connected: false, calendar: null, reason: "otra" } },
    { caso: "a calendar while not connected", data: { connected: false, calendar: {}, reason: "sin_enlace" } },
    {
      caso: "a type of 45 minutes among 30 and 60",
      data: con({ types: [{ id: "t", name: "x", duration_minutes: 45 }] }),
    },
    {
      caso: "two types with one id",
      data: con({ types: [CALENDARIO.types[0], { ...CALENDARIO.types[1], id: "t1" }] }),
    },
    { caso: "a blank type id", data: con({ types: [{ id: " ", name: "x", duration_minutes: 30 }] }) },
    { caso: "no durations", data: con({ durations: [] }) },
    { caso: "a day and a minute", data: con({ durations: [1_441], types: [] }) },
    { caso: "a blank zone", data: con({ timezone: " " }) },
    { caso: "an http link", data: con({ booking_link: "http://agenda.example.com/calendar/ana/turnos" }) },
    { caso: "a link with a query", data: con({ booking_link: "https://agenda.example.com/calendar/ana/turnos?x=1" }) },
    { caso: "a link with credentials", data: con({ booking_link: "https://u:p@agenda.example.com/calendar/a/b" }) },
    { caso: "a link of three segments", data: con({ booking_link: "https://agenda.example.com/calendar/a/b/c" }) },
    { caso: "a text approval", data: con({ requires_approval: "no" }) },
  ])("refuses $caso", ({ data }) => {
    expect(leerCalendario(data)).toBeNull();
  });
});
