// The feedback request against the fake cloud over real TLS, with the account row on the real schema.
import { beforeEach, describe, expect, it } from "vitest";

import type { Base } from "../datos/base";
import { sellarCuenta } from "../nube/cuenta";
import { conNubeYBase, type NubeFalsa } from "../nube/prueba/nubeFalsa";
import { enviarFeedback, FUENTE, mensajeDe, type AjustesFeedback } from "./envio";

const entorno = conNubeYBase();
let nube: NubeFalsa;
let base: Base;
let ajustes: AjustesFeedback;
beforeEach(() => {
  ({ nube, base } = entorno());
  ajustes = {
    api: nube.origenes.api,
    version: "ver. 0000000001",
    abortoMs: 15_000,
    guardiaMs: 15_500,
    nuevoId: () => globalThis.crypto.randomUUID(),
  };
});

async function cuerpos(): Promise<Record<string, unknown>[]> {
  return (await nube.registro())
    .filter((p) => p.ruta === "/personal/feedback")
    .map((p) => JSON.parse(p.cuerpo) as Record<string, unknown>);
}

describe("sending feedback", () => {
  it("posts the subject, a blank line and the detail with the build label, and gives back the answer's id", async () => {
    const r = await enviarFeedback(base, { asunto: "  No envía  ", detalle: " El botón no hace nada. " }, ajustes);
    expect(r).toEqual({ ok: true, feedbackId: "fb-1" });
    const [c] = await cuerpos();
    expect(c).toEqual({
      installation_id: expect.stringMatching(/^[0-9a-f-]{36}$/) as unknown,
      message: "No envía\n\nEl botón no hace nada.",
      wants_contact: true,
      name: null,
      email: null,
      whatsapp: null,
      source_app: FUENTE,
      app_version: "ver. 0000000001",
    });
    expect((await nube.registro())[0]!.cabeceras["content-type"]).toBe("application/json");
  });

  it("without an account gives every message a new installation id; with one, its remote id, name and e-mail", async () => {
    await enviarFeedback(base, { asunto: "", detalle: "uno" }, ajustes);
    await enviarFeedback(base, { asunto: "", detalle: "dos" }, ajustes);
    await sellarCuenta(
      base,
      { nombre: "Ana", email: "ana@ejemplo.com", empresa: "Tortas", sitio: "" },
      "remoto-1",
      "2026-12-17T10:00:00.000Z",
    );
    await enviarFeedback(base, { asunto: "", detalle: "tres" }, ajustes);
    const [a, b, c] = await cuerpos();
    expect(a!["message"]).toBe("uno");
    expect(a!["installation_id"]).not.toBe(b!["installation_id"]);
    expect(c).toMatchObject({ installation_id: "remoto-1", name: "Ana", email: "ana@ejemplo.com" });
  });

  it("cuts the message to 8,000 characters, subject included", () => {
    expect([...mensajeDe({ asunto: "Asunto", detalle: "é".repeat(9000) })]).toHaveLength(8000);
    expect(mensajeDe({ asunto: "Asunto", detalle: "x".repeat(9000) }).startsWith("Asunto\n\nxxx")).toBe(true);
  });

  it("sends nothing for a blank detail", async () => {
    expect(await enviarFeedback(base, { asunto: "Idea", detalle: "   " }, ajustes)).toEqual({
      ok: false,
      clase: "vacio",
    });
    expect(await cuerpos()).toEqual([]);
  });

  it.each([
    { conmutador: { estado: 422, cuerpo: { detail: "muy largo" } }, clase: "rechazado" },
    { conmutador: { estado: 400, cuerpo: {} }, clase: "rechazado" },
    { conmutador: { estado: 503, cuerpo: {} }, clase: "servidor" },
    { conmutador: { crudo: "html502" }, clase: "servidor" },
    { conmutador: { cortar: true, cuerpo: { feedback_id: "x" } }, clase: "sin_red" },
  ])("classes an answer $conmutador as $clase", async ({ conmutador, clase }) => {
    await nube.ruta("api", "POST", "/personal/feedback", conmutador);
    expect(await enviarFeedback(base, { asunto: "", detalle: "hola" }, ajustes)).toEqual({ ok: false, clase });
  });

  it("takes an answer without a readable id as sent", async () => {
    await nube.ruta("api", "POST", "/personal/feedback", { estado: 200, crudo: "vacio" });
    expect(await enviarFeedback(base, { asunto: "", detalle: "hola" }, ajustes)).toEqual({
      ok: true,
      feedbackId: null,
    });
  });

  it("gives up on a server that never answers as a network failure", async () => {
    await nube.ruta("api", "POST", "/personal/feedback", { colgar: true });
    const r = await enviarFeedback(
      base,
      { asunto: "", detalle: "hola" },
      { ...ajustes, abortoMs: 300, guardiaMs: 310 },
    );
    expect(r).toEqual({ ok: false, clase: "sin_red" });
  });

  it("gives up even when the request ignores its abort", async () => {
    await nube.ruta("api", "POST", "/personal/feedback", { colgar: true });
    const r = await enviarFeedback(
      base,
      { asunto: "", detalle: "hola" },
      { ...ajustes, abortoMs: 60_000, guardiaMs: 300 },
    );
    expect(r).toEqual({ ok: false, clase: "sin_red" });
  });
});
