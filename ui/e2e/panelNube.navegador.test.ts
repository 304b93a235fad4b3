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
import { filas } from "./conversacionSembrada";
import { POCO, recargar } from "./navegador";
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
    // The bubble's mark: the composer's alert says "sin confirmar" too.
    await panel.getByText("Sin confirmar", { exact: true }).waitFor({ timeout: POCO });
    // The composer's alert comes with the send's end: from then on only the block keeps the button off.
    await panel.locator(".nube-composer [role=alert]").waitFor({ timeout: POCO });
    await caja.fill("¿Seguís ahí?");
    await caja.press("Enter");
    expect(await boton.isDisabled()).toBe(true);
    expect((await guardados()).length).toBe(2);

    // A proven refusal: the same text goes again with the same key, and the proven send clears it.
    await e.nube.control("POST", "/bandeja", { envio: "no_enviado" });
    await enviarConEnter("Te paso el precio");
    await panel.getByText("No enviado", { exact: true }).waitFor({ timeout: POCO });
    await e.nube.control("POST", "/bandeja", { envio: "enviado" });
    await enviarConEnter("Te paso el precio");
    await esperar(async () => (await guardados()).length === 4);
    const [, , tercero, cuarto] = await guardados();
    expect(cuarto!.client_message_id).toBe(tercero!.client_message_id);
    // Only the unconfirmed send stays open once the retried one is recorded as sent.
    await esperar(async () => (await llavesAbiertas(s)).length === 1);
    await panel.getByText("No enviado", { exact: true }).waitFor({ state: "detached", timeout: POCO });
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

  it("likes a Facebook comment once, and a like Facebook does not show yet is only read again until it shows", async () => {
    const LIKE = "/chats/comments/like/";
    const LEER = "/chats/comments/reactions/";
    await e.nube.control("POST", "/bandeja", {
      mensajes: {
        fc: [
          { _id: "u1", role: "user", content: "¿Hacen envíos?", facebook_comment_id: "c-1", unix_epoch: 1_765_868_000 },
          { _id: "u2", role: "user", content: "¡Qué rico!", facebook_comment_id: "c-2", unix_epoch: 1_765_868_100 },
        ],
      },
    });
    const { p } = await bandejaMixta({ fc: { ...filaNube("Nube Comenta", AHORA), channel: "facebook_comment" } });
    await p.locator(".lista-panel").getByText("Nube Comenta", { exact: true }).click({ timeout: POCO });
    const boton = (c: string) => p.locator(`.nube-panel [data-comentario="${c}"] button`);
    const pedidos = async (ruta: string) => (await e.nube.registro()).filter((r) => r.ruta.startsWith(ruta));
    const pulsarCuandoSePueda = async (c: string, texto: string) => {
      await expect.poll(() => boton(c).textContent(), { timeout: POCO }).toBe(texto);
      await expect.poll(() => boton(c).isEnabled(), { timeout: POCO }).toBe(true);
      await boton(c).click();
    };

    // Confirmed, and the answer already shows it.
    await esperar(async () => (await pedidos(LEER)).length === 1);
    await pulsarCuandoSePueda("c-1", "Me gusta");
    await expect.poll(() => boton("c-1").getAttribute("aria-pressed"), { timeout: POCO }).toBe("true");
    expect((await pedidos(LIKE)).map((r) => new URL(r.ruta, "https://x").searchParams.get("comment_id"))).toEqual([
      "c-1",
    ]);

    // Confirmed, but Facebook does not show it yet: the panel reads again (held here), and the button then only reads.
    await e.nube.ruta("bandeja", "POST", LEER, { retener: true });
    const confirmado = Date.now();
    await e.nube.ruta("bandeja", "POST", LIKE, {
      veces: 1,
      cuerpo: {
        confirmada: true,
        comment_id: "c-2",
        me_gusta: true,
        reacciones: { total: 0, pagina: null, conteo: {} },
        observado_en: confirmado,
        confirmado_en: confirmado,
      },
    });
    await pulsarCuandoSePueda("c-2", "Me gusta");
    await p.locator('.nube-panel [data-comentario="c-2"]').getByText("Facebook todavía no lo muestra").waitFor({
      timeout: POCO,
    });
    await esperar(async () => (await pedidos(LEER)).length === 2);
    await pulsarCuandoSePueda("c-2", "Consultar Facebook");
    await esperar(async () => (await pedidos(LEER)).length === 3);
    await expect.poll(() => boton("c-2").isDisabled(), { timeout: POCO }).toBe(true);
    // Both reads answered as Facebook stands, without the like.
    await e.nube.ruta("bandeja", "POST", LEER, {});
    await e.nube.control("POST", "/soltar", { servidor: "bandeja", metodo: "POST", ruta: LEER });
    await expect.poll(() => boton("c-2").isEnabled(), { timeout: POCO }).toBe(true);
    expect(await boton("c-2").textContent()).toBe("Consultar Facebook");
    expect(await boton("c-2").getAttribute("aria-pressed")).toBe("false");

    // Now Facebook shows it: the next read settles it.
    const like = { total: 1, pagina: "LIKE", conteo: { LIKE: 1 } };
    await e.nube.ruta("bandeja", "POST", LEER, {
      cuerpo: { reacciones: { "c-1": like, "c-2": like }, errores: {}, leidas: true, observado_en: Date.now() },
    });
    await pulsarCuandoSePueda("c-2", "Consultar Facebook");
    await expect.poll(() => boton("c-2").getAttribute("aria-pressed"), { timeout: POCO }).toBe("true");
    expect(await boton("c-2").textContent()).toBe("Me gusta");
    expect((await pedidos(LIKE)).length).toBe(2);
  }, 120_000);

  it("archives a cloud conversation from its header with its snapshot, and restores it from the archive", async () => {
    // A snapshot keeps every field of the row, so the cloud row carries them all.
    const { s, p } = await bandejaMixta({
      n1: { ...filaNube("Nube Guarda", "2026-12-16T07:00:00.000100Z"), agent_id: "ag-1", unix_epoch: 1_765_868_400 },
    });
    const lista = p.locator(".lista-panel");
    const panel = p.locator(".nube-panel");
    const archivadas = async () =>
      (await filas(s, "SELECT canal, stable_id, snapshot_json FROM dulvo_conversaciones_archivadas")).map((f) => ({
        canal: f.canal,
        id: f.stable_id,
        nombre: (JSON.parse(String(f.snapshot_json)) as { name?: string }).name,
      }));
    const confirmar = async (accion: string) => {
      await panel.locator(".nube-panel-cabecera").getByRole("button", { name: accion }).click({ timeout: POCO });
      await p.getByRole("alertdialog").getByRole("button", { name: accion }).click({ timeout: POCO });
    };

    await lista.getByText("Nube Guarda", { exact: true }).click({ timeout: POCO });
    await confirmar("Archivar");
    await panel.waitFor({ state: "detached", timeout: POCO });
    expect(await archivadas()).toEqual([{ canal: "web", id: "n1", nombre: "Nube Guarda" }]);
    await lista.getByText("Nube Guarda", { exact: true }).waitFor({ state: "detached", timeout: POCO });

    await lista.locator('[role=tab][data-pestana="archivadas"]').click({ timeout: POCO });
    await lista.getByText("Nube Guarda", { exact: true }).click({ timeout: POCO });
    await confirmar("Desarchivar");
    await esperar(async () => (await archivadas()).length === 0);
    await lista.locator('[role=tab][data-pestana="todas"]').click({ timeout: POCO });
    await lista.getByText("Nube Guarda", { exact: true }).waitFor({ timeout: POCO });
  }, 120_000);

  it("offers the header's archive button once the archive, still being read when the conversation opened, is read", async () => {
    const { s, p } = await bandejaMixta({
      n1: { ...filaNube("Nube Guarda", "2026-12-16T07:00:00.000100Z"), agent_id: "ag-1", unix_epoch: 1_765_868_400 },
    });
    const lista = p.locator(".lista-panel");
    const cabecera = p.locator(".nube-panel .nube-panel-cabecera");
    // The list reads the archive as the cloud rows come in; its answer is held until the conversation is open.
    await recargar(p);
    await s.retener("dulvo_db_select", "FROM dulvo_conversaciones_archivadas ar WHERE NOT EXISTS");
    await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
    await lista.getByText("Nube Guarda", { exact: true }).click({ timeout: POCO });
    await cabecera.waitFor({ timeout: POCO });
    // Not known yet, so not offered: the button would name what it does.
    expect(await cabecera.getByRole("button").count()).toBe(0);
    await s.soltar();
    await cabecera.getByRole("button", { name: "Archivar" }).click({ timeout: POCO });
    await p.getByRole("alertdialog").getByRole("button", { name: "Archivar" }).click({ timeout: POCO });
    await esperar(async () => (await filas(s, "SELECT stable_id FROM dulvo_conversaciones_archivadas")).length === 1);
  }, 120_000);

  it("turns the AI on at once, and asks before pausing it everywhere: cancelling changes nothing", async () => {
    const { s, p } = await bandejaMixta({ n1: filaNube("Nube Ana", "2026-12-16T07:00:00.000100Z") });
    const ia = async () => (await filas(s, "SELECT ai_enabled FROM dulvo_agentes WHERE id = 'a1'"))[0]?.ai_enabled;
    const interruptor = p.getByRole("switch", { name: "IA" });
    const encendido = async (valor: string) => {
      await expect.poll(() => interruptor.getAttribute("aria-checked"), { timeout: POCO }).toBe(valor);
      await expect.poll(() => interruptor.isEnabled(), { timeout: POCO }).toBe(true);
    };
    const dialogo = p.getByRole("alertdialog", { name: "¿Pausar la IA en todas las conversaciones?" });

    await encendido("false");
    await interruptor.click();
    await encendido("true");
    expect(await dialogo.count()).toBe(0);
    expect(await ia()).toBe(1);

    await interruptor.click();
    await dialogo.getByRole("button", { name: "Cancelar" }).click({ timeout: POCO });
    await dialogo.waitFor({ state: "detached", timeout: POCO });
    await expect.poll(() => interruptor.evaluate((b) => b === document.activeElement), { timeout: POCO }).toBe(true);
    expect(await interruptor.getAttribute("aria-checked")).toBe("true");
    expect(await ia()).toBe(1);

    await interruptor.click();
    await dialogo.getByRole("button", { name: "Pausar la IA" }).click({ timeout: POCO });
    await encendido("false");
    expect(await ia()).toBe(0);
  }, 120_000);

  it("a tag filter hides every cloud row, which carry no tags", async () => {
    const { s, p } = await bandejaMixta({ n1: filaNube("Nube Ana", "2026-12-16T07:00:00.000100Z") });
    await s.sql(
      "INSERT INTO dulvo_tags (id, agente_id, nombre, color, created_at, updated_at) VALUES ('t1', 'a1', 'VIP', 'rojo', ?, ?)",
      [AHORA, AHORA],
    );
    await s.sql(
      "INSERT INTO dulvo_conversacion_tags (conversacion_id, tag_id, agente_id, created_at) VALUES ('c-local', 't1', 'a1', ?)",
      [AHORA],
    );
    await recargar(p);
    await p.getByRole("navigation").getByRole("button", { name: "Operación" }).click({ timeout: POCO });
    const lista = p.locator(".lista-panel");
    await lista.getByText("Nube Ana", { exact: true }).waitFor({ timeout: POCO });
    await lista.getByText("Lucía Local", { exact: true }).waitFor({ timeout: POCO });

    await lista
      .locator("header", { hasText: "Conversaciones" })
      .getByRole("button", { name: "Más opciones" })
      .click({ timeout: POCO });
    await p.getByRole("menuitem", { name: "Filtros…" }).click({ timeout: POCO });
    const filtros = p.getByRole("dialog", { name: "Filtros" });
    await filtros.getByRole("button", { name: "VIP" }).click({ timeout: POCO });
    await filtros.getByRole("button", { name: "Aceptar" }).click({ timeout: POCO });
    await lista.getByText("Nube Ana", { exact: true }).waitFor({ state: "detached", timeout: 60_000 });
    expect(await lista.getByText("Lucía Local", { exact: true }).count()).toBe(1);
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

/** A connected TikTok business account whose comments may be read and answered. */
const conectarCuentaTikTok = (cuenta: string) =>
  e.nube.control("POST", "/social/tiktok", {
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

describe("TikTok comments in the cloud panel", () => {
  it("answers the chosen comment as a person with the thread's version; a stale version gives the text back", async () => {
    const cuenta = "9d7c6f1e-2b3a-4c5d-8e9f-0a1b2c3d4e5f";
    await conectarCuentaTikTok(cuenta);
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
    await conectarCuentaTikTok(cuenta);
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
