import { describe, expect, it } from "vitest";
import { inicioDelPeriodo, instanteConSegundos, instanteDe, isoDe } from "./bandejaTiempo";

describe("instants of the inbox", () => {
  const casos: [string | null, number | null][] = [
    ["1700000000", 1_700_000_000_000],
    ["1700000000000", 1_700_000_000_000],
    [" 1700000000 ", 1_700_000_000_000],
    ["-5", -5000],
    ["2023-11-14T22:13:20Z", 1_700_000_000_000],
    ["2023-11-14t22:13:20.000z", 1_700_000_000_000],
    ["2023-11-14T23:13:20+01:00", 1_700_000_000_000],
    ["2023-11-14 22:13:20", null],
    ["2023-13-40T00:00:00Z", null],
    ["ayer", null],
    ["", null],
    [null, null],
  ];
  it.each(casos)("%j → %s", (texto, ms) => {
    expect(instanteDe(texto)).toBe(ms);
  });

  it("gives seconds and milliseconds of one instant the same ISO text", () => {
    expect(isoDe("1700000000")).toBe("2023-11-14T22:13:20.000Z");
    expect(isoDe("1700000000000")).toBe(isoDe("1700000000"));
  });

  it("prefers valid seconds and falls back to the text", () => {
    expect(instanteConSegundos(2, "1700000000")).toBe(2000);
    expect(instanteConSegundos(0, "1700000000")).toBe(1_700_000_000_000);
    expect(instanteConSegundos(Number.NaN, null)).toBeNull();
  });

  it("starts a period at local midnight", () => {
    const ahora = new Date(2026, 2, 10, 15, 30);
    expect(inicioDelPeriodo(null, ahora)).toBeNull();
    expect(new Date(inicioDelPeriodo(7, ahora)!).getTime()).toBe(new Date(2026, 2, 3, 0, 0, 0, 0).getTime());
  });
});
