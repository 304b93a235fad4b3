// Who a live message is, and how a re-read page merges with the thread on screen.
import { describe, expect, it } from "vitest";

import type { MensajeNube } from "./clienteBandeja";
import { fundirHilo, identidadDe, resumen32 } from "./seguidorMensajes";

describe("a live message's identity", () => {
  it.each([
    ["a plain message", { _id: "m1" }, { turno: null, pendiente: false, fiable: "m1", visible: "m1" }],
    [
      "a pending web turn",
      { _id: "m1", web_turn_id: "t1", pending_persistence: true, persisted_message_id: "p1" },
      { turno: "t1", pendiente: true, fiable: null, visible: "m1" },
    ],
    [
      "a persisted web turn",
      { metadata: { web_turn_id: "t1" }, persisted_message_id: "p1" },
      { turno: "t1", pendiente: false, fiable: "p1", visible: "p1" },
    ],
    ["a web turn with only its own id", { _id: "m1", web_turn_id: "t1" }, { turno: "t1", fiable: null, visible: "m1" }],
  ])("%s", (_, m, esperado) => {
    expect(identidadDe("c1", { role: "user", content: "hola", ...m })).toMatchObject(esperado);
  });

  it("names a message without ids by conversation, time, role, type and a hash of content and url", () => {
    const m = { role: "user", type: "text", content: "hola", url: null, date_time: "2026-01-01T00:00:00Z" };
    const id = identidadDe("c1", m).visible;
    expect(id).toBe(`sse:c1:2026-01-01T00:00:00Z:user:text:${resumen32("hola\u0000")}`);
    expect(identidadDe("c1", { ...m, date_time: undefined, unix_epoch: 17 }).visible).toMatch(/^sse:c1:17:user:/);
    expect(identidadDe("c1", { ...m, url: "u" }).visible).not.toBe(id);
    expect(identidadDe("c1", m).fiable).toBeNull();
  });

  it("wraps the hash as a 32-bit signed integer", () => {
    expect(resumen32("")).toBe(0);
    expect(resumen32("a")).toBe(97);
    expect(resumen32("x".repeat(50))).toBeGreaterThanOrEqual(-(2 ** 31));
    expect(resumen32("x".repeat(50))).toBeLessThan(2 ** 31);
  });
});

describe("merging a re-read", () => {
  const m = (id: string, t: number, extra: Partial<MensajeNube> = {}): MensajeNube => ({
    _id: id,
    role: "user",
    type: "text",
    content: id,
    unix_epoch: t,
    ...extra,
  });

  it("keeps the page's copy, a live arrival, a keyed send and older messages; drops the rest", () => {
    const pagina = [m("b", 20), m("c", 30), m("p", 35, { metadata: { web_turn_id: "t9" } })];
    const mostrados = [
      m("a", 10), // older than the page
      m("b", 20, { content: "viejo" }), // on the page
      m("sse:x", 30, { content: "c" }), // same role, type, content and time as "c"
      m("q", 35, { web_turn_id: "t9" }), // the same web turn
      m("v", 40), // arrived live after the re-read began
      m("k", 41, { metadata: { client_message_id: "k1" } }), // a team send's key
      m("z", 42), // shown before the re-read, gone from the page
    ];
    const r = fundirHilo(mostrados, pagina, (id) => id === "v");
    expect(r.map((x) => x._id)).toEqual(["a", "b", "c", "p", "v", "k"]);
    expect(r[1]?.content).toBe("b");
  });
});
