import { describe, expect, it } from "vitest";

import { avisosDe, colocar } from "./avisos";
import { disponer, etiquetaDia } from "./dias";
import { mensaje } from "./prueba/mensaje";

const ZONA = "America/Costa_Rica";
// Thursday 17 December 2026, 15:00 in Costa Rica (UTC-6).
const AHORA = Date.parse("2026-12-17T21:00:00Z");
const en = (iso: string) => ({ createdAt: iso });

describe("day labels", () => {
  it.each([
    ["2026-12-17T06:00:00Z", { clave: "inbox.transcripto.hoy" }],
    // 23:30 of the 16th in Costa Rica, already the 17th in UTC.
    ["2026-12-17T05:30:00Z", { clave: "inbox.transcripto.ayer" }],
    ["2026-12-15T18:00:00Z", { texto: "Martes" }],
    ["2026-12-12T18:00:00Z", { texto: "Sábado" }],
    ["2026-12-11T18:00:00Z", { texto: "11/12/2026" }],
  ])("%s is %j", (iso, esperado) => {
    expect(etiquetaDia(Date.parse(iso), AHORA, "es", ZONA)).toEqual(esperado);
  });

  it("has no date without a time, and takes the provider's timestamp before the creation time", () => {
    const sin = mensaje(1, { createdAt: "", providerTimestamp: null });
    const [r] = disponer([sin], AHORA, "es", ZONA);
    expect(r!.separador).toEqual({ clave: "inbox.transcripto.sinFecha" });
    const conProveedor = mensaje(2, { createdAt: "2026-12-17T20:00:00Z", providerTimestamp: "1765600000" });
    expect(disponer([conProveedor], AHORA, "es", ZONA)[0]!.instante).toBe(1_765_600_000_000);
  });
});

describe("grouping", () => {
  const base = Date.parse("2026-12-17T15:00:00.000Z");
  const a = (ms: number, cambios = {}) =>
    mensaje(ms, { ...en(new Date(base + ms).toISOString()), id: "x" + ms, ...cambios });
  it.each([
    ["10 s after, same side and author", a(10_000), true],
    ["10.001 s after", a(10_001), false],
    ["another side", a(5_000, { direction: "outbound" }), false],
    ["the agent after the customer", a(5_000, { automatic: true }), false],
  ])("%s: grouped %s", (_caso, segundo, agrupado) => {
    const r = disponer([a(0), segundo], AHORA, "es", ZONA);
    expect(r[1]!.agrupado).toBe(agrupado);
    expect(r[0]!.separador).not.toBeNull();
  });

  it("never groups across a day separator", () => {
    const r = disponer(
      [mensaje(1, en("2026-12-17T05:59:55Z")), mensaje(2, en("2026-12-17T06:00:01Z"))],
      AHORA,
      "es",
      ZONA,
    );
    expect(r[1]!.separador).toEqual({ clave: "inbox.transcripto.hoy" });
    expect(r[1]!.agrupado).toBe(false);
  });
});

describe("system notices between the messages", () => {
  // Monday 14 and Tuesday 15 December, at noon in Costa Rica.
  const lunes = mensaje(1, en("2026-12-14T18:00:00Z"));
  const martes = mensaje(2, en("2026-12-15T18:00:00Z"));
  const renglones = disponer([lunes, martes], AHORA, "es", ZONA);
  const traspaso = (desde: string, hasta: string | null = null, origen = "agente") => ({
    id: "h" + desde,
    origen,
    desde,
    hasta,
  });

  it("draws a Monday hand-over placed before Tuesday's first message above that day's separator", () => {
    const c = colocar(avisosDe([traspaso("2026-12-14T20:00:00Z")], [], []), renglones, false, ZONA);
    expect(c.antesDelSeparador.get(1)?.map((a) => a.tipo)).toEqual(["aHumano"]);
    expect(c.antes.size).toBe(0);
  });

  it("draws a notice of the same day under the separator", () => {
    const c = colocar(avisosDe([traspaso("2026-12-15T14:00:00Z")], [], []), renglones, false, ZONA);
    expect(c.antes.get(1)?.map((a) => a.tipo)).toEqual(["aHumano"]);
  });

  it("hides a notice older than every loaded message while older messages exist", () => {
    const avisos = avisosDe([traspaso("2026-12-13T14:00:00Z")], [], []);
    expect(
      colocar(avisos, renglones, true, ZONA).antes.size + colocar(avisos, renglones, true, ZONA).antesDelSeparador.size,
    ).toBe(0);
    expect(colocar(avisos, renglones, false, ZONA).antesDelSeparador.get(0)).toHaveLength(1);
  });

  it("puts an ended hand-over's return after the last message, and says who handed over", () => {
    const avisos = avisosDe(
      [traspaso("2026-12-15T19:00:00Z", "2026-12-16T10:00:00Z", "operador")],
      [{ id: "p", resumen: "2 sillas", cuando: "2026-12-14T19:00:00Z", estado: "pendiente_de_pago" }],
      [],
    );
    const c = colocar(avisos, renglones, false, ZONA);
    expect(c.alFinal.map((a) => a.tipo)).toEqual(["aHumano", "alAgente"]);
    expect(c.alFinal[0]).toMatchObject({ porAgente: false });
    expect(c.antesDelSeparador.get(1)?.map((a) => a.tipo)).toEqual(["pedido"]);
  });
});
