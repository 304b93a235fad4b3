// The cloud conversations inside the inbox, in Chromium over the real core and the fake cloud: local and cloud rows
// in one order, and a person's reply from the cloud panel that is stored as an intention before its request, cleared
// by a proven send, kept and blocking after an unproven one, and sent again with the same key after a proven refusal;
// a person's answer to a chosen TikTok comment.

import { describe, expect, it } from "vitest";

import {
  AHORA,
  bandejaMixta as abrirBandejaMixta,
  esperar,
  filaNube,
  GUARDAR,
  guardados as guardadosDe,
  INST,
  intenciones,
  llavesAbiertas,
  type ProvisionPagina,
} from "./bandejaMixta";
import { POCO } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";

const e = usarNubeFalsa("tl-panel-nube-e2e-");

const bandejaMixta = (conversaciones: Record<string, unknown>, provision?: () => Promise<ProvisionPagina>) =>
  abrirBandejaMixta(e, conversaciones, provision ? { provision } : {});
const guardados = () => guardadosDe(e);

describe("cloud conversations in the inbox", () => {
  it("lists local and cloud rows in one order, microseconds breaking a tie of the same millisecond", async () => {
    const { p } = await bandejaMixta({
      // The ids alone would order these two the other way.
      n1: filaNube("Nube Después", "2026-12-16T07:00:00.000900Z"),
      n2: filaNube("Nube Antes", "2026-12-16T07:00:00.000100Z"),
      n3: filaNube("Nube Vieja", "2026-12-15T07:00:00.000000Z"),
    });
    const lista = p.locator(".lista-panel");
    await lista.getByText("Nube Vieja", { exact: true }).waitFor({ timeout: POCO });
    await lista.getByText("Lucía Local", { exact: true }).waitFor({ timeout: POCO });
    const nombres = await lista.locator("li").allInnerTexts();
    const orden = ["Nube Después", "Nube Antes", "Lucía Local", "Nube Vieja"].map((n) =>
      nombres.findIndex((t) => t.includes(n)),
    );
    expect(orden.every((i) => i >= 0)).toBe(true);
    expect([...orden].sort((a, b) => a - b)).toEqual(orden);
  }, 120_000);

  it("stores the intention before the request, and settles it only by a proven outcome", async () => {
    const { s, p } = await bandejaMixta({ n1: filaNube("Nube Ana", "2026-12-16T07:00:00.000100Z") });
    await p.locator(".lista-panel").getByText("Nube Ana", { exact: true }).click({ timeout: POCO });
    const panel = p.locator(".nube-panel");
    await panel.waitFor({ timeout: POCO });
    const caja = panel.getByRole("textbox", { name: "Mensaje" });
    const boton = panel.getByRole("button", { name: "Enviar (Enter)" });
    // The button comes back once the previous send has settled: an Enter before that is ignored, as it is for a person.
    const enviarConEnter = async (texto: string) => {
      await caja.fill(texto);
      await expect.poll(() => boton.isEnabled(), { timeout: POCO }).toBe(true);
      await caja.press("Enter");
    };

    // Held by the fake: the request has arrived and its key is already in the store.
    await e.nube.ruta("bandeja", "POST", GUARDAR, { retener: true });
    await enviarConEnter("Hola, ¿en qué te ayudo?");
    await esperar(async () => (await guardados()).length === 1);
    const [primero] = await guardados();
    expect(await llavesAbiertas(s)).toEqual([primero!.client_message_id]);
    await e.nube.ruta("bandeja", "POST", GUARDAR, {});
    await e.nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta: GUARDAR });
    await esperar(async () => (await llavesAbiertas(s)).length === 0);
    await panel.locator(".nube-burbuja").getByText("Hola, ¿en qué te ayudo?").waitFor({ timeout: POCO });

    // An answer that proves nothing: "Sin confirmar", and the same text cannot go again.
    await e.nube.ruta("bandeja", "POST", GUARDAR, { estado: 500, cuerpo: { detail: "caído" }, veces: 1 });
    await enviarConEnter("¿Seguís ahí?");
    await panel.getByText("Sin confirmar").waitFor({ timeout: POCO });
    // The composer's alert comes with the send's end: from then on only the block keeps the button off.
    await panel.locator(".nube-composer [role=alert]").waitFor({ timeout: POCO });
    await caja.fill("¿Seguís ahí?");
    await caja.press("Enter");
    expect(await boton.isDisabled()).toBe(true);
    expect((await guardados()).length).toBe(2);

    // A proven refusal: the same text goes again with the same key, and the proven send clears it.
    await e.nube.control("POST", "/bandeja", { envio: "no_enviado" });
    await enviarConEnter("Te paso el precio");
    await panel.getByText("No enviado").waitFor({ timeout: POCO });
    await e.nube.control("POST", "/bandeja", { envio: "enviado" });
    await enviarConEnter("Te paso el precio");
    await esperar(async () => (await guardados()).length === 4);
    const [, , tercero, cuarto] = await guardados();
    expect(cuarto!.client_message_id).toBe(tercero!.client_message_id);
    // Only the unconfirmed send stays open once the retried one is recorded as sent.
    await esperar(async () => (await llavesAbiertas(s)).length === 1);
    await panel.getByText("No enviado").waitFor({ state: "detached", timeout: POCO });
  }, 120_000);

  it("moves a Facebook reply's delivery mark up with the live events, never back", async () => {
    await e.nube.control("POST", "/bandeja", {
      mensajes: {
        f1: [
          { _id: "u1", role: "user", content: "¿Tienen talle M?", unix_epoch: 1_765_868_000 },
          {
            _id: "r1",
            role: "human",
            content: "Sí, tenemos",
            unix_epoch: 1_765_868_100,
            metadata: { meta_message_id: "mid.r1" },
          },
          {
            _id: "r2",
            role: "human",
            content: "¿Te lo reservo?",
            unix_epoch: 1_765_868_200,
            metadata: { meta_message_id: "mid.r2" },
          },
        ],
      },
    });
    const { p } = await bandejaMixta({ f1: { ...filaNube("Nube Face", AHORA), channel: "facebook" } });
    await esperar(async () => (await e.nube.control<{ abiertos: number }>("GET", "/sse/abiertos")).abiertos === 1);
    await p.locator(".lista-panel").getByText("Nube Face", { exact: true }).click({ timeout: POCO });
    const marca = p.locator('.nube-panel [data-mensaje="r1"] .nube-entrega');
    await expect.poll(() => marca.getAttribute("data-marca"), { timeout: POCO }).toBe("sent");
    const evento = (mensaje: string, estado: string) =>
      e.nube.control("POST", "/sse/evento", {
        evento: {
          type: "delivery_status_update",
          data: { institution_id: INST, conversation_id: "f1", message_id: mensaje, delivery_status: estado },
        },
      });
    await evento("r1", "delivered");
    await expect.poll(() => marca.getAttribute("data-marca"), { timeout: POCO }).toBe("delivered");
    // A late "sent", then an event for the other reply: once that one shows, the "sent" was handled before it.
    await evento("r1", "sent");
    await evento("r2", "read");
    const otra = p.locator('.nube-panel [data-mensaje="r2"] .nube-entrega');
    await expect.poll(() => otra.getAttribute("data-marca"), { timeout: POCO }).toBe("read");
    expect(await marca.getAttribute("data-marca")).toBe("delivered");
  }, 120_000);
});

// The TikTok API refuses the provision routes' short ids: the fake hands the session's user UUID ids.
const provisionTikTok = async (): Promise<ProvisionPagina> => {
  const p = await e.nube.control<{ institution_id: string; configuration_id: string }>("POST", "/tiktok/provision", {
    sub: "u-1",
  });
  return { institutionId: p.institution_id, configurationId: p.configuration_id };
};
const posteosTikTok = async () =>
  (await e.nube.registro())
    .filter((r) => r.metodo === "POST" && r.ruta.endsWith("/reply"))
    .map((r) => JSON.parse(r.cuerpo) as Record<string, unknown>);

describe("TikTok comments in the cloud panel", () => {
  it("answers the chosen comment as a person with the thread's version; a stale version gives the text back", async () => {
    const cuenta = "9d7c6f1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f";
    await e.nube.control("POST", "/social/tiktok", {
      accounts: [
        {
          id: cuenta,
          display_name: "Negocio",
          state: "connected",
          provider: "business",
          capabilities: { comments: { available: true, read: true, write: true }, posts: { available: false } },
        },
      ],
    });
    // A person holds the thread: its version, not the comment's, is the one a person's reply must carry.
    await e.nube.control("POST", "/tiktok/comentarios", {
      comentarios: [
        {
          account_id: cuenta,
          author_name: "Cliente TikTok",
          text: "¿Hacen envíos?",
          control_version: 2,
          thread: { control_version: 5, holder: "person", can_reply_as_person: true },
        },
      ],
    });
    const { s, p } = await bandejaMixta({}, provisionTikTok);
    await p.locator(".lista-panel").getByText("Cliente TikTok", { exact: true }).click({ timeout: POCO });
    const panel = p.locator(".nube-panel");
    const caja = panel.getByRole("textbox", { name: "Mensaje" });
    const enviar = panel.getByRole("button", { name: "Enviar (Enter)" });
    await caja.fill("Hola");
    expect(await enviar.isDisabled()).toBe(true);
    await panel.getByRole("button", { name: "Responder" }).click({ timeout: POCO });
    await panel.locator(".nube-cita").getByText("¿Hacen envíos?").waitFor({ timeout: POCO });

    // Longer than TikTok takes: the composer keeps 1,200 code points and nothing is asked of the cloud.
    await caja.fill("🙂".repeat(1_201));
    expect([...(await caja.inputValue())].length).toBe(1_200);
    expect(await posteosTikTok()).toEqual([]);

    await e.nube.control("POST", "/tiktok/fallos", { respuesta: { estado: 409, error: "stale_version" } });
    await caja.fill("Sí, a todo el país");
    await enviar.click();
    await esperar(async () => (await posteosTikTok()).length === 1);
    await panel.locator(".nube-composer [role=alert]").waitFor({ timeout: POCO });
    expect(await caja.inputValue()).toBe("Sí, a todo el país");
    expect(await llavesAbiertas(s)).toEqual([]);

    await enviar.click();
    await esperar(async () => (await posteosTikTok()).length === 2);
    const [, respuesta] = await posteosTikTok();
    expect(respuesta).toMatchObject({ text: "Sí, a todo el país", control_version: 5, author: "human" });
    await panel.locator(".nube-cita").waitFor({ state: "detached", timeout: POCO });
    await esperar(async () => (await caja.inputValue()) === "" && (await llavesAbiertas(s)).length === 0);
  }, 120_000);

  it("gives back a reply TikTok held as pending once the comment can be answered again, and retries it under its key", async () => {
    const cuenta = "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";
    await e.nube.control("POST", "/social/tiktok", {
      accounts: [
        {
          id: cuenta,
          display_name: "Negocio",
          state: "connected",
          provider: "business",
          capabilities: { comments: { available: true, read: true, write: true }, posts: { available: false } },
        },
      ],
    });
    const { comments } = await e.nube.control<{ comments: { id: string }[] }>("POST", "/tiktok/comentarios", {
      comentarios: [
        {
          account_id: cuenta,
          author_name: "Cliente Espera",
          text: "¿Tienen local?",
          thread: { control_version: 1, holder: "person", can_reply_as_person: true },
        },
      ],
    });
    const { s, p } = await bandejaMixta({}, provisionTikTok);
    await p.locator(".lista-panel").getByText("Cliente Espera", { exact: true }).click({ timeout: POCO });
    const panel = p.locator(".nube-panel");
    const caja = panel.getByRole("textbox", { name: "Mensaje" });
    const enviar = panel.getByRole("button", { name: "Enviar (Enter)" });
    const elegir = async () => {
      await panel.getByRole("button", { name: "Responder" }).click({ timeout: POCO });
      await panel.locator(".nube-cita").getByText("¿Tienen local?").waitFor({ timeout: POCO });
    };
    const abiertas = async () =>
      Object.values(
        (await intenciones(s)) as Record<string, { llave: string; estado: string; reservaTikTokPendiente?: boolean }[]>,
      ).flat();

    await elegir();
    await e.nube.control("POST", "/tiktok/fallos", { pendiente: true });
    await caja.fill("Sí, en el centro");
    await expect.poll(() => enviar.isEnabled(), { timeout: POCO }).toBe(true);
    await enviar.click();
    // The bubble shows from the registration on; the reservation is recorded once TikTok's answer is in.
    await esperar(async () => (await abiertas()).some((i) => i.reservaTikTokPendiente === true));
    const [reservada] = await abiertas();
    expect(reservada).toMatchObject({ estado: "sin_confirmar" });
    await panel.getByText("Sin confirmar", { exact: true }).waitFor({ timeout: POCO });
    expect(await caja.inputValue()).toBe("");

    // TikTok drops what it held: the next listing shows the comment open again, and the text comes back.
    await e.nube.control("POST", "/tiktok/descartar", { id: comments[0]!.id });
    await p.getByRole("button", { name: "Actualizar las conversaciones de redes y web" }).click({ timeout: POCO });
    await esperar(async () => (await caja.inputValue()) === "Sí, en el centro");
    expect(await abiertas()).toMatchObject([{ llave: reservada!.llave, estado: "no_enviado" }]);
    await panel.getByText("No enviado", { exact: true }).waitFor({ timeout: POCO });

    await elegir();
    await expect.poll(() => enviar.isEnabled(), { timeout: POCO }).toBe(true);
    await enviar.click();
    await esperar(async () => (await posteosTikTok()).length === 2);
    await esperar(async () => (await abiertas()).length === 0);
    expect((await posteosTikTok()).map((x) => x.text)).toEqual(["Sí, en el centro", "Sí, en el centro"]);
    const [listado] = await e.nube.control<{ reply: { status: string; author: string } }[]>(
      "GET",
      "/tiktok/comentarios",
    );
    expect(listado!.reply).toMatchObject({ status: "sent", author: "human" });
  }, 120_000);
});
